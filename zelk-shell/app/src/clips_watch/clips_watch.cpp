/*
 * Turns new screenshots into clips from a folder watcher's callback. start() collects the folders,
 * creates one watcher for them all and returns it; its callback filters by name, drops paths taken
 * within the last minute, waits for the file to settle, imports it and emits an event. The table
 * of taken paths is owned by the callback, so it lives on after start() returns.
 */
#include "clips_watch/clips_watch.hpp"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cmd_clips/cmd_clips.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::clips_watch {

namespace stdfs = std::filesystem;

std::vector<stdfs::path> candidate_dirs(const zelk::repo::Context& context) {
  std::vector<stdfs::path> out;
  if (!context.home) return out;
  out.push_back(*context.home / "Desktop");
  std::error_code ec;
  const stdfs::path shots = *context.home / "Pictures" / "Screenshots";
  if (stdfs::is_directory(shots, ec) && shots != out.front()) out.push_back(shots);
  return out;
}

bool is_screenshot(const stdfs::path& path) {
  if (!path.has_filename()) return false;
  const std::string name = path.filename().string();
  if (!zelk::json::is_valid_utf8(name)) return false;
  const std::string lower = zelk::text::to_lower(name);
  const bool starts = lower.rfind("screenshot", 0) == 0 || lower.rfind("screen shot", 0) == 0;
  // The length is tested first, since the subtraction would wrap around for a name shorter than
  // the ending.
  auto ends = [&](std::string_view s) { return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0; };
  return starts && (ends(".png") || ends(".jpg") || ends(".jpeg"));
}

std::unique_ptr<fs_watch::Watcher> start(const zelk::repo::Context& context, std::shared_ptr<zelk_agents::EventSink> sink,
                                         Options options) {
  const auto dirs = candidate_dirs(context);
  if (dirs.empty()) return nullptr;
  // Without a log function the lines go to one that does nothing, so the code below can call it
  // untested.
  auto log = options.log ? options.log : [](const std::string&) {};
  // The table of paths taken lately; only the watcher's own thread uses it.
  auto taken = std::make_shared<std::map<std::string, std::chrono::steady_clock::time_point>>();
  auto watcher = fs_watch::Watcher::create([context, sink, options, log, taken](const fs_watch::Event& e) {
    // One screenshot can raise a create and several modify events; both kinds are let in and the
    // table of taken paths folds them into one import.
    if (e.kind != fs_watch::Kind::create && e.kind != fs_watch::Kind::modify) return;
    for (const stdfs::path& p : e.paths) {
      if (!is_screenshot(p)) continue;
      const auto now = std::chrono::steady_clock::now();
      // A repeat does not renew the entry: a path taken at 0 s is skipped at 50 s and taken again
      // at 61 s.
      std::erase_if(*taken, [&](const auto& entry) { return now - entry.second >= std::chrono::seconds(60); });
      // The path is entered before the wait and the import, so one whose import fails is also left
      // alone for the rest of the minute.
      if (!taken->emplace(p.string(), now).second) continue;
      std::this_thread::sleep_for(options.settle);  // let the screenshot be written
      std::error_code ec;
      // During the wait the file may have been moved or deleted.
      if (!stdfs::is_regular_file(p, ec)) continue;
      if (auto clip = cmd_clips::import_external_file(context, p)) {
        if (sink) (void)sink->emit("clips:added", nullptr);  // with no page listening the event has nobody to reach
      } else {
        log(fmt::format("clips-watch: import failed for {}: {}", p.string(), clip.error().message));
      }
    }
  });
  if (!watcher) {
    log(fmt::format("clips-watch: cannot create watcher: {}", watcher.error().message));
    return nullptr;
  }
  std::size_t watched = 0;
  std::error_code ec;
  // A folder that is missing or cannot be watched is passed over; one watched folder is enough to
  // keep the watcher.
  for (const stdfs::path& d : dirs)
    if (stdfs::is_directory(d, ec) && (*watcher)->watch(d)) ++watched;
  if (watched == 0) return nullptr;
  log(fmt::format("clips-watch: monitoring {} dir(s) for screenshots", watched));
  return std::move(*watcher);
}

}  // namespace zelk_shell::clips_watch
