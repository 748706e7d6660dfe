#pragma once
// zelk carryover: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::carryover {

struct Carryover {
  std::string repo;
  std::string mode;
  std::optional<std::string> agent;
  std::int64_t since_hours = 0;
  bool json = false;
  bool inject = false;
  bool no_redact = false;
};
Result<Carryover> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::carryover
