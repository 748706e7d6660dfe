/*
 * Decodes UTF-8 and offers string helpers for splitting, trimming, replacing and ASCII case. trim,
 * trim_start and split_whitespace walk the text by code point, taking each value from decode_utf8
 * and moving on by its length. split, first_piece, last_piece and replace_all search for raw bytes
 * instead. Functions that return a string_view copy nothing, so the text must outlive their
 * results.
 */
#include "callgraph/text_util.hpp"

#include <unicode/uchar.h>

namespace zelk::callgraph::detail {

// `at` must lie inside the text, as the lead byte is read unchecked. A bad sequence gives the
// default CodePoint, whose length must not be zero, because the walking loops below advance by it.
CodePoint decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    // The smallest value that needs this length: C0 80 would decode to 0, below 0x80, and is
    // refused.
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {};
  }
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 * 64 + 41 = 233, which is
    // U+00E9.
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past the last plane are not text.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

// No-break spaces count, but the zero-width space U+200B does not.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_unicode_alnum(char32_t c) {
  if (c == kInvalid) return false;
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto type = u_charType(cp);
  // Numbers other than decimal digits count too, such as ½.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Unlike is_unicode_space, this leaves out the vertical tab.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    if (!is_unicode_space(cp.value)) {
      if (begin == text.size()) begin = at;
      // Moved past each non-space, so it ends up after the last one: "  a b " gives begin 2 and
      // end 5.
      end = at + cp.length;
    }
    at += cp.length;
  }
  // True for empty text and for text of spaces alone, where neither bound was moved.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string_view trim_start(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    if (!is_unicode_space(cp.value)) return text.substr(at);
    at += cp.length;
  }
  return text.substr(text.size());
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes the length, so unequal sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty text gives one empty piece. `sep`
// must not be empty, or the search would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(sep, from);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

std::string_view first_piece(std::string_view text, std::string_view sep) {
  // Without a separator find gives npos, and the whole text is returned.
  return text.substr(0, text.find(sep));
}

std::string_view last_piece(std::string_view text, std::string_view sep) {
  const std::size_t at = text.rfind(sep);
  return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

// Unlike split, runs of spaces give no empty words; `word_start` is npos between words.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    if (is_unicode_space(cp.value)) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += cp.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // Goes on after the match, so inserted text is not searched again: replacing "aa" by "a" in
    // "aaaa" gives "aa". `from` must not be empty.
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace zelk::callgraph::detail
