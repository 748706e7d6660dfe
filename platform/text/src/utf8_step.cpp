/*
 * Measures, validates and quotes text without changing its bytes: char_len and is_utf8 rely on
 * utf8_at for what is well formed, while floor_char_boundary looks only at continuation bits.
 */
#include "zelk/text.hpp"

#include <fmt/format.h>

#include "ascii_run.hpp"

namespace zelk::text {

std::size_t char_len(std::string_view text, std::size_t i) {
  return i >= text.size() ? 0 : utf8_at(text, i).length;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

bool is_utf8(std::string_view text) {
  // Only what is not ASCII is decoded.
  std::size_t i = 0;
  while ((i = detail::ascii_run_end(text, i)) < text.size()) {
    const Utf8Char c = utf8_at(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 80 up do not compare as negative and get escaped as controls.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace zelk::text
