/*
 * Decodes, splits and rewrites UTF-8 text for the call graph. The splitting functions return views
 * into their argument, so the caller must keep that text alive, while replace_all builds a new
 * string.
 */
#include "code/callgraph/text_util.hpp"

#include "zelk/text.hpp"

namespace zelk::callgraph::detail {

CodePoint decode_utf8(std::string_view text, std::size_t at) {
  const zelk::text::Utf8Char c = zelk::text::utf8_at(text, at);
  if (!c.valid) return {};
  return {c.value, c.length};
}

bool is_unicode_alnum(char32_t c) { return c != kInvalid && zelk::text::is_alphanumeric(c); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && zelk::text::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// Expects a non-empty separator, because the search advances by its length. Splitting "a::b::" at
// "::" gives "a", "b" and a final empty piece.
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
  // Without a match find returns npos, and substr then takes the whole text.
  return text.substr(0, text.find(sep));
}

std::string_view last_piece(std::string_view text, std::string_view sep) {
  const std::size_t at = text.rfind(sep);
  // The npos test must come first: npos plus the separator's length would wrap round to a small
  // offset.
  return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = decode_utf8(text, at);
    // An invalid byte counts as part of a word, so it does not split one.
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
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" replaced by "b" becomes "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace zelk::callgraph::detail
