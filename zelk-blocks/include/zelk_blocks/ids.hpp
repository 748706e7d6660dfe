#pragma once
// The small value types of every block record: the block identifier, the
// principal identifier and the nine-integer timestamp.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk_blocks::block {

// A UUID held as 16 bytes; written as 36 lower-case hyphenated characters.
class BlockId {
 public:
  BlockId() = default;
  explicit BlockId(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A fresh version 7 id. Ids made by one process are strictly increasing,
  // as bytes and as text, also within one millisecond.
  static BlockId new_id();
  // UUID text: hyphenated (any case), 32 plain hex digits, braced or with a
  // "urn:uuid:" prefix. The error is the parser's description.
  static zelk::Result<BlockId> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string to_string() const;
  // "BlockId(<text>)"
  std::string debug() const;

  friend auto operator<=>(const BlockId&, const BlockId&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// A principal: "did:zelk:agent/<id>", "did:zelk:human/<id>", "did:zelk:user/<login>".
using AgentRef = std::string;

// A date and time of day to the nanosecond with a UTC offset. JSON: an array
// of nine integers (year, day of year, hour, minute, second, nanosecond and
// the offset's hours, minutes and seconds).
struct Timestamp {
  std::int32_t year = 1970;
  std::uint16_t day_of_year = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int8_t offset_hours = 0;
  std::int8_t offset_minutes = 0;
  std::int8_t offset_seconds = 0;

  // The current time in UTC at full nanosecond precision.
  static Timestamp now_utc();
  static Timestamp from_utc(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // The instant this timestamp names.
  std::chrono::sys_time<std::chrono::nanoseconds> to_time_point() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

zelk::Json to_json(const BlockId& id);
zelk::Json to_json(const Timestamp& t);
zelk::Result<BlockId> read_block_id(const zelk::json::Node& node);
zelk::Result<Timestamp> read_timestamp(const zelk::json::Node& node);
zelk::Result<AgentRef> read_agent_ref(const zelk::json::Node& node);

}  // namespace zelk_blocks::block
