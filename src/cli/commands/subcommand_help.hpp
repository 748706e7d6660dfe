#pragma once
// Subcommand texts a command's grammar takes from its body's own table.

#include <string>
#include <string_view>

namespace zelk::app::cmd {

// The help text a body's table of subcommand texts (entries with `name` and `help`) gives the
// subcommand `name`; empty when the table has none for it.
template <class Table>
std::string subcommand_help(const Table& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return std::string(entry.help);
  }
  return {};
}

}  // namespace zelk::app::cmd
