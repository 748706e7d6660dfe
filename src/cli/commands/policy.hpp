#pragma once
// zelk policy: its record, as its reader fills it from the parsed values.

#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::policy {

struct Add {
  std::string pack_name;
};
struct List {
  bool json = false;
};
using PolicySubcommands = std::variant<Add, List>;
struct Policy {
  PolicySubcommands command;
};
Result<Policy> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::policy
