#pragma once
#include "zelk/json.hpp"
#include "zelk_agents/generic_cli.hpp"

namespace zelk_agents {

// Reads a declared agent from a JSON node or a converted TOML node; in TOML,
// positional values after the fifteenth are ignored rather than refused.
zelk::Result<GenericProviderConfig> read_generic_provider_config(const zelk::json::Node& node, bool toml);

}  // namespace zelk_agents
