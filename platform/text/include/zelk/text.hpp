#pragma once
// Text helpers over UTF-8: stepping through characters, Unicode-aware
// lower-casing and trimming (and their ASCII-only forms for the places where a
// format fixes ASCII rules), joining, and the file extensions of source code.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// One step through UTF-8 text: the character at a position.
struct Utf8Char {
  char32_t value = 0;      // U+FFFD when not valid
  std::size_t length = 0;  // 1 to 4 bytes; 1 for a byte that starts no well-formed sequence
  bool valid = false;
};
// The character at `at` (< text.size()): a well-formed sequence (RFC 3629: no
// overlong forms, no encoded surrogates, nothing above U+10FFFF), or one byte
// that starts none, which counts as one character of its own.
Utf8Char utf8_at(std::string_view text, std::size_t at);
// The position after the character at `at`.
inline std::size_t utf8_next(std::string_view text, std::size_t at) { return at + utf8_at(text, at).length; }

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

// The items with the separator between them.
std::string join(std::span<const std::string> items, std::string_view separator);
inline std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return join(std::span<const std::string>(items), separator);
}

// The lines of a text: split at each line feed, a carriage return before it
// dropped; a final line feed ends the last line (no empty line after it). A
// last line without a line feed loses a carriage return at its end too,
// unless `last_cr` keeps it (for readers that drop only the "\r" of a "\r\n").
enum class LastLineCr { dropped, kept };
std::vector<std::string_view> split_lines(std::string_view text, LastLineCr last_cr = LastLineCr::dropped);

// The file extensions, lower case and without the dot, of the languages whose
// source the system parses: py rs ts tsx js jsx go java cs rb cc cpp cxx hpp c
// h php swift kt kts.
std::span<const std::string_view> source_extensions();
// Is it one of them? Compared exactly: the caller lower-cases first where a
// path's case does not matter.
bool is_source_extension(std::string_view extension);
// The language a source extension is parsed as ("Python", "C++", "TSX", ...),
// empty for any other extension.
std::string_view source_language(std::string_view extension);

// Full Unicode lower-casing of well-formed UTF-8; text that is not valid
// UTF-8 keeps every byte and has only its ASCII letters lowered.
std::string to_lower_keeping_bytes(std::string_view text);

// The length of the character at `i` (utf8_at's length), 0 at the end, so a
// walk over any text always advances.
std::size_t char_len(std::string_view text, std::size_t i);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);

// The greatest position at or below `at` that holds no UTF-8 continuation
// byte (10xxxxxx), or 0; the text's size when `at` is past its end. A byte
// prefix cut there never ends inside a sequence.
std::size_t floor_char_boundary(std::string_view text, std::size_t at);

// The text in double quotes with `"`, `\`, line feed, carriage return, tab
// and NUL escaped by backslash and other control bytes as `\u{..}`, the
// debug form error messages and entity names are shown in.
std::string debug_quoted(std::string_view text);

// Outside text as it may be shown on a terminal: every control character
// (C0 and DEL; the line end too unless kept) becomes U+FFFD, so the text
// cannot move the cursor or rewrite a line.
std::string controls_replaced(std::string_view text, bool keep_line_ends = false);

// At most `max` characters: a longer text keeps max - 1 of them and ends in
// "…". Characters are UTF-8 sequences.
std::string shortened(std::string_view text, std::size_t max);
// The first `n` characters (UTF-8 sequences), with no mark of the cut.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace zelk::text
