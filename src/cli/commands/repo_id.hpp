#pragma once
// zelk repo-id: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::repo_id {

struct RepoId {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<RepoId> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::repo_id
