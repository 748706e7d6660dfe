#pragma once
// zelk agent-card: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::agent_card {

// The arguments are the cloud command's own.
using AgentCard = cloud_commands::AgentCard;

Result<AgentCard> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::agent_card
