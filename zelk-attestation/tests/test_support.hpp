#pragma once
// The shared fixtures the attestation tests use.

#include "zelk_test/support.hpp"

namespace zelk_attestation::testing {

using zelk_test::read_text;
using zelk_test::write_file;

// A fresh directory under the system temporary directory, removed on destruction.
class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-att") {}
};

}  // namespace zelk_attestation::testing
