#pragma once
// zelk diff: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::diff {

struct Diff {
  std::optional<std::string> file;
};
Result<Diff> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::diff
