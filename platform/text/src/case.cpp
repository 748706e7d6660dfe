#include "zelk/text.hpp"

namespace zelk::text {

std::string to_lower_keeping_bytes(std::string_view text) {
  // Malformed text keeps its bytes: only its ASCII letters are lowered.
  if (!is_utf8(text)) return to_lower_ascii(text);
  return to_lower(text);
}

}  // namespace zelk::text
