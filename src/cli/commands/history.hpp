#pragma once
// zelk history: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::history {

struct History {
  std::optional<std::string> file;
  std::size_t limit = 0;
};
Result<History> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::history
