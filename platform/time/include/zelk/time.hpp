#pragma once
// RFC 3339 formatting and parsing over std::chrono.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::time {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

TimePoint now();
std::int64_t unix_seconds(TimePoint t);
std::int64_t unix_millis(TimePoint t);
TimePoint from_unix_seconds(std::int64_t seconds);
// Whole seconds, or milliseconds, since the epoch as a count that cannot be
// negative, the form stored records carry: 0 for an instant before it.
std::uint64_t epoch_seconds(TimePoint t);
std::uint64_t epoch_millis(TimePoint t);
TimePoint from_unix_millis(std::int64_t millis);

enum class Digits {
  secs,    // 2024-01-02T03:04:05Z
  millis,  // 2024-01-02T03:04:05.123Z
  micros,  // 2024-01-02T03:04:05.123456Z
  nanos,   // 2024-01-02T03:04:05.123456789Z
  autosi   // 0, 3, 6 or 9 digits, the fewest that keep the value
};

// UTC. With use_z the offset is written "Z", else "+00:00".
std::string format_rfc3339(TimePoint t, Digits digits = Digits::autosi, bool use_z = false);
// Accepts "Z"/"z" or a numeric offset, 'T'/'t'/' ' separator and 0-9 fraction digits.
Result<TimePoint> parse_rfc3339(std::string_view text);

// The same texts in whole seconds since the Unix epoch, for instants a
// TimePoint cannot hold (it spans the years 1677 to 2262). Formatting covers
// 0001-01-01T00:00:00 to 9999-12-31T23:59:59 UTC and refuses other values;
// parsing takes every four-digit year with any offset and drops the fraction.
Result<std::string> format_rfc3339_seconds(std::int64_t unix_seconds, bool use_z = false);
Result<std::int64_t> parse_rfc3339_seconds(std::string_view text);

}  // namespace zelk::time
