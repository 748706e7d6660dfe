/*
 * Converts between RFC 3339 text, civil dates and counts since the Unix epoch. Both parsers go
 * through parse_parts, which yields whole UTC seconds and a separate fraction, and both formatters
 * write the date and time through date_time. Keeping seconds apart from nanoseconds lets the
 * *_seconds functions cover years that overflow a 64-bit nanosecond count. Division rounds down
 * throughout, so instants before 1970 keep a fraction that counts forward from their second.
 */
#include "zelk/time.hpp"

#include <limits>

#include <fmt/format.h>

namespace zelk::time {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Taking off 399 first makes the truncating division round down, so year -1 falls in era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months from March on follow a pattern of 153 days in five months. For 1970-01-01 the year is
  // 1969, era 4, yoe 369 and doy 306, so doe is 135080 and the result is 584388 + 135080 - 719468
  // = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same eras of 146097 days and years that start in March.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count first, so dividing by 365 gives a year from 0 to 399
  // even on an era's last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year that follows the March-based one.
  return {y + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  // `m` must be 1 to 12, as it indexes this table unchecked; parse_parts tests the month before it
  // calls.
  constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Rounds toward negative infinity where `/` rounds toward zero: -1 by 86400 gives -1, not 0. `b`
// must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Clamps to the ends of the nanosecond range instead of overflowing; `unit` must be positive. With
// a unit of 1'000'000'000, counts above 9223372036 give the maximum.
TimePoint saturating_from(std::int64_t count, std::int64_t unit) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (count > max / unit) return TimePoint(nanoseconds(max));
  if (count < min / unit) return TimePoint(nanoseconds(min));
  return TimePoint(nanoseconds(count * unit));
}

// A cursor over the text being parsed.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  char peek() const { return done() ? '\0' : text[pos]; }
  // Reads exactly `count` digits; on failure neither `pos` nor `out` changes.
  bool digits(std::size_t count, unsigned& out) {
    if (text.size() - pos < count) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    out = v;
    return true;
  }
  bool literal(char c) {
    // peek gives NUL at the end, so done() is needed to tell that from a real NUL in the text.
    if (peek() != c || done()) return false;
    ++pos;
    return true;
  }
};

// "YYYY-MM-DDTHH:MM:SS" of whole seconds since the epoch.
std::string date_time(std::int64_t secs) {
  const std::int64_t days = floor_div(secs, 86400);
  // Never negative, thanks to the floor: -1 is day -1 and second 86399, which prints as
  // 1969-12-31T23:59:59.
  const auto sod = static_cast<unsigned>(secs - days * 86400);
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, sod / 3600, sod / 60 % 60,
                     sod % 60);
}

// An RFC 3339 text as whole seconds since the epoch and the nanoseconds of
// its fraction.
struct Parsed {
  // UTC, the offset already taken off; negative before 1970.
  std::int64_t secs = 0;
  // From 0 to 999999999, added forward in time even when `secs` is negative.
  std::int64_t frac_ns = 0;
};

Result<Parsed> parse_parts(std::string_view text) {
  auto bad = [&](std::string_view why) {
    // Keeps the message short however long the input is.
    std::string shown(text.substr(0, 64));
    return fail(fmt::format("invalid RFC 3339 timestamp \"{}\": {}", shown, why));
  };
  Reader r{text};
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') || !r.digits(2, day)) {
    return bad("expected a date YYYY-MM-DD");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > days_in_month(year, month)) return bad("day out of range");
  char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return bad("expected 'T' between date and time");
  ++r.pos;
  if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') || !r.digits(2, second)) {
    return bad("expected a time HH:MM:SS");
  }
  // A leap second (:60) is accepted and counts as the first instant of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return bad("time out of range");

  std::int64_t frac_ns = 0;
  if (r.literal('.')) {
    std::size_t count = 0;
    while (!r.done() && r.peek() >= '0' && r.peek() <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded.
      if (count < 9) frac_ns = frac_ns * 10 + (r.peek() - '0');
      ++count;
      ++r.pos;
    }
    if (count == 0) return bad("expected digits after '.'");
    // Scales short fractions up to nanoseconds: ".5" becomes 500000000.
    for (std::size_t i = count; i < 9; ++i) frac_ns *= 10;
  }

  std::int64_t offset = 0;
  char z = r.peek();
  if (z == 'Z' || z == 'z') {
    ++r.pos;
  } else if (z == '+' || z == '-') {
    ++r.pos;
    unsigned oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om)) return bad("expected an offset ±HH:MM");
    if (oh > 23 || om > 59) return bad("offset out of range");
    offset = (z == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return bad("expected 'Z' or an offset ±HH:MM");
  }
  if (!r.done()) return bad("unexpected characters after the offset");

  // Local time is UTC plus the offset, so the offset is subtracted: 00:00 at +01:00 is 23:00 UTC
  // on the day before. Second 60 simply carries into the next minute.
  const std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return Parsed{secs, frac_ns};
}

}  // namespace

