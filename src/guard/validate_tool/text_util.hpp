#pragma once
// Small text routines shared by the gate's sources: stepping through UTF-8
// characters, the ASCII white space that splits words, and joining.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"

namespace zelk::validate_tool::text {

// The step to the next character: a well-formed UTF-8 sequence, or one stray
// byte counted as one character.
inline std::size_t char_len(std::string_view s, std::size_t i) {
  const std::size_t len = zelk::json::utf8_sequence_length(s.substr(i));
  return len == 0 ? 1 : len;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace zelk::validate_tool::text
