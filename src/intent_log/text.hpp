#pragma once
// Small text rules shared by the intent-log modules: Unicode white-space
// trimming, ASCII case folding and UTF-8 checks.

#include <string>
#include <string_view>

namespace zelk::intent_log {

// Trims Unicode White_Space at both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
// Lower-cases A to Z only.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view text);
// Bytes that start no well-formed sequence become U+FFFD (the platform rule).
std::string utf8_lossy(std::string_view bytes);

}  // namespace zelk::intent_log
