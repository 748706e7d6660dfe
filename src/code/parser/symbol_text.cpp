#include "code/parser/symbol_text.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "zelk/text.hpp"

namespace zelk::parser {

namespace {

using zelk::text::trim_ascii;

// The code point that ends just before `pos`: the well-formed sequence of 1
// to 4 bytes that ends there, or U+FFFD, which is no identifier character.
char32_t decode_before(std::string_view s, std::size_t pos) {
  for (std::size_t len = 1; len <= 4 && len <= pos; ++len) {
    const zelk::text::Utf8Char c = zelk::text::utf8_at(s.substr(0, pos), pos - len);
    if (c.valid && c.length == len) return c.value;
  }
  return 0xFFFD;
}

// Unicode letters (the Alphabetic property) and numbers (Nd, Nl, No), and '_'.
bool is_identifier_char(char32_t c) { return c == '_' || zelk::text::is_alphanumeric(c); }

// Bytes of white space at the start of the line.
std::size_t indentation(std::string_view line) {
  std::string_view rest = trim_ascii(line);
  return rest.empty() ? line.size() : static_cast<std::size_t>(rest.data() - line.data());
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
      bool after_ok = after >= line.size() || !is_identifier_char(zelk::text::utf8_at(line, after).value);
      if (before_ok && after_ok) return true;
    }
  }
  return false;
}

std::optional<std::string> extract_function_body(std::string_view text, std::string_view name) {
  std::vector<std::string_view> lines = zelk::text::split_lines(text, zelk::text::LastLineCr::kept);
  std::size_t first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (defines_symbol(trim_ascii(lines[i]), name)) {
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
         (trim_ascii(lines[indent_end]).empty() || indentation(lines[indent_end]) > own_indent))
    ++indent_end;

  // A definition line ending in ':' opens an indented block: its braces can
  // only lie within that block, so the brace walk does not reach into the
  // definitions after it.
  const bool indented_block = trim_ascii(lines[first]).ends_with(':');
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
