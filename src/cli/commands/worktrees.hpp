#pragma once
// zelk worktrees: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::worktrees {

struct Worktrees {
  std::vector<std::string> args;  // the words after the command, for its nested set
  bool json = false;
  bool no_git_status = false;
  bool all = false;
};
Result<Worktrees> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::worktrees
