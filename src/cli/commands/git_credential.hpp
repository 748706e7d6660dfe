#pragma once
// zelk git-credential: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::git_credential {

struct GitCredential {
  std::string action;
};
Result<GitCredential> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::git_credential
