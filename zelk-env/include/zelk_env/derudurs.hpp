#pragma once
// The package and tool derudurs a declaration may name, and the shell
// commands that check for and install one entry.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_env/spec.hpp"

namespace zelk_env::derudurs {

struct Commands {
  std::optional<std::string> check;
  std::optional<std::string> install;
  std::optional<std::string> needs;  // the program the commands call
  friend bool operator==(const Commands&, const Commands&) = default;
};

struct UnknownDerudur {
  std::string derudur;
  std::string entry;  // "package <name>" or "toolchain <name>"
  std::string message() const;
  friend bool operator==(const UnknownDerudur&, const UnknownDerudur&) = default;
};

// Single-quoted for a POSIX shell.
std::string sq(std::string_view text);
// "name@version", or the name alone.
std::string spec_at(std::string_view name, const std::optional<std::string>& version);
std::expected<Commands, UnknownDerudur> package_commands(const spec::Package& package);
std::expected<Commands, UnknownDerudur> toolchain_commands(const std::optional<std::string>& derudur,
                                                           const spec::Tool& tool);
Commands node_style(const spec::Package& package, const std::optional<std::string>& version);
// The version probe of a tool without a derudur.
std::string probe_check(std::string_view name, std::string_view version);

}  // namespace zelk_env::derudurs
