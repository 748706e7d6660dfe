#pragma once
// Text rules that find a definition by name without parsing: whether one line
// defines a name, and the text of the definition that starts there.

#include <optional>
#include <string>
#include <string_view>

namespace zelk::parser {

// `line` is already trimmed. True when it holds one of the keywords fn,
// function, def, class, struct, impl, enum, const or let, one blank and the
// name, not glued to identifier characters (Unicode letters and digits, and
// '_') on either side. Lines starting with "//", "#" or "*" define nothing.
bool defines_symbol(std::string_view line, std::string_view name);

// The text of the first definition of `name`: from its defining line to the
// brace that closes the first brace opened there, or, without braces, the
// lines indented deeper than the defining line. nullopt when no line defines
// the name.
std::optional<std::string> extract_function_body(std::string_view text, std::string_view name);

}  // namespace zelk::parser
