#pragma once
// zelk config: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::config {

struct Set {
  std::string key;
  std::string value;
};
struct ResetPasscode {
  bool force = false;
};
using ConfigSubcommands = std::variant<Set, ResetPasscode>;
struct Config {
  std::optional<ConfigSubcommands> command;
};
// Whether `name` is one of the set's commands.
bool is_verb(std::string_view name);
Result<Config> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::config
