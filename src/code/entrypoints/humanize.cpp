/*
 * Turns an identifier or route into a title-cased phrase. The text is cut at separators, each part
 * is cut again at case changes, filler words are dropped and the rest are joined with single
 * spaces. ASCII input is handled byte by byte, while other input is first decoded into code points
 * whose case ICU decides. Both paths share the filler list but hold their own separator, splitting
 * and casing rules, so a change to one must be made in the other.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "code/entrypoints/entrypoints.hpp"
#include "zelk/text.hpp"

namespace zelk::entrypoints {

namespace {

// Colons and braces do not separate, so "Foo::bar" stays one word and "/users/{id}/posts" keeps
// "{id}".
bool is_separator(char32_t c) {
  return c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_' || text::is_unicode_space(c);
}
bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The original bytes are kept beside the code point so that words can be rebuilt without encoding
// again. They view the caller's text and must not outlive it.
struct Ch {
  char32_t cp;
  std::string_view bytes;
};

std::vector<Ch> chars_of(std::string_view s) {
  std::vector<Ch> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = text::utf8_at(s, i);
    out.push_back({c.value, s.substr(i, c.length)});
    i += c.length;
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a word, ASCII letters compared without case, is one of the words a
// name carries that say nothing of what it does.
bool is_filler(std::string_view word) {
  // Entries must be lower case, because only the word is folded before comparing. Whole words are
  // compared: "V2" is dropped, "v10" stays.
  static constexpr std::array<std::string_view, 9> kFiller = {"cmd", "api", "command", "handler", "v1",
                                                             "v2",  "v3",  "fn",      "rs"};
  for (auto f : kFiller) {
    if (f.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < f.size() && same; ++i) same = ascii_lower(word[i]) == f[i];
    if (same) return true;
  }
  return false;
}

// Words of two or more ASCII capitals stay as they are ("ID"); a digit ends that exemption, so
// "JSON5" becomes "Json5". A first character outside ASCII is never raised.
std::string title_case_word(std::string_view word) {
  if (word.size() != 1 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::string(word);
  const auto first = text::utf8_at(word, 0);
  std::string out(word.substr(0, first.length));
  if (out.size() == 1 && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  out += text::to_lower(word.substr(first.length));
  return out;
}

// humanize of a name of ASCII characters alone, which nearly every name is:
// the same words by byte, without decoding the text or asking the Unicode
// tables. In ASCII the separators are those above and the White_Space
// controls (tab to carriage return), lowercase is a-z, uppercase A-Z, and
// lowering changes A-Z alone.
std::string humanize_ascii(std::string_view input) {
  const auto separator = [](char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_' || (c >= '\t' && c <= '\r');
  };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  const auto emit = [&](std::string_view word) {
    // Fillers leave before the space is added, so they cause no double or leading space.
    if (word.empty() || is_filler(word)) return;
    if (!out.empty()) out += ' ';
    if (word.size() != 1 && std::all_of(word.begin(), word.end(), upper)) {
      out += word;
      return;
    }
    out += lower(word[0]) ? static_cast<char>(word[0] - 'a' + 'A') : word[0];
    for (std::size_t k = 1; k < word.size(); ++k) out += ascii_lower(word[k]);
  };
  std::size_t i = 0;
  while (i < input.size()) {
    if (separator(input[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < input.size() && !separator(input[end])) ++end;
    // One part [i, end): split at case changes.
    std::size_t word = i;
    // In "XMLHttpRequest" the "H" at 3 follows a capital and precedes "t", which emits "XML"; the
    // "R" at 7 follows "p", which emits "Http". In "getUserID" the "D" has no next character in
    // its part, so "ID" stays whole.
    for (std::size_t k = i + 1; k < end; ++k) {
      const char prev = input[k - 1], c = input[k];
      const bool lower_to_upper = (lower(prev) || digit(prev)) && upper(c);
      const bool acronym_end = upper(prev) && upper(c) && k + 1 < end && lower(input[k + 1]);
      if (lower_to_upper || acronym_end) {
        emit(input.substr(word, k - word));
        word = k;
      }
    }
    emit(input.substr(word, end - word));
    i = end;
  }
  return out;
}

}  // namespace

std::string humanize(std::string_view input) {
  // Without the cast, a signed char would make bytes from 0x80 up negative and let them pass as
  // ASCII.
  if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return humanize_ascii(input);
  const std::vector<Ch> chars = chars_of(input);
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (is_separator(chars[i].cp)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < chars.size() && !is_separator(chars[end].cp)) ++end;
    // One part [i, end): split at case changes.
    std::string current;
    for (std::size_t k = i; k < end; ++k) {
      const char32_t c = chars[k].cp;
      if (k > i) {
        const char32_t prev = chars[k - 1].cp;
        const bool lower_to_upper = (is_lower(prev) || is_ascii_digit(prev)) && is_upper(c);
        const bool acronym_end = is_upper(prev) && is_upper(c) && k + 1 < end && is_lower(chars[k + 1].cp);
        if (lower_to_upper || acronym_end) {
          words.push_back(std::move(current));
          // A moved-from string has an unspecified value, so it is emptied before the next word is
          // gathered.
          current.clear();
        }
      }
      current += chars[k].bytes;
    }
    if (!current.empty()) words.push_back(std::move(current));
    i = end;
  }
  std::string out;
  for (const auto& w : words) {
    if (w.empty() || is_filler(w)) continue;
    if (!out.empty()) out += ' ';
    out += title_case_word(w);
  }
  return out;
}

}  // namespace zelk::entrypoints
