#pragma once
// Fixtures of the intent-log module tests: the shared temporary directories,
// environment and working-directory overrides, and small git repositories.

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::intent_test {

namespace stdfs = std::filesystem;

using zelk_test::git;
using zelk_test::init_repo_with_commit;
using zelk_test::read_text;
using zelk_test::ScopedCwd;
using zelk_test::ScopedEnv;
using zelk_test::write_text;

// Temporary directories of these tests carry the module's name.
class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-intent") {}
};

}  // namespace zelk::intent_test
