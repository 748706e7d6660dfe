#pragma once
// The recent end of the intent log, read backwards from the end in blocks so
// that a caller who needs the last hour never reads a large log whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/error.hpp"

namespace zelk::intent_log {

struct TailOptions {
  std::size_t block_bytes = 64 * 1024;
  // Reading stops after this many bytes from the end, even inside the window.
  std::size_t max_bytes = 64 * 1024 * 1024;
  // A line longer than this is skipped as broken without being held.
  std::size_t max_line_bytes = 1024 * 1024;
  // Rows are appended roughly in time order; the walk goes on past rows up
  // to this many seconds older than `since`, for writers whose clocks or
  // appends were a little out of order.
  std::uint64_t slack_seconds = 300;
};

// Calls `on_line` with each complete line of the log, newest first, without
// its line feed and a carriage return before it, until `on_line` answers
// true. Lines longer than `max_line_bytes` are skipped, and the walk ends
// after `max_bytes` from the end (`slack_seconds` is not used). The log is
// opened as read_rows_since opens it, with the same errors; a missing log
// has no lines. The line's bytes hold only for the call.
Result<void> walk_lines_backwards(const std::filesystem::path& log_file, const TailOptions& options,
                                  const std::function<bool(std::string_view line)>& on_line);

// The rows at the end of the log, in file order, back to (not including) the
// first row, walking backwards, whose timestamp lies more than the slack
// before `since`. Rows without a timestamp and broken lines neither count
// nor stop the walk. A missing log has no rows. The log is opened without
// following a link and read only when it is a regular file; any other entry
// in its place, or a failed read, is an error.
Result<std::vector<IntentRow>> read_rows_since(const std::filesystem::path& log_file, std::uint64_t since,
                                               const TailOptions& options = {});

}  // namespace zelk::intent_log
