#pragma once
// zelk radar: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::radar {

struct Radar {
  std::vector<std::string> args;  // the words after the command, for its nested set
  std::optional<std::string> focus;
  std::optional<std::size_t> limit;
  bool json = false;
};
Result<Radar> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::radar
