#pragma once
// Status glyphs for screen readers, whether a person sits at the terminal,
// and ages written as short relative phrases.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// "[words]" when accessible output is on (`accessible`, the value of
// ZELK_ACCESSIBLE, is "1" or "true"; nullopt: unset), else the glyph.
std::string a11y_label(std::string_view glyph, std::string_view words, const std::optional<std::string>& accessible);
// Standard output, then standard input, is a terminal.
bool atty_detect();
// "moments ago", "5m ago", "3h ago", "2d ago".
std::string human_age(std::uint64_t seconds);

}  // namespace zelk
