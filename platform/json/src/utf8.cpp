#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::json {

// The stepping itself is zelk::text's; these are the forms the JSON reader
// and writers (and their callers) ask for.
std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const zelk::text::Utf8Char c = zelk::text::utf8_at(text, 0);
  return c.valid ? c.length : 0;
}

bool is_valid_utf8(std::string_view text) { return zelk::text::is_utf8(text); }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const zelk::text::Utf8Char c = zelk::text::utf8_at(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace zelk::json
