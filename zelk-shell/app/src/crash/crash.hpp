#pragma once
// Crash reports: one JSON file per fault of the program, with its message,
// place, thread and backtrace, the version and the derudur session that was
// active last; and the page's three commands over them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::crash {

inline constexpr std::string_view kAppVersion = "0.19.55";

// <home>/.zelk/zelk-shell-crashes, or /tmp/.zelk/zelk-shell-crashes without a home.
std::filesystem::path crashes_dir(const std::optional<std::filesystem::path>& home);

struct Fault {
  std::string message;
  std::string location;               // "file:line:column"
  std::optional<std::string> thread;  // none: the thread has no name
  std::string backtrace;
};

// The last-written session of <home>/.zelk/derudur-sessions, as the report
// keeps it; null when there is none or it has no string "id".
zelk::Json find_active_session(const std::optional<std::filesystem::path>& home);

// Writes "<ms>.json" into the crash directory, replacing a report of the same
// millisecond. The directories are made 0700; a directory that is a link or
// belongs to another user is refused, so a shared /tmp cannot redirect the
// write. The file is written whole (0600) or not at all.
zelk::Result<std::filesystem::path> record(const std::optional<std::filesystem::path>& home, const Fault& fault,
                                           std::chrono::system_clock::time_point now);

// The page's commands.
zelk::Json list(const std::optional<std::filesystem::path>& home);
// Only a regular file inside the crash directory, read without following a link.
zelk::Result<std::string> read(const std::optional<std::filesystem::path>& home, const std::string& path);
std::uint64_t clear(const std::optional<std::filesystem::path>& home, std::uint64_t before_ts_ms);

}  // namespace zelk_shell::crash
