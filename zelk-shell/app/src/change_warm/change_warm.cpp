/*
 * Starts a warm for a repository's HEAD commit when its git folder reports a change to HEAD. A
 * watcher event passes a name filter and a 400 ms gate, then a spawned job reads HEAD through git
 * and hands the commit to the prewarm callback unless it equals the one recorded last. mutex_
 * guards the watchers and seen_mutex_ the last commit of each repository; both maps are keyed by
 * the repository text as given. Callbacks and jobs hold a bare `this`, so the registry must
 * outlive them.
 */
#include "change_warm/change_warm.hpp"

#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::change_warm {

namespace stdfs = std::filesystem;

namespace {
std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::optional<std::string> rev_parse(const stdfs::path& folder, const char* what) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"rev-parse", what};
  cmd.cwd = folder;
  cmd.timeout = std::chrono::seconds(30);
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  std::string text = trim(zelk::json::utf8_lossy(out->out));
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::optional<stdfs::path> git_dir(const stdfs::path& folder) {
  auto dir = rev_parse(folder, "--absolute-git-dir");
  std::error_code ec;
  if (!dir || !stdfs::is_directory(*dir, ec)) return std::nullopt;
  return stdfs::path(*dir);
}

std::optional<std::string> head_sha(const stdfs::path& folder) { return rev_parse(folder, "HEAD"); }

bool triggers(const fs_watch::Event& event) {
  for (const stdfs::path& p : event.paths) {
    // The reflog of HEAD is a file named HEAD too, so this one test serves both the git folder and
    // its logs folder.
    const std::string name = p.filename().string();
    if (name == "HEAD" || name == "HEAD.lock") return true;
  }
  return false;
}

zelk::Result<void> CommitWatchRegistry::watch(const std::string& repo_root) {
  if (watching(repo_root)) return {};
  std::error_code ec;
  if (!stdfs::is_directory(repo_root, ec)) return zelk::fail(fmt::format("not a directory: {}", repo_root));
  auto dir = git_dir(repo_root);
  if (!dir) return {};
  std::vector<stdfs::path> dirs{*dir};
  // A commit on a branch adds a line to logs/HEAD while the HEAD file goes on naming the same
  // branch, so the git folder alone is not enough.
  if (stdfs::is_directory(*dir / "logs", ec)) dirs.push_back(*dir / "logs");
  // Both watchers share one trigger time, so a commit that touches both folders at once passes the
  // gate once.
  auto last = std::make_shared<LastTrigger>();
  std::vector<std::unique_ptr<fs_watch::Watcher>> made;
  for (const stdfs::path& d : dirs) {
    auto w = fs_watch::Watcher::create(
        [this, repo_root, last](const fs_watch::Event& e) { on_event(repo_root, *last, e); });
    if (!w) return zelk::fail(fmt::format("commit watcher init failed: {}", w.error().message));
    if (auto watched = (*w)->watch(d); !watched)
      return zelk::fail(fmt::format("commit watch failed: {}", watched.error().message));
    made.push_back(std::move(*w));
  }
  std::vector<std::unique_ptr<fs_watch::Watcher>> replaced;
  {
    // The swapped-out watchers are destroyed when the function returns, after the lock is
    // released. There can be some, because another watch() may have filled the slot since the
    // check at the top.
    std::lock_guard lock(mutex_);
    replaced = std::exchange(watchers_[repo_root], std::move(made));
  }
  spawn_([this, repo_root] { warm_head(repo_root); });
  return {};
}

void CommitWatchRegistry::unwatch(const std::string& repo_root) {
  std::vector<std::unique_ptr<fs_watch::Watcher>> gone;
  {
    std::lock_guard lock(mutex_);
    if (auto it = watchers_.find(repo_root); it != watchers_.end()) {
      gone = std::move(it->second);
      watchers_.erase(it);
    }
  }
  // The watchers go outside mutex_ and before the commit is forgotten. A later watch() of the same
  // text then warms even an unchanged HEAD.
  gone.clear();
  std::lock_guard lock(seen_mutex_);
  seen_.erase(repo_root);
}

bool CommitWatchRegistry::watching(const std::string& repo_root) const {
  std::lock_guard lock(mutex_);
  return watchers_.count(repo_root) > 0;
}

void CommitWatchRegistry::on_event(const std::string& repo_root, LastTrigger& last, const fs_watch::Event& event) {
  if (!triggers(event)) return;
  {
    std::lock_guard lock(last.mutex);
    const auto now = now_();
    // Dropped events do not move the time: events at 0, 300 and 500 ms start warms at 0 and 500.
    if (last.at && now - *last.at < std::chrono::milliseconds(400)) return;
    last.at = now;
  }
  spawn_([this, repo_root] { warm_head(repo_root); });
}

namespace {
// The commit of HEAD's newest reflog entry. git appends that entry before it
// renames the branch's new value into place, so a warm woken by the append
// can read HEAD a moment too early; the reflog already names the new commit.
std::optional<std::string> reflog_head(const std::string& repo_root) {
  auto dir = git_dir(repo_root);
  if (!dir) return std::nullopt;
  auto text = zelk::fs::read_file(*dir / "logs" / "HEAD", {.max_bytes = std::size_t{64} << 20});
  if (!text || text->empty()) return std::nullopt;
  std::string_view all = *text;
  // With the final newline left in place, rfind would stop at it and the last line would come out
  // empty.
  if (all.back() == '\n') all.remove_suffix(1);
  const auto nl = all.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? all : all.substr(nl + 1);
  // A reflog line starts with the old hash and then the new one, so the second word is taken.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view next = line.substr(space + 1);
  next = next.substr(0, next.find(' '));
  if (next.size() < 40 || next.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(next);
}
}  // namespace

void CommitWatchRegistry::warm_head(const std::string& repo_root) {
  auto sha = head_sha(repo_root);
  if (!sha) return;
  {
    // HEAD equal to the last warmed commit may mean the job woke too early, so the reflog is asked
    // before giving up: with A seen, A in HEAD and B in the reflog, B is warmed.
    std::lock_guard lock(seen_mutex_);
    auto it = seen_.find(repo_root);
    if (it != seen_.end() && it->second == *sha)
      if (auto logged = reflog_head(repo_root); logged && *logged != *sha) sha = logged;
  }
  {
    // Test and store share one lock, so two jobs that read the same commit start one prewarm. A
    // new entry is empty and so differs from any commit. The lock is released before the slow
    // callback runs.
    std::lock_guard lock(seen_mutex_);
    auto& seen = seen_[repo_root];
    if (seen == *sha) return;
    seen = *sha;
  }
  if (prewarm_) prewarm_(repo_root, *sha);
}

}  // namespace zelk_shell::change_warm
