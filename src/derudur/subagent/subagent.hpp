#pragma once
// Subagents of a desktop derudur session: a coding agent started for the session from an agent's
// shell, recorded as a task of the session file ~/.zelk/derudur-sessions/<id>.json so the desktop
// program shows it; the background run, wait, monitor and the provider list.
//
// The session file is one JSON document shared with the desktop program. This module works on
// the JSON value itself and touches only the task, ribbon, status and time keys; every other key
// is written back as it was. Writers of this module hold an flock on "<id>.json.lock" across
// their read, change and rename, so two completions never lose one another.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::subagent {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kSessionVar = "ZELK_DERUDUR_SESSION_ID";
inline constexpr std::size_t kOutputLimit = 16000;   // bytes of captured output kept in a task
inline constexpr std::size_t kSummaryLimit = 240;    // bytes of a task's summary
inline constexpr std::size_t kFailureLimit = 200;    // bytes of a failure event's text

// The session the context runs in: ZELK_DERUDUR_SESSION_ID when it is set, valid UTF-8, not
// empty and one plain file-name component (no "/", not "." or ".."); else nothing, so a
// crafted id never names a file outside the sessions directory.
std::optional<std::string> session_from(const repo::Context& ctx);
bool is_plain_session_id(std::string_view id);

// ~/.zelk/derudur-sessions/<id>.json; nothing without a home or for an id that is not plain.
std::optional<stdfs::path> session_path(const repo::Context& ctx, std::string_view session_id);

// The path and the parsed document; nothing when there is no path, the file does not read as
// text or is not JSON.
std::optional<std::pair<stdfs::path, Json>> read_session(const repo::Context& ctx, std::string_view session_id);

// Replaces the session file with the document indented by two spaces (a temporary file in the
// same directory renamed over it, the directory made first).
Result<void> write_session(const stdfs::path& path, const Json& document);

struct Dispatch {
  std::string provider;  // the provider id exactly as the caller passed it
  std::string prompt;
  std::vector<std::string> zones;
  std::vector<std::uint64_t> depends_on;
  std::optional<std::string> a2a_task_id;
};

// Appends a "running" task and its "task_dispatched" ribbon entry (creating the session document
// first when there is no file) and returns the new task's id; nothing when nothing was recorded.
// A file that exists but does not read as a JSON object is never replaced.
std::optional<std::uint64_t> record_dispatch(const repo::Context& ctx, std::string_view session_id,
                                             const Dispatch& dispatch);

// Marks the task "done" (exit 0) or "failed" with its shortened output and appends the ribbon
// entry. Best effort: a session without a file, or one that does not read, is left alone.
void record_completion(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id, int exit_code,
                       std::string_view output);

// At most `limit` bytes; a longer text is cut at a character boundary and gets "\n\n…(truncated)".
std::string truncate(std::string_view text, std::size_t limit);
// The first line, trimmed, cut to `limit` bytes with "…"; a blank first line gives the whole
// text trimmed and truncated.
std::string first_line(std::string_view text, std::size_t limit);

// Where a verb writes, and what of the process the arm hands down.
struct Io {
  std::ostream& out;
  std::ostream& err;
};

struct RunOptions {
  // The running zelk program, for the detached child of spawn-bg (the arm reads it).
  std::optional<stdfs::path> self_exe;
  // Between two reads of the session file by wait (750 ms in production; tests shorten it).
  std::chrono::milliseconds poll_interval{750};
};

// The verbs; each returns the exit status of its process.
int spawn(const repo::Context& ctx, const Dispatch& dispatch, const Io& io);
int spawn_bg(const repo::Context& ctx, const Dispatch& dispatch, const RunOptions& options, const Io& io);
int run_detached(const repo::Context& ctx, std::uint64_t task_id, std::string_view provider, std::string_view prompt,
                 const Io& io);
int wait(const repo::Context& ctx, std::uint64_t task_id, std::uint64_t timeout_secs, const RunOptions& options,
         const Io& io);
int list(const repo::Context& ctx, const Io& io);
int monitor(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id, std::uint64_t tail,
            const Io& io);

// ~/.zelk/derudur-sessions/logs/<id>-t<task>.log (under /tmp without a home).
stdfs::path log_path(const repo::Context& ctx, std::string_view session_id, std::uint64_t task_id);

}  // namespace zelk::subagent
