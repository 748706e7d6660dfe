#pragma once
// zelk symphony: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::symphony {

struct Run {
  std::string team;
  std::uint64_t limit = 0;
  std::optional<std::string> label;
  std::string base;
};
struct Status {};
using SymphonySubcommands = std::variant<Run, Status>;
struct Symphony {
  SymphonySubcommands command;
};
Result<Symphony> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::symphony
