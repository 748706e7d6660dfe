#pragma once
// Fixtures of the gate and intent-block tests: the shared temporary directories,
// scoped environment variables and working directory, files and git repositories.

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::gate_test {

namespace stdfs = std::filesystem;

using zelk_test::git_init;
using zelk_test::read_text;
using zelk_test::run;
using zelk_test::ScopedCwd;
using zelk_test::ScopedEnv;
using zelk_test::write_text;

class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-gate") {}
};

}  // namespace zelk::gate_test
