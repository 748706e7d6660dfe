#pragma once
// What the parser needs from its neighbours: the project's ecosystem and the
// symbol locator of the language-server client.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::parser {

enum class Ecosystem { python, node, rust, none };

// Looks at the directory: Python, Node or Rust project files, else the first
// directory entry with a telling extension; never fails.
Ecosystem detect_ecosystem(const std::filesystem::path& dir);

struct LspClient {
  // Absent for Ecosystem::none; a fixed locator for the two known library
  // prefixes; otherwise "file://" + working directory + "/" + file name.
  static std::optional<std::string> resolve_symbol(Ecosystem ecosystem, std::string_view symbol,
                                                   std::string_view file_name, std::string_view working_directory);
};

}  // namespace zelk::parser
