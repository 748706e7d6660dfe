/*
 * Discards uncommitted work by running a short series of git commands, each through git(), which
 * turns a failed start into an error text. reset_files first makes sure it is in a repository,
 * then counts the changes, and only then restores and deletes. A command that ran but exited with
 * failure goes through ok_or_stderr, so the caller sees git's own words. The first failure ends
 * the series, and steps already done are not undone.
 */
#include "cmd_reset_files/cmd_reset_files.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zelk/json.hpp"

namespace zelk_shell::cmd_reset_files {

namespace stdfs = std::filesystem;

namespace {
std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}
}  // namespace

// A git that exits with failure is still a successful result here; callers must check the exit
// themselves.
zelk::Result<zelk::proc::Output> git(const stdfs::path& dir, const std::vector<std::string>& args) {
  const std::string joined = fmt::format("{}", fmt::join(args, " "));
  // A folder that is not there cannot be git's working directory.
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec))
    return zelk::fail(fmt::format("git {}: {}", joined, std::make_error_code(std::errc::no_such_file_or_directory).message()));
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.cwd = dir;
  // A clean of a large tree can take a while; a git that never ends is ended.
  cmd.timeout = std::chrono::minutes(10);
  auto out = zelk::proc::run(cmd);
  if (!out) return zelk::fail(fmt::format("git {}: {}", joined, out.error().message));
  return out;
}

zelk::Result<void> ok_or_stderr(const zelk::proc::Output& out, const std::string& fallback) {
  if (out.success()) return {};
  std::string err = trim(zelk::json::utf8_lossy(out.err));
  return zelk::fail(err.empty() ? fallback : err);
}

// Files inside an untracked folder count one by one, not as one folder.
zelk::Result<std::uint32_t> count_dirty(const stdfs::path& dir) {
  auto status = git(dir, {"status", "--porcelain", "-z", "--untracked-files=all"});
  if (!status) return std::unexpected(status.error());
  if (auto ok = ok_or_stderr(*status, "git status failed"); !ok) return std::unexpected(ok.error());
  std::uint32_t count = 0;
  std::string_view rest = status->out;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    if (rest.substr(0, nul).size() > 0) ++count;
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return count;
}

zelk::Result<std::uint32_t> reset_files(const stdfs::path& dir) {
  auto inside = git(dir, {"rev-parse", "--git-dir"});
  if (!inside) return std::unexpected(inside.error());
  if (!inside->success()) return zelk::fail("This folder isn't a git repository.");
  // Counted before the commands below, which remove what there is to count.
  auto count = count_dirty(dir);
  if (!count) return count;
  // If checkout fails, clean doesn't run and untracked files survive. Without `-x`, clean leaves
  // ignored files alone.
  for (auto [args, fallback] : {std::pair{std::vector<std::string>{"checkout", "--", "."}, "git checkout failed"},
                                std::pair{std::vector<std::string>{"clean", "-fd"}, "git clean failed"}}) {
    auto ran = git(dir, args);
    if (!ran) return std::unexpected(ran.error());
    if (auto ok = ok_or_stderr(*ran, fallback); !ok) return std::unexpected(ok.error());
  }
  return count;
}

}  // namespace zelk_shell::cmd_reset_files
