#pragma once
// Output compared with a file under tests/e2e/snapshots; with ZELK_UPDATE_SNAPSHOTS set the file
// is written instead.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_e2e {

inline std::string snapshot_path(const std::string& name) {
  return std::string(ZELK_E2E_DIR) + "/snapshots/" + name;
}

inline void expect_snapshot(const std::string& name, const std::string& actual) {
  if (std::getenv("ZELK_UPDATE_SNAPSHOTS")) {
    zelk_test::write_file(snapshot_path(name), actual);
    return;
  }
  EXPECT_EQ(actual, zelk_test::read_text(snapshot_path(name))) << "snapshot " << name;
}

}  // namespace zelk_e2e
