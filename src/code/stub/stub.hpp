#pragma once
// Stubs for a contractor's copy of a code base: every function or class that
// the directory's `rbac.json` names in `restricted_nodes` has its definition,
// in the directory's own source files (rs, py, ts and js; not those of
// subdirectories), replaced by a stub that keeps the name and drops the
// logic. A missing policy is created as a restrictive default.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::stub {

// The language of a path by its ending: "rs", "py", "ts" (.ts .tsx .mts
// .cts) or "js" (.js .jsx .mjs .cjs).
std::optional<std::string> language_of(std::string_view path);
// The stub of a definition named `identifier`.
std::string stub_for(std::string_view language, std::string_view identifier);
// Every non-overlapping occurrence of `from`, left to right, replaced.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to);

struct Outcome {
  std::string out;  // the progress lines, each ending with a line feed
  int status = 0;   // 1 when the policy could not be used or a rewrite failed
};

// Works on `dir`. Rewrites go through a temporary file renamed into place,
// keeping the file's mode; links are never read or written through.
Outcome generate_stubs(const std::filesystem::path& dir, bool colour);

}  // namespace zelk::stub
