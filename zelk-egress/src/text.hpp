#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_egress::detail {

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim(std::string_view s);
// An optional single '+' and one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace zelk_egress::detail
