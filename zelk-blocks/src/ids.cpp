/*
 * Converts block ids and timestamps between their in-memory form, text and JSON. An id is 16 bytes
 * shown as a hyphenated UUID; a timestamp is a year, a day of the year, a time of day and a UTC
 * offset, carried in JSON as nine integers. The JSON readers check shape and ranges before filling
 * a value, and their errors carry a position in the input.
 */
#include "zelk_blocks/ids.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"

namespace zelk_blocks::block {
namespace {

using zelk::json::Node;

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test for the negative
// value before shifting it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

BlockId BlockId::new_id() { return BlockId(zelk::uuid::v7_bytes()); }

// Accepts 36 characters with hyphens or 32 without, in either case, optionally in braces and after
// "urn:uuid:". The prefix is removed before the braces, so both may be present together in that
// order.
zelk::Result<BlockId> BlockId::parse(std::string_view text) {
  std::string_view t = text;
  if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::string hex;
  if (t.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place) {
        if (t[i] != '-')
          return zelk::fail(fmt::format("invalid group separator: expected `-`, found `{}` at {}", t[i], i + 1));
        continue;
      }
      hex.push_back(t[i]);
    }
  } else if (t.size() == 32) {
    hex = std::string(t);
  } else {
    // Reports the length of the text as given, with any prefix or braces still counted.
    return zelk::fail(fmt::format("invalid length: expected 36 characters for a hyphenated UUID, found {}", text.size()));
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    int v = hex_value(hex[i]);
    if (v < 0) return zelk::fail(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}`", hex[i]));
    // The first digit of a pair is the high half: for "a5", 10 << 4 is 160, and or-ing in 5 gives
    // 165. This relies on the array starting out zeroed.
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | (v << (i % 2 ? 0 : 4)));
  }
  return BlockId(bytes);
}

std::string BlockId::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, the places parse
    // expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes_[i] >> 4]);
    out.push_back(digits[bytes_[i] & 15]);
  }
  return out;
}

std::string BlockId::debug() const { return "BlockId(" + to_string() + ")"; }

Timestamp Timestamp::now_utc() { return from_utc(zelk::time::now()); }

Timestamp Timestamp::from_utc(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // floor rounds toward the past, so the time of day isn't negative even before 1970.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto jan1 = sys_days{ymd.year() / January / 1};
  auto tod = t - day;
  auto ns_total = tod.count();
  Timestamp ts;
  ts.year = static_cast<int>(ymd.year());
  // Days count from 1: on 1 February the difference is 31, so the result is 32.
  ts.day_of_year = static_cast<std::uint16_t>((day - jan1).count() + 1);
  // For 13:05:07 the total is 47107 seconds: 47107 / 3600 is 13, 47107 / 60 % 60 is 5 and 47107 %
  // 60 is 7.
  ts.hour = static_cast<std::uint8_t>(ns_total / 3'600'000'000'000LL);
  ts.minute = static_cast<std::uint8_t>(ns_total / 60'000'000'000LL % 60);
  ts.second = static_cast<std::uint8_t>(ns_total / 1'000'000'000LL % 60);
  ts.nanosecond = static_cast<std::uint32_t>(ns_total % 1'000'000'000LL);
  return ts;
}

std::chrono::sys_time<std::chrono::nanoseconds> Timestamp::to_time_point() const {
  using namespace std::chrono;
  sys_days jan1{std::chrono::year{year} / January / 1};
  auto local = jan1 + days{day_of_year - 1} + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanosecond};
  auto offset = hours{offset_hours} + minutes{offset_minutes} + seconds{offset_seconds};
  // The fields hold local time, so the offset is taken away to reach UTC: 10:00 at +2 hours is
  // 08:00.
  return local - offset;
}

zelk::Json to_json(const BlockId& id) { return id.to_string(); }

// The order must match the names and ranges in read_timestamp, since the array carries no labels.
zelk::Json to_json(const Timestamp& t) {
  return zelk::Json::array({t.year, t.day_of_year, t.hour, t.minute, t.second, t.nanosecond, t.offset_hours,
                            t.offset_minutes, t.offset_seconds});
}

zelk::Result<BlockId> read_block_id(const Node& node) {
  if (node.kind != Node::Kind::String)
    return std::unexpected(zelk::json::invalid_type(node, "a formatted UUID string"));
  auto id = BlockId::parse(node.s);
  if (!id) return std::unexpected(detail::error_at(fmt::format("UUID parsing failed: {}", id.error().message), node.end));
  return *id;
}

zelk::Result<AgentRef> read_agent_ref(const Node& node) { return zelk::json::as_text(node); }

zelk::Result<Timestamp> read_timestamp(const Node& node) {
  if (node.kind != Node::Kind::Array)
    return std::unexpected(zelk::json::invalid_type(node, "a timestamp array of nine integers"));
  static constexpr std::string_view names[9] = {"year",         "day of year",    "hour",
                                                "minute",       "second",         "nanosecond",
                                                "offset hours", "offset minutes", "offset seconds"};
  const auto& items = node.items;
  if (items.size() > 9)
    return std::unexpected(
        detail::error_at(fmt::format("invalid length {}, expected 9 elements in sequence", items.size()), node.pos));
  std::int64_t v[9] = {};
  for (std::size_t i = 0; i < 9; ++i) {
    // A short array is reported by its first missing part, so five elements give "expected
    // nanosecond".
    if (i >= items.size()) return std::unexpected(detail::error_at(fmt::format("expected {}", names[i]), node.end));
    auto n = zelk::json::as_i64(items[i]);
    if (!n) return std::unexpected(n.error());
    v[i] = *n;
  }
  struct Range {
    std::int64_t lo, hi;
    std::string_view what;
  };
  // A year out of range is replaced by 1 just for this calculation, which keeps the cast in
  // bounds; the range loop below then refuses the year itself. Day 366 passes for 2024 but not for
  // 2023.
  std::int64_t days_in_year = is_leap(static_cast<std::int32_t>(v[0] < -9999 || v[0] > 9999 ? 1 : v[0])) ? 366 : 365;
  const Range ranges[9] = {{-9999, 9999, "year"},       {1, days_in_year, "ordinal"}, {0, 23, "hour"},
                           {0, 59, "minute"},           {0, 59, "second"},            {0, 999'999'999, "nanosecond"},
                           {-25, 25, "offset hours"},   {-59, 59, "offset minutes"},  {-59, 59, "offset seconds"}};
  // All nine items exist by now, and passing these ranges is what lets the narrowing casts below
  // keep their values.
  for (std::size_t i = 0; i < 9; ++i) {
    if (v[i] < ranges[i].lo || v[i] > ranges[i].hi)
      return std::unexpected(detail::error_at(
          fmt::format("invalid value: {} must be in the range {}..={}", ranges[i].what, ranges[i].lo, ranges[i].hi),
          items[i].end));
  }
  Timestamp t;
  t.year = static_cast<std::int32_t>(v[0]);
  t.day_of_year = static_cast<std::uint16_t>(v[1]);
  t.hour = static_cast<std::uint8_t>(v[2]);
  t.minute = static_cast<std::uint8_t>(v[3]);
  t.second = static_cast<std::uint8_t>(v[4]);
  t.nanosecond = static_cast<std::uint32_t>(v[5]);
  // The smaller offset components take the sign of the largest non-zero one,
  // so one offset has one written form.
  std::int64_t oh = v[6], om = v[7], os = v[8];
  // For example -5 hours with 30 minutes becomes -5 and -30, and 0, -30, 15 becomes 0, -30, -15.
  // With hours and minutes both zero, the seconds keep their own sign.
  if (oh > 0) {
    om = om < 0 ? -om : om;
    os = os < 0 ? -os : os;
  } else if (oh < 0) {
    om = om > 0 ? -om : om;
    os = os > 0 ? -os : os;
  } else if (om > 0) {
    os = os < 0 ? -os : os;
  } else if (om < 0) {
    os = os > 0 ? -os : os;
  }
  t.offset_hours = static_cast<std::int8_t>(oh);
  t.offset_minutes = static_cast<std::int8_t>(om);
  t.offset_seconds = static_cast<std::int8_t>(os);
  return t;
}

}  // namespace zelk_blocks::block
