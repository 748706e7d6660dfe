#pragma once
// zelk scope: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::scope {

struct Scope {
  bool schema = false;
  bool migrate = false;
};
Result<Scope> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::scope
