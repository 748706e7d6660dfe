#pragma once
// A table of intent logs for the tests that compare a reader of the log with
// the plain reading of every row: rows as the writers leave them and as a
// hand can make them (slashes written "\/", \u escapes, text beyond ASCII,
// timestamps nested, repeated, fractional or out of order), blank and broken
// lines, a torn last line, a line past the readers' cap, logs larger than a
// block of the readers.

#include <cstdint>
#include <string>
#include <vector>

namespace zelk_test {

struct IntentLogCase {
  std::string name;
  std::string text;
};

// The logs, their rows stamped up to `now`.
std::vector<IntentLogCase> intent_log_cases(std::uint64_t now);

}  // namespace zelk_test
