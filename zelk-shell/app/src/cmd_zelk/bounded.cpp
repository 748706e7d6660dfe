/*
 * Wraps the process runner and the directory iterator so that failure reaches the caller as an
 * absent or empty value, without an error text. last_commit_unix passes git's output to
 * parse_unix, which accepts a whole number or nothing. walk_files skips what it cannot read and
 * returns the rest.
 */
#include "cmd_zelk/bounded.hpp"

#include <limits>
#include <system_error>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::bounded {
namespace {
namespace stdfs = std::filesystem;

// The result is a view into `s`, so the caller's text must outlive it.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

std::optional<std::string> run_bounded(zelk::proc::Command command, std::chrono::milliseconds limit) {
  // The runner leads the child into a group of its own and kills that group
  // at the deadline, pipes held by grandchildren included.
  command.timeout = limit;
  auto out = zelk::proc::run(command);
  if (!out || !out->success()) return std::nullopt;
  return std::move(out->out);
}

std::string run_git_bytes(const stdfs::path& repo, std::string_view a, std::string_view b, std::string input) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {std::string(a), std::string(b)};
  cmd.cwd = repo;
  cmd.stdin_data = std::move(input);
  auto out = zelk::proc::run(cmd);
  // An empty result therefore means either that git printed nothing or that it could not be run.
  if (!out) return {};
  return std::move(out->out);
}

std::optional<std::uint64_t> parse_unix(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" gives none instead of 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since a wrapped value could not be told apart afterwards. With v
    // at 1844674407370955161, a next digit of 5 still fits and 6 gives none.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> last_commit_unix(const stdfs::path& repo) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"log", "-1", "--format=%ct"};
  cmd.cwd = repo;
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  return parse_unix(zelk::json::utf8_lossy(out->out));
}

std::set<stdfs::path> walk_files(const stdfs::path& root) {
  std::set<stdfs::path> files;
  std::error_code ec;
  // A root that is missing or is itself a link gives an empty set.
  if (stdfs::symlink_status(root, ec).type() != stdfs::file_type::directory) return files;
  std::vector<stdfs::path> stack{root};
  while (!stack.empty()) {
    const stdfs::path dir = std::move(stack.back());
    stack.pop_back();
    stdfs::directory_iterator it(dir, ec), end;
    // An unreadable directory is passed over; the others on the stack are still walked.
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // The entry's own type: a link to a directory is a link, not a way in.
      const auto type = it->symlink_status(type_ec).type();
      if (type_ec) continue;
      if (type == stdfs::file_type::directory) stack.push_back(it->path());
      else files.insert(it->path());
    }
  }
  return files;
}

}  // namespace zelk_shell::bounded
