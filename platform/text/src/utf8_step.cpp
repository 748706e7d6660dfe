#include "zelk/text.hpp"

namespace zelk::text {

std::size_t char_len(std::string_view text, std::size_t i) {
  return i >= text.size() ? 0 : utf8_at(text, i).length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_at(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

}  // namespace zelk::text
