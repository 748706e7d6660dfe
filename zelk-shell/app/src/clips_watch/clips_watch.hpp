#pragma once
// New screenshots on the desktop or in the screenshots folder become clips:
// the folders are watched, each new screenshot is copied once into the clips
// folder after it settles, and the page hears "clips:added".

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs_watch/fs_watch.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::clips_watch {

// ~/Desktop, then ~/Pictures/Screenshots when it is a folder.
std::vector<std::filesystem::path> candidate_dirs(const zelk::repo::Context& context);
// "screenshot…" or "screen shot…" (any case) ending in .png, .jpg or .jpeg.
bool is_screenshot(const std::filesystem::path& path);

struct Options {
  std::chrono::milliseconds settle{300};  // a new screenshot is copied this long after it appears
  std::function<void(const std::string&)> log;  // "clips-watch: …" lines
};

// Watches until the returned watcher goes; none when no folder could be
// watched. The program keeps it for its whole life.
std::unique_ptr<fs_watch::Watcher> start(const zelk::repo::Context& context, std::shared_ptr<zelk_agents::EventSink> sink,
                                         Options options = {});

}  // namespace zelk_shell::clips_watch
