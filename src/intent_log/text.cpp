/*
 * Supplies the byte-level text rules: trimming, ASCII case folding and UTF-8 checks. Trimming
 * decodes characters strictly and stops at the first one that is malformed or not white space. The
 * trimmed results are views into the caller's text, so that text must outlive them. The UTF-8
 * check and the lossy conversion are handed to the json module.
 */
#include "intent_log/text.hpp"

#include <cstdint>

#include "zelk/json.hpp"

namespace zelk::intent_log {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
  // The caller must ensure i is within the text. For the bytes E2 80 83 the value goes 0x2, 0x80,
  // 0x2003 and the length is 3.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 80, for instance,
  // decodes to 0, below the minimum 0x80 for two bytes. Since cp may already be written when 0 is
  // returned, callers must look at the length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range from 0x2000 to 0x200A holds the fixed-width spaces; the zero-width space 0x200B
      // is just outside it and is not White_Space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the white-space character that ends at text[end), 0 when none.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto b = static_cast<unsigned char>(text[start]);
    if (len > 1 && (b & 0xC0) == 0x80) continue;  // still inside the sequence
    char32_t cp = 0;
    if (decode(text, start, cp) != len) return 0;
    return is_white_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode(text, i, cp);
    // The length test also guarantees progress, as a length of 0 would leave i where it is
    // forever.
    if (len == 0 || !is_white_space(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// True for empty text as well. Text made up of white space alone is already used up by trim_start.
bool is_blank(std::string_view text) { return trim(text).empty(); }

// Bytes outside A to Z, including those of multi-byte characters, are kept, so the length never
// changes and valid UTF-8 stays valid.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares without building lowered copies; "É" and "é" remain different.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return json::is_valid_utf8(text); }

std::string utf8_lossy(std::string_view bytes) { return json::utf8_lossy(bytes); }

}  // namespace zelk::intent_log
