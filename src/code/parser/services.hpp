#pragma once
// What the parser needs from its neighbours: the project's ecosystem and the
// symbol locator of the language-server client.

#include <array>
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

// resolve_symbol for one ecosystem, file name and working directory, with
// each locator it can give built once: a file's walk asks for every call.
class SymbolLocator {
 public:
  SymbolLocator(Ecosystem ecosystem, std::string_view file_name, std::string_view working_directory);
  // What resolve_symbol gives for the symbol.
  const std::optional<std::string>& locate(std::string_view symbol) const;

 private:
  bool located_ = false;
  std::optional<std::string> plain_;
  std::array<std::optional<std::string>, 2> known_;  // by known library
};

}  // namespace zelk::parser
