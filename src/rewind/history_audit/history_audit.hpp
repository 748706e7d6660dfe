#pragma once
// The history audit: the newest commits of the current branch that carry no
// mark of having passed through the commit hooks (made with `--no-verify`, so
// without a semantic record), listed with a verdict.

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "zelk/error.hpp"

namespace zelk::history_audit {

// At most this many commits are walked, newest first from HEAD.
inline constexpr int kWindow = 50;

struct Counts {
  std::int32_t walked = 0;
  std::int32_t unverified = 0;
};

// A message holding "[Zelk Daemon]" or "Zelk-Checkpoint:" anywhere.
bool is_sanctioned(std::string_view message);

// Prints the title, the list and the verdict on `out`. The repository is the
// one whose root or git directory is `dir` (parents are not searched); when
// there is none the refusal line is printed and the counts are empty. A
// history walk that cannot start (no commit yet) or a commit that cannot be
// read is an error; what was printed stays.
Result<Counts> run(const std::filesystem::path& dir, std::ostream& out);

}  // namespace zelk::history_audit
