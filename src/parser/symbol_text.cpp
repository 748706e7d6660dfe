#include "parser/symbol_text.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zelk::parser {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// Decodes the UTF-8 code point starting at `pos`; invalid bytes decode as themselves.
char32_t decode_at(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || pos + len > s.size()) return b;
  char32_t cp = b & (0xFF >> (len + 1));
  for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return cp;
}

// The code point that ends just before `pos`.
char32_t decode_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return decode_at(s, start);
}

// Letters, digits and '_'. Outside ASCII every code point counts as a letter
// except the blanks, punctuation and symbols of the common Unicode blocks.
bool is_identifier_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
                        (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, box drawing
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  if (c >= 0xFF1A && c <= 0xFF20) return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
  return true;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_space(line[n])) ++n;
  return n;
}

}  // namespace

bool defines_symbol(std::string_view line, std::string_view name) {
  if (line.starts_with("//") || line.starts_with("#") || line.starts_with("*")) return false;
  static constexpr std::array<std::string_view, 9> keywords = {"fn",     "function", "def",   "class", "struct",
                                                                 "impl",   "enum",     "const", "let"};
  for (std::string_view kw : keywords) {
    std::string pattern(kw);
    pattern.push_back(' ');
    pattern.append(name);
    for (std::size_t pos = line.find(pattern); pos != std::string_view::npos; pos = line.find(pattern, pos + 1)) {
      bool before_ok = pos == 0 || !is_identifier_char(decode_before(line, pos));
      std::size_t after = pos + pattern.size();
      bool after_ok = after >= line.size() || !is_identifier_char(decode_at(line, after));
      if (before_ok && after_ok) return true;
    }
  }
  return false;
}

std::optional<std::string> extract_function_body(std::string_view text, std::string_view name) {
  std::vector<std::string_view> lines = split_lines(text);
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (defines_symbol(trim(lines[i]), name)) {
      first = i;
      break;
    }
  }
  if (first == lines.size()) return std::nullopt;

  // The lines of the indentation rule: the defining line and every later line
  // that is blank or indented deeper.
  const std::size_t own_indent = indentation(lines[first]);
  std::size_t indent_end = first + 1;
  while (indent_end < lines.size() &&
         (trim(lines[indent_end]).empty() || indentation(lines[indent_end]) > own_indent))
    ++indent_end;

  // A definition line ending in ':' opens an indented block: its braces can
  // only lie within that block, so the brace walk does not reach into the
  // definitions after it.
  const bool indented_block = trim(lines[first]).ends_with(':');
  const std::size_t brace_end = indented_block ? indent_end : lines.size();

  std::string joined;
  for (std::size_t i = first; i < brace_end; ++i) {
    if (i > first) joined.push_back('\n');
    joined.append(lines[i]);
  }
  long depth = 0;
  bool seen = false;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '{') {
      ++depth;
      seen = true;
    } else if (joined[i] == '}') {
      if (seen && depth == 1) return joined.substr(0, i + 1);
      --depth;
    }
  }

  std::string body;
  for (std::size_t i = first; i < indent_end; ++i) {
    if (i > first) body.push_back('\n');
    body.append(lines[i]);
  }
  return body;
}

}  // namespace zelk::parser
