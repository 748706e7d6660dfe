#pragma once
// zelk join: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::join {

struct Join {
  std::string token;
  std::optional<std::string> username;
  std::optional<std::string> password;
};
Result<Join> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::join
