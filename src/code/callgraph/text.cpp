#include "code/callgraph/text_util.hpp"

#include <unicode/uchar.h>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::callgraph::detail {

CodePoint decode_utf8(std::string_view text, std::size_t at) {
  const std::size_t length = zelk::json::utf8_sequence_length(text.substr(at));
  if (length == 0) return {};
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte keeps 7, 5, 4 or 3 payload bits for 1 to 4 bytes.
  char32_t value = length == 1 ? lead : (lead & (0x7Fu >> length));
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  return {value, length};
}

bool is_unicode_alnum(char32_t c) {
  if (c == kInvalid) return false;
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && zelk::text::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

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
  return text.substr(0, text.find(sep));
}

std::string_view last_piece(std::string_view text, std::string_view sep) {
  const std::size_t at = text.rfind(sep);
  return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    if (cp.value != kInvalid && zelk::text::is_unicode_space(cp.value)) {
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
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace zelk::callgraph::detail
