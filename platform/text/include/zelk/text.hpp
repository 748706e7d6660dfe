#pragma once
// Text helpers over UTF-8: Unicode-aware lower-casing and trimming, and their
// ASCII-only forms for the places where a format fixes ASCII rules.

#include <string>
#include <string_view>

namespace zelk::text {

// Full Unicode lower-case mapping, independent of the user's locale (ICU root
// locale). ASCII text takes a fast path. Bytes that are not valid UTF-8 become U+FFFD.
std::string to_lower(std::string_view utf8);
// Lower-cases the ASCII letters A-Z only; every other byte stays as it is.
std::string to_lower_ascii(std::string_view text);

// Is the code point Unicode White_Space?
bool is_unicode_space(char32_t cp);
// Is the code point alphabetic (Unicode Alphabetic) or numeric (general
// category Nd, Nl or No)?
bool is_alphanumeric(char32_t cp);
// Strips Unicode White_Space from both ends (or the start, or the end).
// Invalid UTF-8 bytes count as content, never as space.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Strips ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string_view trim_ascii(std::string_view text);
// Strips the same ASCII white space from the end only.
std::string_view trim_end_ascii(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace zelk::text
