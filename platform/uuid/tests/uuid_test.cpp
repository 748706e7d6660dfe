#include "zelk/uuid.hpp"

#include "../src/v7_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zu = zelk::uuid;

namespace {

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

std::uint64_t leading_millis(const std::string& id) {
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return std::stoull(hex, nullptr, 16);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(Uuid, LayoutOfBothVersions) {
  for (auto [make, version] : {std::pair{&zu::v4, '4'}, std::pair{&zu::v7, '7'}}) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
      std::string id = make();
      ASSERT_TRUE(zu::is_valid(id)) << id;
      ASSERT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
      EXPECT_EQ(id[14], version) << id;
      EXPECT_EQ(hex_digit(id[19]) & 0xC, 0x8) << "variant 10 in " << id;
      seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500u) << "collisions for version " << version;
  }
}

TEST(Uuid, V7CarriesTheCurrentMillisecond) {
  std::int64_t before = now_ms();
  std::string a = zu::v7();
  std::int64_t after = now_ms();
  auto ms = static_cast<std::int64_t>(leading_millis(a));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);

  // Identifiers from later milliseconds sort after earlier ones as text.
  std::string first = zu::v7();
  while (now_ms() <= static_cast<std::int64_t>(leading_millis(first))) {
  }
  EXPECT_LT(first, zu::v7());
}

TEST(Uuid, Validation) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"123e4567e89b12d3a456426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456_426614174000", false},
      {"123e4567-e89b-12d3-a4566-42661417400", false},
      {"g23e4567-e89b-12d3-a456-426614174000", false},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zu::is_valid(c.text), c.valid) << c.text;
}

TEST(Uuid, V7StrictlyIncreasesWithinTheProcess) {
  // A burst of ids; the text and byte forms share one sequence.
  std::string prev_text = zu::v7();
  auto prev_bytes = zu::v7_bytes();
  for (int i = 0; i < 20000; ++i) {
    std::string text = zu::v7();
    auto bytes = zu::v7_bytes();
    ASSERT_LT(prev_text, text) << i;
    ASSERT_LT(prev_bytes, bytes) << i;
    ASSERT_LT(leading_millis(text), (std::uint64_t{bytes[0]} << 40 | std::uint64_t{bytes[1]} << 32 |
                                     std::uint64_t{bytes[2]} << 24 | std::uint64_t{bytes[3]} << 16 |
                                     std::uint64_t{bytes[4]} << 8 | bytes[5]) + 1)
        << i;
    EXPECT_EQ(bytes[6] >> 4, 7);
    EXPECT_EQ(bytes[8] >> 6, 2);
    prev_text = text;
    prev_bytes = bytes;
  }

  // Threads asking at once never receive the same id and each sees its own
  // ids increase.
  constexpr int kThreads = 8, kEach = 3000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[static_cast<std::size_t>(t)].push_back(zu::v7());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Uuid, V7ClockCountsWithinAMillisecondAndBorrowsTheNext) {
  zelk::uuid::detail::V7Clock clock;
  struct Step {
    std::uint64_t now_ms;
    std::uint16_t seed;
    std::uint64_t ms;
    std::uint16_t counter;
  };
  const Step steps[] = {
      {100, 0xFFFF, 100, 0x07FF},  // a new millisecond starts at the seed's low 11 bits
      {100, 0x0123, 100, 0x0800},  // the same millisecond counts on
      {90, 0x0123, 100, 0x0801},   // a clock that stepped back keeps the last stamp
      {101, 0x0005, 101, 0x0005},
  };
  for (const Step& s : steps) {
    auto at = clock.next(s.now_ms, s.seed);
    EXPECT_EQ(at.ms, s.ms) << s.now_ms;
    EXPECT_EQ(at.counter, s.counter) << s.now_ms;
  }
  // Running the counter out within millisecond 101 moves on to 102, and every
  // stamp on the way is above the one before.
  zelk::uuid::detail::V7Stamp prev{101, 0x0005};
  for (int i = 0; i < 0x0FFF - 0x0005; ++i) {
    auto at = clock.next(101, 0);
    ASSERT_EQ(at.ms, 101u);
    ASSERT_EQ(at.counter, prev.counter + 1);
    prev = at;
  }
  EXPECT_EQ(prev.counter, 0x0FFF);
  auto borrowed = clock.next(101, 0x0ABC);
  EXPECT_EQ(borrowed.ms, 102u);
  EXPECT_EQ(borrowed.counter, 0x02BC);
  // The real clock reaching the borrowed millisecond counts on from there.
  auto caught_up = clock.next(102, 0);
  EXPECT_EQ(caught_up.ms, 102u);
  EXPECT_EQ(caught_up.counter, 0x02BD);
}
