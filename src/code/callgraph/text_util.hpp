#pragma once
// Text helpers private to the call graph: code-point decoding and splitting
// over UTF-8, and the character class of identifier characters. Trimming and
// ASCII case handling come from zelk::text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/text.hpp"

namespace zelk::callgraph::detail {

// One code point decoded from UTF-8; invalid bytes decode as kInvalid with
// length 1, so every byte of the input is visited exactly once.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;
struct CodePoint {
  char32_t value = kInvalid;
  std::size_t length = 1;
};
CodePoint decode_utf8(std::string_view text, std::size_t at);

// Unicode letters and numbers: the Alphabetic property or a numeric category.
bool is_unicode_alnum(char32_t c);
// Space, tab, line feed, form feed, carriage return.
bool is_ascii_space(char c);

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Every piece between occurrences of `sep`, empty pieces included; a text
// without `sep` is one piece.
std::vector<std::string_view> split(std::string_view text, std::string_view sep);
// The part before the first occurrence of `sep` (all of it when absent).
std::string_view first_piece(std::string_view text, std::string_view sep);
// The part after the last occurrence of `sep` (all of it when absent).
std::string_view last_piece(std::string_view text, std::string_view sep);
// The words of a text separated by runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The halves of path_module_match, so a caller that weighs many pairs can
// keep each file's segments and each module's pieces once: the segments of a
// file path with the extension of the last one dropped; the pieces of a
// module path that count; how many trailing pieces appear as consecutive
// segments (0 when either list is empty).
std::vector<std::string> match_segments(std::string_view file_path);
std::vector<std::string_view> module_pieces(std::string_view module);
template <class Segments, class Pieces>
std::size_t tail_match(const Segments& segments, const Pieces& pieces) {
  if (segments.empty() || pieces.empty()) return 0;
  // The longest tail of the module path that occurs as consecutive segments.
  for (std::size_t k = std::min(pieces.size(), segments.size()); k >= 1; --k) {
    const std::size_t tail = pieces.size() - k;
    for (std::size_t start = 0; start + k <= segments.size(); ++start) {
      bool all = true;
      for (std::size_t i = 0; i < k && all; ++i) all = zelk::text::equals_ascii_ci(segments[start + i], pieces[tail + i]);
      if (all) return k;
    }
  }
  return 0;
}

}  // namespace zelk::callgraph::detail
