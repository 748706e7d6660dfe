#pragma once
// zelk request-access: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::request_access {

struct RequestAccess {
  std::string identifier;
};
Result<RequestAccess> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::request_access
