#pragma once
// zelk suggest-fix: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::suggest_fix {

struct SuggestFix {
  std::string base;
};
Result<SuggestFix> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::suggest_fix
