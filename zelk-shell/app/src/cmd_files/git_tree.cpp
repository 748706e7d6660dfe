/*
 * Reads and changes a repository's working tree by running git in its root. The status and age
 * queries swallow a failed run and answer with an empty value or -1, while staging, unstaging,
 * discarding and committing hand back an error. The three path commands share with_paths, which
 * checks the whole list before git runs. A commit first tries to leave a marker file and an intent
 * row, then calls git whether or not that worked.
 */
#include "cmd_files/git_tree.hpp"

#include <charconv>

#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "git_parse/git_parse.hpp"
#include "zelk/fs.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

std::uint64_t epoch_seconds(std::chrono::system_clock::time_point now) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge number, so it is clamped first.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::map<std::string, std::string> git_status_map(const stdfs::path& root, const std::string& within) {
  std::map<std::string, std::string> map;
  // The literal option belongs to git itself and must stand before the subcommand; with it a
  // folder named "*" matches only itself.
  std::vector<std::string> args = {"--literal-pathspecs", "status", "--porcelain=v1"};
  if (!within.empty()) args.insert(args.end(), {"--", within});
  auto out = run_git(root, std::move(args));
  // A failed run looks the same to the caller as a tree without changes.
  if (!out || !out->success()) return map;
  std::error_code ec;
  stdfs::path canon = stdfs::canonical(root, ec);
  if (ec) canon = root;
  for (auto& [path, letter] : git_parse::status::parse_porcelain_lines(out->out)) {
    std::string rel = path;
    // Git writes "build/"; without the slash the key becomes "/repo/build", the plain path of the
    // folder.
    if (rel.ends_with('/')) rel.pop_back();  // an untracked folder
    map[lossy((canon / rel).string())] = std::string(1, letter);
  }
  return map;
}

zelk::Json git_status(const stdfs::path& root) {
  zelk::Json j = zelk::Json::object();
  for (auto& [path, letter] : git_status_map(root)) j[path] = letter;
  return j;
}

zelk::Json git_status_v2(const stdfs::path& root) {
  zelk::Json j = zelk::Json::array();
  auto out = run_git(root, {"status", "--porcelain=v1", "-z"});
  if (!out || !out->success()) return j;
  for (const auto& e : git_parse::status::parse_porcelain_z(out->out)) j.push_back(git_parse::status::to_json(e));
  return j;
}

namespace {
// git reads the paths as literal names (no pathspec magic such as ":/" or
// globs), each after "--", and each must lie inside the repository.
zelk::Result<std::string> with_paths(const stdfs::path& root, std::vector<std::string> args,
                                     const std::vector<std::string>& paths) {
  // The first refused path ends the call before git starts, so no part of the list is applied.
  for (const std::string& p : paths) {
    auto inside = inside_root(root, p);
    if (!inside) return std::unexpected(inside.error());
  }
  // Staging a and b runs "git --literal-pathspecs add -- a b". The paths go as given, not
  // resolved: git works in the root, from which inside_root also takes relative ones.
  args.insert(args.begin(), "--literal-pathspecs");
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return git_simple(root, std::move(args));
}
}  // namespace

zelk::Result<std::string> git_stage(const stdfs::path& root, const std::vector<std::string>& paths) {
  return with_paths(root, {"add"}, paths);
}
zelk::Result<std::string> git_unstage(const stdfs::path& root, const std::vector<std::string>& paths) {
  return with_paths(root, {"reset", "HEAD"}, paths);
}
zelk::Result<std::string> git_discard(const stdfs::path& root, const std::vector<std::string>& paths) {
  // Restores the files from the index, so unstaged edits are lost while staged content stays.
  return with_paths(root, {"checkout"}, paths);
}

zelk::Result<std::string> git_commit(const stdfs::path& root, const std::string& message,
                                     std::chrono::system_clock::time_point now) {
  // The note of the commit is best effort: a `.zelk` that is a file, a link
  // or unwritable leaves the commit to git alone.
  if (zelk::fs::create_directories(root / ".zelk")) {
    zelk::fs::WriteOptions marker;
    marker.create_dirs = false;
    marker.durable = false;
    [[maybe_unused]] auto written = zelk::fs::write_bytes(root / ".zelk" / ".intent_logged", "1", marker);
    zelk::Json row = zelk::Json::object();
    row["agent_id"] = "zelk-shell-commit";
    row["intent"] = trimmed(message);
    row["timestamp"] = epoch_seconds(now);
    [[maybe_unused]] auto appended = zelk_intent_log::append(root, row);
  }
  // The message is one argument and no shell reads it; -m takes it as its value even when it
  // begins with "-".
  auto out = run_git(root, {"commit", "-m", message});
  if (!out) return std::unexpected(out.error());
  if (out->success()) return trimmed(lossy(out->out));
  return zelk::fail(trimmed(lossy(out->err)));
}

std::int64_t git_last_commit_age(const stdfs::path& root, std::chrono::system_clock::time_point now) {
  auto out = run_git(root, {"log", "-1", "--format=%ct"});
  if (!out || !out->success()) return -1;
  const std::string t = trimmed(out->out);
  std::int64_t when = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), when);
  // The whole text must be one number; a partly read one counts as no commit.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return -1;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (secs < 0) return 0;
  const std::int64_t age = secs - when;
  // With the clock at 1000, a commit at 940 gives 60, and one at 1010, ahead of this clock, gives
  // 0.
  return age > 0 ? age : 0;
}

}  // namespace zelk_shell_lib::cmd_files
