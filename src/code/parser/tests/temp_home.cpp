// Every test of this executable runs with HOME in a fresh directory, so that
// nothing a test runs reads or creates ~/.zelk in the caller's home. Tests
// that write a configuration of their own nest a ScopedHome inside.

#include <gtest/gtest.h>

#include <memory>

#include "test_support.hpp"

namespace zelk::parser::testing {
namespace {

class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<ScopedHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<ScopedHome> home_;
};

const auto* const kTempHome = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace
}  // namespace zelk::parser::testing
