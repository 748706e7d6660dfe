#pragma once
// Text helpers over UTF-8 that several modules borrow: lower-casing that
// keeps malformed bytes, the step to the next character, and joining.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// Full Unicode lower-casing of well-formed UTF-8; text that is not valid
// UTF-8 keeps every byte and has only its ASCII letters lowered.
std::string to_lower_keeping_bytes(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `i`, or 1 for
// a stray byte (so a walk over any text always advances); 0 at the end.
std::size_t char_len(std::string_view text, std::size_t i);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);

// The items with the separator between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace zelk::text
