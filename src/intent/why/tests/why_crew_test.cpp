// The crew of threads that checks a large note in pieces.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/crew.hpp"

namespace zelk::why {
namespace {

using namespace std::chrono_literals;

TEST(WhyCrew, EveryCallRunsOnceAndAThrowOnAnyThreadReachesTheCallerOnceAllHaveReturned) {
  std::atomic<int> warmed{0};
  Crew crew(3, [&] { ++warmed; });
  std::vector<std::atomic<int>> calls(64);
  crew.run(calls.size(), [&](std::size_t k) { ++calls[k]; }, /*last=*/false);
  for (const auto& c : calls) EXPECT_EQ(c.load(), 1);

  // Whichever thread takes the failing call, the run waits for the slow ones
  // still under way before it throws: none of them may outlive the caller's frame.
  for (std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{15}}) {
    std::atomic<int> finished{0};
    EXPECT_THROW(crew.run(
                     16,
                     [&](std::size_t k) {
                       if (k == failing) throw std::runtime_error("no memory for the part");
                       std::this_thread::sleep_for(2ms);
                       ++finished;
                     },
                     /*last=*/false),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 15);
  }
  crew.run(4, [](std::size_t) {});
  EXPECT_GE(warmed.load(), 1);
  EXPECT_LE(warmed.load(), 3);
}

TEST(WhyCrew, WhatIsPostedIsDoneBeforeTheCrewIsLetGo) {
  std::atomic<int> done{0};
  {
    Crew crew(2);
    crew.run(2, [](std::size_t) {}, /*last=*/false);
    for (int i = 0; i < 4; ++i) {
      crew.post([&] {
        std::this_thread::sleep_for(5ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 4);

  // Without threads, or once let go, a post runs in place.
  Crew alone(0);
  alone.post([&] { ++done; });
  EXPECT_EQ(done.load(), 5);
  Crew ended(2);
  ended.run(1, [](std::size_t) {});
  ended.post([&] { ++done; });
  EXPECT_EQ(done.load(), 6);
}

}  // namespace
}  // namespace zelk::why
