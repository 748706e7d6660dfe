#pragma once
// zelk taste: its record, as its reader fills it from the parsed values.

#include "taste/cmd_taste/cmd_taste.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::taste {

using TasteSubcommands = cmd_taste::TasteSubcommands;
struct Taste {
  TasteSubcommands command;
};
Result<Taste> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::taste
