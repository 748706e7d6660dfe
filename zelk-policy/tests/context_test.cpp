// Sliding rate windows, with the clock given by the test.
#include "zelk_policy/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace zc = zelk_policy::context;
using std::chrono::seconds;

namespace {

zc::TimePoint t(std::int64_t s) { return zc::TimePoint(seconds(1'700'000'000 + s)); }

}  // namespace

TEST(RepoPolicyRate, WindowsCountAndExpire) {
  struct Step {
    std::int64_t at;
    std::uint64_t window;
    std::uint32_t count;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"first event", {{0, 60, 1}}},
      {"the cutoff itself stays", {{0, 10, 1}, {10, 10, 2}, {20, 10, 2}}},
      {"all within the window", {{0, 3600, 1}, {1, 3600, 2}, {2, 3600, 3}, {3599, 3600, 4}}},
      {"zero-length window, rising times", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}},
      {"zero-length window, one instant", {{5, 0, 1}, {5, 0, 2}, {5, 0, 3}}},
      // An earlier time queued behind later ones leaves only once they have.
      {"late arrival stays behind", {{100, 60, 1}, {50, 60, 2}, {155, 60, 3}, {161, 60, 2}}},
      {"window longer than time itself", {{0, std::numeric_limits<std::uint64_t>::max(), 1}, {1, std::numeric_limits<std::uint64_t>::max(), 2}}},
  };
  for (const auto& c : cases) {
    zc::RateState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      EXPECT_EQ(state.tick(zc::WindowKey{"rule", "key"}, t(s.at), s.window), s.count) << c.name << " step " << i;
    }
  }
}

TEST(RepoPolicyRate, KeysKeepSeparateWindows) {
  zc::RateState state;
  EXPECT_EQ(state.tick({"r", "did:a"}, t(0), 60), 1u);
  EXPECT_EQ(state.tick({"r", "did:b"}, t(1), 60), 1u);
  EXPECT_EQ(state.tick({"other", "did:a"}, t(2), 60), 1u);
  EXPECT_EQ(state.tick({"r", "did:a"}, t(3), 60), 2u);
  // The split between rule id and scope key is part of the key.
  EXPECT_EQ(state.tick({"ab", "c"}, t(4), 60), 1u);
  EXPECT_EQ(state.tick({"a", "bc"}, t(5), 60), 1u);
  EXPECT_EQ(state.window_count(), 5u);
  // Emptied windows are kept.
  EXPECT_EQ(state.tick({"r", "did:b"}, t(1000), 60), 1u);
  EXPECT_EQ(state.window_count(), 5u);
}
