#pragma once
// Temporary repositories and the current time for the loop library's tests;
// directories and files come from the shared test support.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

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

inline std::int64_t now_s() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zelk_loop::testing
