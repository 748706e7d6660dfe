#pragma once
// zelk node: its record, as its reader fills it from the parsed values.

#include "node/node_cmd/node_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::node {

struct Node {
  node_cmd::NodeSubcommands command;
};
Result<Node> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::node
