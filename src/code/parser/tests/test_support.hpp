#pragma once
// Test fixtures of the parser tests, from the shared support: a temporary
// directory, files and a temporary HOME.

#include "zelk_test/support.hpp"

namespace zelk::parser::testing {

namespace stdfs = std::filesystem;

using zelk_test::read_text;
using zelk_test::ScopedHome;
using zelk_test::write_file;

class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-parser-test") {}
};

}  // namespace zelk::parser::testing
