#pragma once
// The unexplained-write guard of the pre-commit check: staged files that no
// stated intent, logged since HEAD's commit, names; the command that states
// the missing reason; and the lines the check prints.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "guard/verify_intent/style.hpp"

namespace zelk::why_gate {

using verify_intent::Style;

// Trimmed, every leading "./" and every trailing "/" removed.
std::string normalize_path(std::string_view path);

// The covered set holds the path, or a non-empty member that the path ends
// with after a "/".
bool covered_by(const std::set<std::string>& covered, std::string_view path);

// The staged paths (normalised, input order, duplicates kept) that no row of
// the log text covers: rows logged at or after `since` with a stated reason,
// by their `file` and `writes_paths`.
std::vector<std::string> unexplained_writes(std::string_view log_text, const std::vector<std::string>& staged,
                                            std::uint64_t since);

// The `zelk log-intent` line that states a reason for the paths.
std::string fix_instruction(const std::vector<std::string>& paths);

// What the pre-commit check prints for the unexplained paths and whether the
// commit stops there (strict mode). Nothing to print for no paths.
struct Report {
  std::string text;
  bool halt = false;
};
Report unexplained_report(const std::vector<std::string>& paths, bool strict, const Style& style);

}  // namespace zelk::why_gate
