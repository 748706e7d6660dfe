#pragma once
// zelk activity: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::activity {

struct Tail {
  std::size_t n = 0;
  bool json = false;
};
struct Emit {
  std::string verb;
  std::string target;
  std::optional<std::string> summary;
  std::optional<std::string> actor;
  bool json = false;
};
using ActivitySubcommands = std::variant<Tail, Emit>;
struct Activity {
  ActivitySubcommands command;
};
Result<Activity> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::activity
