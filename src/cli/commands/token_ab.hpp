#pragma once
// zelk token-ab: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::token_ab {

struct TokenAb {
  std::string data;
};
Result<TokenAb> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::token_ab
