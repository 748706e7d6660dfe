#pragma once
// Regular expressions over PCRE2 with UTF and Unicode properties (so \b, \w
// and \s are Unicode-aware). Patterns that come from files or users run under
// a match limit and a depth limit: a pattern that would backtrack without end
// gives up instead of hanging.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::regex {

struct Options {
  bool caseless = false;
  bool dollar_endonly = false;   // `$` anchors only at the very end of the text
  bool invalid_utf_ok = true;    // invalid UTF-8 in a subject simply does not match
  bool dot_all = false;          // `.` matches a line feed too
  // Compiled to machine code only when the interpreter gives up on a subject
  // (a limit), not at once: a pattern searched once or twice is cheaper
  // interpreted. Every subject the interpreter decides has the same answer
  // either way, and one it gives up on is searched by the machine code.
  bool jit_on_demand = false;
  std::uint32_t match_limit = 1'000'000;
  std::uint32_t depth_limit = 10'000;
};

struct Match {
  // Byte offsets of each group, group 0 being the whole match; an unset group
  // has start == std::string::npos.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::size_t start() const { return groups[0].first; }
  std::size_t end() const { return groups[0].second; }
};

class Regex {
 public:
  // The error is the engine's message with the offset in the pattern:
  // "missing closing parenthesis at offset 3".
  static Result<Regex> compile(std::string_view pattern, Options options = {});
  // Whether the pattern occurs in the text; nullopt when the engine gave up
  // (a limit was reached), which callers must resolve themselves.
  std::optional<bool> search(std::string_view text) const;
  // All non-overlapping matches, leftmost first; when the engine gives up
  // (a limit was reached), the matches found before stand.
  std::vector<Match> find_all(std::string_view text) const;
  // The group number of a named group, or -1.
  int group_number(std::string_view name) const;
  const std::string& source() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The text with every character that is special in a pattern escaped, so the
// result matches the text literally.
std::string escape(std::string_view text);

}  // namespace zelk::regex
