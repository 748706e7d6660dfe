/*
 * Steps through UTF-8 one character at a time and builds trimming, cutting, case mapping and line
 * splitting around that step, beside a fixed table of source extensions. utf8_at is the decoder
 * that decode and utf8_next rest on, and it returns a length of at least 1, so the loops that
 * advance by it also end on malformed input. The trims and split_lines return views into the
 * caller's buffer, which must outlive them. ICU supplies the Unicode properties and lower-casing;
 * the trims and to_lower settle ASCII without it.
 */
#include "zelk/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "ascii_run.hpp"

namespace zelk::text {
namespace {

bool is_ascii(std::string_view text) { return detail::ascii_run_end(text, 0) == text.size(); }

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decodes the code point at `at` and steps past it; an invalid byte yields U+FFFD.
char32_t decode(std::string_view text, std::size_t& at) {
  const Utf8Char c = utf8_at(text, at);
  at += c.length;
  return c.value;
}

}  // namespace

Utf8Char utf8_at(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + at;
  // An `at` past the end would wrap this difference, and at the end s[0] would read outside the
  // view, so callers check the position first.
  const std::size_t avail = text.size() - at;
  const unsigned char b0 = s[0];
  // One byte even when several belong to a broken sequence: in E2 82 7A the first two bytes are
  // stepped over singly and 'z' is still found.
  const Utf8Char invalid{0xFFFD, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  auto cont = [&](std::size_t k) { return k < avail && (s[k] & 0xC0) == 0x80; };
  // The second byte's range depends on the first (RFC 3629, section 4).
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t length;
  char32_t value;
  // C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so they all
  // reach the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    // Below A0 the value would be under U+0800, which has a two-byte form.
    if (b0 == 0xE0) lo = 0xA0;
    // Above 9F the value would fall in the surrogates, U+D800 to U+DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  // The loop below tests only for the general continuation range, so the narrower bounds have to
  // be applied here.
  if (avail < 2 || s[1] < lo || s[1] > hi) return invalid;
  for (std::size_t k = 1; k < length; ++k) {
    if (!cont(k)) return invalid;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    value = (value << 6) | (s[k] & 0x3F);
  }
  return {value, length, true};
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Goes by the index, not by whether `out` is empty, so an empty first item still gets its
    // separator.
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text, LastLineCr last_cr) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // At most one carriage return goes: "a\r\r\n" yields "a\r".
    if (line.ends_with('\r') && (nl != std::string_view::npos || last_cr == LastLineCr::dropped)) line.remove_suffix(1);
    out.push_back(line);
    // Must leave before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

namespace {

// The one list of source extensions, each with the language it is parsed as.
struct SourceExtension {
  std::string_view extension;
  std::string_view language;
};
// An extension should appear once, since lookup stops at the first match, and its language must
// not be empty, since is_source_extension takes empty to mean unknown.
constexpr SourceExtension kSourceExtensions[] = {
    {"py", "Python"},  {"rs", "Rust"},       {"ts", "TypeScript"}, {"tsx", "TSX"},  {"js", "JavaScript"},
    {"jsx", "JavaScript"}, {"go", "Go"},     {"java", "Java"},     {"cs", "C#"},    {"rb", "Ruby"},
    {"cc", "C++"},     {"cpp", "C++"},       {"cxx", "C++"},       {"hpp", "C++"},  {"c", "C"},
    {"h", "C"},        {"php", "PHP"},       {"swift", "Swift"},   {"kt", "Kotlin"}, {"kts", "Kotlin"},
};

}  // namespace

std::span<const std::string_view> source_extensions() {
  // Static, because the returned span points into this array and has to stay valid after the call.
  static const auto kExtensions = [] {
    std::array<std::string_view, std::size(kSourceExtensions)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kSourceExtensions[i].extension;
    return out;
  }();
  return kExtensions;
}

bool is_source_extension(std::string_view extension) { return !source_language(extension).empty(); }

std::string_view source_language(std::string_view extension) {
  for (const SourceExtension& known : kSourceExtensions) {
    if (known.extension == extension) return known.language;
  }
  return {};
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of a multi-byte sequence are all 80 or above, so this cannot damage one.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  if (is_ascii(utf8)) return to_lower_ascii(utf8);
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // Maps the string as a whole, since a result can depend on its neighbours (a final sigma) or
  // grow (one code point becoming two).
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t start = at;
    // An ASCII byte is a character of its own, and white space exactly when
    // is_ascii_space says so: no property lookup for it.
    if (static_cast<unsigned char>(utf8[at]) < 0x80) {
      if (!is_ascii_space(utf8[at])) return utf8.substr(start);
      ++at;
      continue;
    }
    const char32_t cp = decode(utf8, at);
    // A lone invalid byte decodes to U+FFFD, which is not space: content.
    if (!is_unicode_space(cp)) return utf8.substr(start);
  }
  // All space: the result is an empty view at the end of the text.
  return utf8.substr(utf8.size());
}

std::string_view trim_end(std::string_view utf8) {
  // From the back over ASCII bytes, which never belong to a longer sequence:
  // most texts end in one that is not space, and need no walk from the front.
  while (!utf8.empty() && static_cast<unsigned char>(utf8.back()) < 0x80) {
    if (!is_ascii_space(utf8.back())) return utf8;
    utf8.remove_suffix(1);
  }
  // The end of the last content character so far. The walk goes forward because malformed bytes
  // are divided into characters from the front. For "x" and a no-break space, `end` becomes 1
  // after the "x" and stays there while `at` moves to 3.
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t cp = decode(utf8, at);
    if (!is_unicode_space(cp)) end = at;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::string_view trim_ascii(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string_view trim_end_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string controls_replaced(std::string_view text, bool keep_line_ends) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Works on bytes: those from 80 up pass through, which keeps multi-byte characters whole.
    if ((u < 0x20 && !(keep_line_ends && c == '\n')) || u == 0x7f)
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

std::string shortened(std::string_view text, std::size_t max) {
  std::size_t count = 0;
  std::size_t cut = 0;  // where the (max - 1)-th character ends
  for (std::size_t at = 0; at < text.size(); at = utf8_next(text, at)) {
    ++count;
    // The cut is noted when character `max` begins but used only if another follows, so a text of
    // exactly `max` characters stays whole. "abcdef" with 3 sets the cut to 2 at "c", and "d"
    // triggers "ab…".
    if (count == max) cut = at;
    if (count > max) return std::string(text.substr(0, cut)) + "…";
  }
  return std::string(text);
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) at = utf8_next(text, at);
  return std::string(text.substr(0, at));
}

}  // namespace zelk::text
