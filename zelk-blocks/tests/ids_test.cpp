/*
 * Checks how block ids and timestamps are read from text and written back. JSON text goes through
 * zelk::json::parse_node, and the node is handed to a reader whose result holds either a value or
 * an error with a message. Refusals are matched on the start of that message, so wording after the
 * prefix may change without breaking a test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_blocks/ids.hpp"

namespace zelk_blocks::block {
namespace {

zelk::Result<Timestamp> timestamp_from(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  // EXPECT_TRUE is needed here because gtest's ASSERT macros return without a value, which a
  // function returning a Result cannot do.
  EXPECT_TRUE(node) << text;
  return read_timestamp(*node);
}

TEST(BlockId, NewIdsAreVersion7AndStrictlyIncreasing) {
  BlockId prev = BlockId::new_id();
  for (int i = 0; i < 5000; ++i) {
    BlockId next = BlockId::new_id();
    // Bytes and text must sort alike, so that ordering ids by either form gives creation order.
    ASSERT_LT(prev.bytes(), next.bytes()) << i;
    ASSERT_LT(prev.to_string(), next.to_string()) << i;
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8.
    // In 0190a1b2-c3d4-7e5f-8a9b-... byte 6 is 0x7e, giving 7, and byte 8 is 0x8a, giving binary
    // 10, or 2.
    EXPECT_EQ(next.bytes()[6] >> 4, 7);
    EXPECT_EQ(next.bytes()[8] >> 6, 2);
    prev = next;
  }
  EXPECT_EQ(prev.debug(), "BlockId(" + prev.to_string() + ")");
}

TEST(BlockId, ParsesUuidTextForms) {
  const std::string canonical = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  for (const char* text : {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
                           "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
                           "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}) {
    auto id = BlockId::parse(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->to_string(), canonical);
  }
  // Covers empty text, too few digits, a non-hex final g, and an underscore where a hyphen
  // belongs.
  for (const char* text : {"", "0190a1b2", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", "0190a1b2_c3d4-7e5f-8a9b-0c1d2e3f4a5b"})
    EXPECT_FALSE(BlockId::parse(text)) << text;

  auto node = zelk::json::parse_node("\"not-a-uuid\"");
  auto r = read_block_id(*node);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("UUID parsing failed: ")) << r.error().message;
  auto number = zelk::json::parse_node("5");
  EXPECT_NE(read_block_id(*number).error().message.find("expected a formatted UUID string"), std::string::npos);
}

TEST(Timestamp, ReadsNineIntegers) {
  // The second element is the day of the year: January and February 2025 have 59 days, so 61 is 2
  // March.
  auto t = timestamp_from("[2025, 61, 10, 20, 30, 500000000, 0, 0, 0]");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->year, 2025);
  EXPECT_EQ(t->day_of_year, 61);
  EXPECT_EQ(t->nanosecond, 500000000u);
  EXPECT_EQ(zelk::json::dump(to_json(*t)), "[2025,61,10,20,30,500000000,0,0,0]");

  // Day 366 is accepted because 2024 is a leap year; the same day in 2025 is refused below.
  auto leap = timestamp_from("[2024, 366, 23, 59, 59, 999999999, -5, -30, 0]");
  ASSERT_TRUE(leap) << leap.error().message;

  struct Case {
    const char* text;
    const char* message_start;
  };
  const Case refused[] = {
      {R"("2025-03-02T10:20:30Z")", "invalid type: string"},
      {"[2025, 61, 10, 20, 30, 0, 0, 0]", "expected offset seconds"},
      {"[]", "expected year"},
      {"[2025, 61, 10, 20, 30, 0, 0, 0, 0, 0]", "invalid length 10"},
      {"[2025, 366, 10, 20, 30, 0, 0, 0, 0]", "invalid value: ordinal"},
      {"[2025, 0, 10, 20, 30, 0, 0, 0, 0]", "invalid value: ordinal"},
      {"[2025, 61, 10, 20, 30, 1000000000, 0, 0, 0]", "invalid value: nanosecond"},
      {"[2025, 61, 24, 20, 30, 0, 0, 0, 0]", "invalid value: hour"},
      {"[10000, 1, 0, 0, 0, 0, 0, 0, 0]", "invalid value: year"},
      {"[2025, 61, 10, 20, 30, 0, 26, 0, 0]", "invalid value: offset hours"},
      {"[2025, 61, 10, 20, 30.5, 0, 0, 0, 0]", "invalid type: floating point"},
  };
  for (const Case& c : refused) {
    auto r = timestamp_from(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.text << " -> " << r.error().message;
  }
}

TEST(Timestamp, FromUtcAndBack) {
  using namespace std::chrono;
  auto tp = sys_days{2025y / March / 2} + 10h + 20min + 30s + 500ms;
  Timestamp t = Timestamp::from_utc(tp);
  EXPECT_EQ(zelk::json::dump(to_json(t)), "[2025,61,10,20,30,500000000,0,0,0]");
  EXPECT_EQ(t.to_time_point(), tp);

  Timestamp shifted = t;
  shifted.offset_hours = 2;  // 10:20 at +02:00 is 08:20 UTC
  EXPECT_EQ(shifted.to_time_point(), tp - 2h);

  Timestamp now = Timestamp::now_utc();
  EXPECT_EQ(now.offset_hours, 0);
  // A lower bound keeps the test independent of the day it runs on.
  EXPECT_GE(now.year, 2024);
}

}  // namespace
}  // namespace zelk_blocks::block
