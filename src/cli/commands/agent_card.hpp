#pragma once
// zelk agent-card: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::agent_card {

struct AgentCard {
  std::optional<std::string> host;
  std::optional<std::string> cloud;
  bool json = false;
};
Result<AgentCard> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::agent_card
