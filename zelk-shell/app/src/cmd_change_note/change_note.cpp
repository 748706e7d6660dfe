/*
 * Runs zelk and git as child processes and turns their results into values or error texts. note()
 * runs zelk in the repository folder and parses the JSON it prints, with a separate message for
 * each way this can fail. pr_range() tries pairs of branch names and asks git, through
 * resolve_commit(), which commit each one means. Nothing is kept between calls.
 */
#include "cmd_change_note/change_note.hpp"

#include <system_error>

#include <fmt/format.h>

#include "zelk/proc.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell::change_note {
namespace {

namespace stdfs = std::filesystem;

std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

std::expected<zelk::Json, std::string> note(const zelk::repo::Context& context, const stdfs::path& root,
                                            const std::optional<std::string>& sha, std::chrono::milliseconds timeout) {
  if (!is_dir(root)) return std::unexpected(fmt::format("repo root does not exist: {}", root.string()));
  const std::string target = sha && !trimmed(*sha).empty() ? *sha : std::string("HEAD");
  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  // The commit name is the page's: after "--" it is only ever a revision.
  cmd.args = {"change-note", "--json", "--", target};
  cmd.cwd = root;
  cmd.timeout = timeout;
  auto out = zelk::proc::run(cmd);
  if (!out) return std::unexpected(fmt::format("failed to spawn zelk change-note: {}", out.error().message));
  // The timeout is tested before the exit code, so a stopped run gets its own message. The cast
  // drops fractions: 1500 ms is reported as 1 s.
  if (out->timed_out)
    return std::unexpected(fmt::format("zelk change-note did not finish within {} s",
                                       std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  if (out->exit_code != 0)
    return std::unexpected(fmt::format("zelk change-note exited with {}: {}", out->exit_code,
                                       trimmed(zelk::json::utf8_lossy(out->err))));
  auto value = zelk::json::parse(zelk::json::utf8_lossy(out->out));
  if (!value) return std::unexpected(fmt::format("failed to parse change-note JSON: {}", value.error().message));
  return std::move(*value);
}

std::optional<std::string> resolve_commit(const stdfs::path& root, const std::string& ref) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  // The ^{commit} suffix makes an annotated tag resolve to its commit and makes the name of a file
  // or tree fail. --end-of-options keeps a ref that starts with a dash from being read as an
  // option.
  cmd.args = {"rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}"};
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  std::string hash = trimmed(zelk::json::utf8_lossy(out->out));
  if (hash.empty()) return std::nullopt;
  return hash;
}

std::expected<std::optional<std::string>, std::string> pr_range(const stdfs::path& root, const std::string& base_ref,
                                                                const std::string& head_ref) {
  if (!is_dir(root)) return std::unexpected(fmt::format("repo root does not exist: {}", root.string()));
  const std::string base = trimmed(base_ref), head = trimmed(head_ref);
  // A blank branch name is no error; there is simply no range to show.
  if (base.empty() || head.empty()) return std::nullopt;
  const std::string ob = "origin/" + base, oh = "origin/" + head;
  // Both remote names come first, then both local ones, then the mixed pairs. With origin/main and
  // a local topic as the only branches, the third pair gives origin/main...topic. The pairs hold
  // references, so the four strings must outlive the loop.
  const std::pair<const std::string&, const std::string&> pairs[] = {{ob, oh}, {base, head}, {ob, head}, {base, oh}};
  for (const auto& [b, h] : pairs) {
    const auto bc = resolve_commit(root, b);
    const auto hc = resolve_commit(root, h);
    // Two names for one commit would give an empty range, so the next pair is tried instead.
    if (bc && hc && *bc != *hc) return fmt::format("{}...{}", b, h);
  }
  return std::nullopt;
}

}  // namespace zelk_shell::change_note
