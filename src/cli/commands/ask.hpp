#pragma once
// zelk ask: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::ask {

struct Ask {
  std::string query;
  bool json = false;
  std::uint64_t limit = 0;
};
Result<Ask> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::ask
