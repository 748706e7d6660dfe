#pragma once
// Pieces shared by the parser, the help renderer and the completion writers.

#include <string>
#include <string_view>
#include <vector>

#include "zelk/cli.hpp"

namespace zelk::cli::detail {

enum class Style { Header, Error, Usage, Literal, Placeholder, Valid, Invalid };

std::string styled(const Render& r, Style s, std::string_view text);

// First paragraph of a description without one final full stop.
std::string short_text(std::string_view description);
// True when the description has more than one paragraph.
bool has_long_text(std::string_view description);

// "<SHELL>", "[FILES]...", "--base <BASE>" as shown in usage and errors.
std::string positional_label(const Arg& a);
std::string option_label(const Arg& a);  // "--base <BASE>" or "-b" when only a short flag exists
std::string arg_label(const Arg& a);

// The commands from the root to the one at `path` (names or aliases), or an empty vector
// when a name does not resolve.
std::vector<const Command*> resolve(const Command& root, const std::vector<std::string>& path);

// "zelk ci run [OPTIONS] <NAME>" without the "Usage:" label.
std::string usage_line(const std::vector<const Command*>& chain, const Render& r);

// The rendered error text: "error: ...", the usage line and the hint.
std::string render_error(const std::vector<const Command*>& chain, std::string_view message,
                         const Render& r);

std::string help_text(const std::vector<const Command*>& chain, bool long_help, const Render& r);

// Global arguments declared on the root.
std::vector<const Arg*> globals(const Command& root);

}  // namespace zelk::cli::detail
