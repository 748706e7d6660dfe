#pragma once
// Temporary repositories and the clock for the loop library's tests;
// directories and files come from the shared test support.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "zelk_loop/clock.hpp"
#include "zelk_test/support.hpp"

namespace zelk_loop::testing {

namespace stdfs = std::filesystem;

// A fresh directory that stands for a repository root, removed afterwards.
class TempRepo {
 public:
  const stdfs::path& root() const { return dir_.path(); }

 private:
  zelk_test::TempDir dir_{"zelk-loop"};
};

// The instant the tests' clocks start at: 2023-11-14T22:13:20Z.
inline constexpr std::int64_t kNow = 1'700'000'000;

// A clock that stands still at a whole second until the test moves it. Every
// copy of `clock()` reads the same time; a child forked later reads it as it
// stood at the fork.
class TestClock {
 public:
  explicit TestClock(std::int64_t seconds = kNow) : now_(std::make_shared<std::atomic<std::int64_t>>(seconds)) {}
  Clock clock() const {
    return [now = now_] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); };
  }
  std::int64_t now() const { return now_->load(); }
  void set(std::int64_t seconds) { now_->store(seconds); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

// A clock that always reads `seconds`.
inline Clock fixed_clock(std::int64_t seconds = kNow) { return TestClock(seconds).clock(); }

}  // namespace zelk_loop::testing
