#pragma once
// zelk handover: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::handover {

struct Handover {
  std::string agent;
  std::optional<std::string> derudur_session;
  bool full = false;
};
Result<Handover> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::handover
