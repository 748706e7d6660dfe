#pragma once
// zelk dispatch: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::dispatch {

struct Dispatch {
  std::optional<std::string> since;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};
Result<Dispatch> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::dispatch
