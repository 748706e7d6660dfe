#pragma once
// zelk blocks: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::blocks {

struct List {
  std::optional<std::string> kind;
  std::uint32_t limit = 0;
  bool json = false;
};
using BlocksSubcommands = std::variant<List>;
struct Blocks {
  BlocksSubcommands command;
};
Result<Blocks> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::blocks
