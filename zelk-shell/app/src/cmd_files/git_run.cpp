/*
 * Starts git and turns the finished run into one text or one error. git_simple chains the two
 * steps: run_git fails only when git could not start, and git_output_result then reads the exit
 * status and the captured outputs. A caller that needs the raw run stops after the first step.
 */
#include "cmd_files/git_run.hpp"

#include <fmt/format.h>

#include "cmd_files/paths.hpp"

namespace zelk_shell_lib::cmd_files {

zelk::Result<zelk::proc::Output> run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = dir;
  auto out = zelk::proc::run(cmd);
  if (!out) return zelk::fail(os_text_of(out.error()));
  return out;
}

std::string exit_text(const zelk::proc::Output& out) {
  if (out.exit_code < 0) return fmt::format("signal: {}", out.signal);
  return fmt::format("exit status: {}", out.exit_code);
}

zelk::Result<std::string> git_output_result(const zelk::proc::Output& out) {
  if (out.success()) return trimmed(lossy(out.out));
  std::string err = trimmed(lossy(out.err));
  if (!err.empty()) return zelk::fail(err);
  // Some git failures explain themselves on standard output, such as the CONFLICT lines of a
  // merge, so it is tried before the bare status.
  std::string o = trimmed(lossy(out.out));
  if (!o.empty()) return zelk::fail(o);
  return zelk::fail(fmt::format("git exited with status {}", exit_text(out)));
}

zelk::Result<std::string> git_simple(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto out = run_git(dir, std::move(args));
  if (!out) return std::unexpected(out.error());
  return git_output_result(*out);
}

zelk::Result<void> not_an_option(std::string_view what, std::string_view value) {
  if (value.starts_with("-")) return zelk::fail(fmt::format("{} may not begin with \"-\": {}", what, lossy(value)));
  return {};
}

}  // namespace zelk_shell_lib::cmd_files
