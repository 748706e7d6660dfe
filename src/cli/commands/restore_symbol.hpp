#pragma once
// zelk restore-symbol: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::restore_symbol {

struct RestoreSymbol {
  std::string symbol;
  bool json = false;
};
Result<RestoreSymbol> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::restore_symbol
