#pragma once
// zelk workspace: its record, as its reader fills it from the parsed values.

#include "cloud/workspace_api/cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::workspace {

// The verbs are the workspace command's own.
using WorkspaceCmd = workspace_api::cmd::WorkspaceCmd;

struct Workspace {
  WorkspaceCmd command;
};
Result<Workspace> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::workspace
