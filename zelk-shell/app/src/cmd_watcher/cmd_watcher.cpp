/*
 * Watches repository folders and passes file changes to the page as "fs:changed" events. Each
 * watched root has its own watcher, whose callback runs handle: ignored paths are dropped first,
 * then repeats within a short time, and the rest are emitted. The registry maps root text to
 * watcher under a mutex, and watchers are created and released outside that lock.
 */
#include "cmd_watcher/cmd_watcher.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

namespace zelk_shell::cmd_watcher {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {
// These match anywhere in the path. The closing slash keeps "/targets/" from matching "/target/",
// but also means the folder's own path does not match, which is why skipped_tree tests a made-up
// child.
constexpr std::array<std::string_view, 9> kIgnoredParts = {
    "/.git/", "/node_modules/", "/target/", "/pgdata/", "/.turbo/", "/.next/", "/.cache/", "/.zelk/sentinel/",
    "/.zelk/intent_log.jsonl"};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const char* kind_text(fs_watch::Kind k) {
  switch (k) {
    case fs_watch::Kind::create:
      return "create";
    case fs_watch::Kind::modify:
      return "modify";
    case fs_watch::Kind::remove:
      return "remove";
    default:
      return "other";
  }
}

// A folder none of whose files could count is not watched at all.
bool skipped_tree(const stdfs::path& dir) { return is_ignored(dir / "x"); }
}  // namespace

bool is_ignored(const stdfs::path& path) {
  const std::string text = zelk::json::utf8_lossy(path.string());
  for (std::string_view part : kIgnoredParts)
    if (text.find(part) != std::string::npos) return true;
  return ends_with(text, ".swp") || ends_with(text, "~") || ends_with(text, ".DS_Store");
}

bool RateLimit::admit(const std::string& path, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A refused event does not renew the time, so a steady stream still gets through: of events at
  // 0, 150 and 250 ms, the first and third pass.
  if (auto it = last_.find(path); it != last_.end() && now - it->second < std::chrono::milliseconds(200)) return false;
  if (last_.size() > 8192)
    std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= std::chrono::seconds(5); });
  last_[path] = now;
  return true;
}

std::size_t RateLimit::size() const {
  std::lock_guard lock(mutex_);
  return last_.size();
}

void handle(const fs_watch::Event& event, RateLimit& limit, zelk_agents::EventSink* sink, RateLimit::Clock::time_point now) {
  const char* kind = kind_text(event.kind);
  for (const stdfs::path& p : event.paths) {
    // Ignored paths are dropped before the limiter, so they take no room in its map.
    if (is_ignored(p)) continue;
    if (!limit.admit(p.string(), now)) continue;
    // With no page listening the event has nobody to reach.
    if (sink) (void)sink->emit("fs:changed", Json{{"path", zelk::json::utf8_lossy(p.string())}, {"kind", kind}});
  }
}

zelk::Result<void> WatcherRegistry::watch(const std::string& repo_root, std::shared_ptr<zelk_agents::EventSink> sink) {
  // The lock is not held from this check to the insertion, so two calls for one root may both
  // build a watcher; the later one stored stays.
  if (watching(repo_root)) return {};
  std::error_code ec;
  if (!stdfs::is_directory(repo_root, ec)) return zelk::fail(fmt::format("not a directory: {}", repo_root));
  auto limit = std::make_shared<RateLimit>();
  // The callback shares ownership of the limiter and the sink, so both last as long as it does.
  auto watcher = fs_watch::Watcher::create([limit, sink](const fs_watch::Event& e) {
    handle(e, *limit, sink.get(), RateLimit::Clock::now());
  });
  if (!watcher) return zelk::fail(fmt::format("watcher init failed: {}", watcher.error().message));
  fs_watch::Options options;
  options.recursive = true;
  options.skip_dir = skipped_tree;
  // Watching starts before the watcher is registered, so a failure leaves no entry behind.
  if (auto w = (*watcher)->watch(repo_root, options); !w) return zelk::fail(fmt::format("watch failed: {}", w.error().message));
  std::unique_ptr<fs_watch::Watcher> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(watchers_[repo_root], std::move(*watcher));
  }
  return {};  // a watcher replaced by a concurrent call is released here, outside the lock
}

void WatcherRegistry::unwatch(const std::string& repo_root) {
  std::unique_ptr<fs_watch::Watcher> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = watchers_.find(repo_root);
    if (it == watchers_.end()) return;
    // The watcher is moved out under the lock and destroyed on return, after the lock is released.
    // An unknown root is simply ignored.
    gone = std::move(it->second);
    watchers_.erase(it);
  }
}

bool WatcherRegistry::watching(const std::string& repo_root) const {
  std::lock_guard lock(mutex_);
  return watchers_.count(repo_root) > 0;
}

}  // namespace zelk_shell::cmd_watcher
