#pragma once
// zelk explain: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::explain {

struct Explain {
  std::string identifier;
  std::optional<std::string> file;
};
Result<Explain> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::explain