TimePoint now() { return std::chrono::time_point_cast<nanoseconds>(Clock::now()); }

std::int64_t unix_seconds(TimePoint t) {
  // floor, not a cast, so one nanosecond before the epoch is second -1 rather than 0.
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

std::int64_t unix_millis(TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::uint64_t epoch_seconds(TimePoint t) {
  const std::int64_t s = unix_seconds(t);
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t epoch_millis(TimePoint t) {
  const std::int64_t ms = unix_millis(t);
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

TimePoint from_unix_seconds(std::int64_t seconds) { return saturating_from(seconds, kNanosPerSecond); }
TimePoint from_unix_millis(std::int64_t millis) { return saturating_from(millis, 1'000'000); }

std::string format_rfc3339(TimePoint t, Digits digits, bool use_z) {
  const std::int64_t ns = t.time_since_epoch().count();
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  // In 0 to 999999999 because `secs` was rounded down: -1 ns gives second -1 and fraction
  // 999999999.
  const auto frac = static_cast<std::uint32_t>(ns - secs * kNanosPerSecond);

  std::string out = date_time(secs);
  int width = 0;
  switch (digits) {
    case Digits::secs: width = 0; break;
    case Digits::millis: width = 3; break;
    case Digits::micros: width = 6; break;
    case Digits::nanos: width = 9; break;
    case Digits::autosi:
      // Picks a width that loses nothing: 120000000 takes three digits, 120000 takes six.
      width = frac == 0 ? 0 : frac % 1'000'000 == 0 ? 3 : frac % 1000 == 0 ? 6 : 9;
      break;
  }
  if (width > 0) {
    std::uint32_t scaled = frac;
    // Narrower widths truncate, so a printed time is never later than the real one.
    for (int i = width; i < 9; ++i) scaled /= 10;
    // The zero padding holds the digits in place: 5 ms prints as ".005".
    out += fmt::format(".{:0{}}", scaled, width);
  }
  out += use_z ? "Z" : "+00:00";
  return out;
}

Result<TimePoint> parse_rfc3339(std::string_view text) {
  auto parts = parse_parts(text);
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::int64_t total = 0;
  // Four-digit years reach well past what 64-bit nanoseconds hold, so overflow is reported as an
  // error and not wrapped or clamped.
  if (__builtin_mul_overflow(parts->secs, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, parts->frac_ns, &total)) {
    std::string shown(text.substr(0, 64));
    return fail(fmt::format("invalid RFC 3339 timestamp \"{}\": out of the representable range", shown));
  }
  return TimePoint(nanoseconds(total));
}

Result<std::string> format_rfc3339_seconds(std::int64_t unix_seconds, bool use_z) {
  constexpr std::int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  // Within these bounds the year has one to four digits, which date_time pads to exactly four.
  if (unix_seconds < kMin || unix_seconds > kMax) {
    return fail(fmt::format("{} seconds since the epoch is outside the years 1 to 9999", unix_seconds));
  }
  return date_time(unix_seconds) + (use_z ? "Z" : "+00:00");
}

Result<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  auto parts = parse_parts(text);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Dropping the fraction rounds down, before the epoch as well.
  return parts->secs;
}

}  // namespace zelk::time
