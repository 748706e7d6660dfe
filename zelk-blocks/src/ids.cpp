#include "zelk_blocks/ids.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "json_read.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk_blocks::block {
namespace {

using zelk::json::Node;

// Process-wide state of the version 7 generator. A new millisecond starts
// from fresh random bits; within the same (or an earlier) millisecond the 74
// bits after the time stamp are incremented, so ids never repeat or go back.
struct V7State {
  std::mutex mu;
  std::uint64_t last_ms = 0;
  std::uint16_t rand_a = 0;  // 12 bits
  std::uint64_t rand_b = 0;  // 62 bits
};

V7State& v7_state() {
  static V7State state;
  return state;
}

std::uint64_t load_u64(const std::string& bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

BlockId BlockId::new_id() {
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t stamp;
  std::uint16_t rand_a;
  std::uint64_t rand_b;
  {
    V7State& st = v7_state();
    std::lock_guard lock(st.mu);
    auto fresh = [&](std::uint64_t at) {
      std::string r = zelk::crypto::random_bytes(10);
      st.last_ms = at;
      st.rand_a = static_cast<std::uint16_t>(((static_cast<std::uint8_t>(r[0]) << 8) | static_cast<std::uint8_t>(r[1])) & 0x0fff);
      // Leave headroom in the counter so a burst within one millisecond
      // rarely has to borrow the next one.
      st.rand_b = load_u64(r.substr(2)) & 0x1fffffffffffffffull;
    };
    if (ms > st.last_ms) {
      fresh(ms);
    } else if (++st.rand_b > 0x3fffffffffffffffull) {
      st.rand_b = 0;
      if (++st.rand_a > 0x0fff) fresh(st.last_ms + 1);
    }
    stamp = st.last_ms;
    rand_a = st.rand_a;
    rand_b = st.rand_b;
  }
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
  b[7] = static_cast<std::uint8_t>(rand_a & 0xff);
  b[8] = static_cast<std::uint8_t>(0x80 | ((rand_b >> 56) & 0x3f));
  for (int i = 9; i < 16; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
  return BlockId(b);
}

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
    return zelk::fail(fmt::format("invalid length: expected 36 characters for a hyphenated UUID, found {}", text.size()));
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 32; ++i) {
    int v = hex_value(hex[i]);
    if (v < 0) return zelk::fail(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}`", hex[i]));
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | (v << (i % 2 ? 0 : 4)));
  }
  return BlockId(bytes);
}

std::string BlockId::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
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
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto jan1 = sys_days{ymd.year() / January / 1};
  auto tod = t - day;
  auto ns_total = tod.count();
  Timestamp ts;
  ts.year = static_cast<int>(ymd.year());
  ts.day_of_year = static_cast<std::uint16_t>((day - jan1).count() + 1);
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
  return local - offset;
}

zelk::Json to_json(const BlockId& id) { return id.to_string(); }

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
    if (i >= items.size()) return std::unexpected(detail::error_at(fmt::format("expected {}", names[i]), node.end));
    auto n = zelk::json::as_i64(items[i]);
    if (!n) return std::unexpected(n.error());
    v[i] = *n;
  }
  struct Range {
    std::int64_t lo, hi;
    std::string_view what;
  };
  std::int64_t days_in_year = is_leap(static_cast<std::int32_t>(v[0] < -9999 || v[0] > 9999 ? 1 : v[0])) ? 366 : 365;
  const Range ranges[9] = {{-9999, 9999, "year"},       {1, days_in_year, "ordinal"}, {0, 23, "hour"},
                           {0, 59, "minute"},           {0, 59, "second"},            {0, 999'999'999, "nanosecond"},
                           {-25, 25, "offset hours"},   {-59, 59, "offset minutes"},  {-59, 59, "offset seconds"}};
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
