#pragma once
// The semantic timeline of the intent log: its last rows in file order
// reversed, read from the end of the file so that only the rows shown are
// held, whatever the size of the log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk::intent_query {

// One line of the log as the timeline shows it. Any JSON value that parses
// is a row; the members read are strings and an unsigned timestamp, each
// with its stand-in when missing or of another type.
struct TimelineRow {
  std::string agent_id = "?";
  std::string intent = "?";
  std::uint64_t timestamp = 0;  // 0 when missing, negative, fractional or not a number

  friend bool operator==(const TimelineRow&, const TimelineRow&) = default;
};

// The newest `limit` rows of the log (the last lines that parse, last line
// first), and with `file` only those whose `file` names it, as the typed
// query's file filter takes them (an intent row whose `file` is that text).
// Lines that do not parse are skipped, a "\r" before the line feed is
// dropped. Nothing when the log cannot be opened or read.
std::optional<std::vector<TimelineRow>> timeline(const std::filesystem::path& log_file,
                                                 const std::optional<std::string>& file, std::uint64_t limit);

// "%Y-%m-%d %H:%M" in UTC of Unix seconds, "?" beyond the calendar.
std::string timeline_time(std::uint64_t seconds);

}  // namespace zelk::intent_query
