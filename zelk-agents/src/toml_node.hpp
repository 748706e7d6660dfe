#pragma once
// TOML documents as JSON nodes, so that records read the same from both.
// Tables become objects, arrays arrays, integers and floats numbers; a date or
// time becomes an object of its own so that it never passes for a text.

#include <string_view>

#include "zelk/json.hpp"

namespace zelk_agents::toml_node {

// Parses a TOML document; the error carries the reader's message and position.
zelk::Result<zelk::json::Node> parse(std::string_view text);

}  // namespace zelk_agents::toml_node
