#pragma once
// What the parser needs from its neighbours: the project's ecosystem and the
// symbol locator of the language-server client.

#include <optional>
#include <string>
#include <string_view>

namespace zelk::parser {

enum class Ecosystem { python, node, rust, none };

// Looks at the current working directory: Python, Node or Rust project files,
// else the first directory entry with a telling extension; never fails.
Ecosystem detect_ecosystem();

struct LspClient {
  // Absent for Ecosystem::none; a fixed locator for the two known library
  // prefixes; otherwise "file://" + working directory + "/" + file name.
  static std::optional<std::string> resolve_symbol(Ecosystem ecosystem, std::string_view symbol,
                                                   std::string_view file_name);
};

}  // namespace zelk::parser
