// zelk node list.

#include "cli/commands/node/subcommands.hpp"

namespace zelk::app::cmd::node {

// Declares the node's repo listing and reads its one value, the data directory, left empty when
// not given.
cli::Command declare_list() {
  return cli::Command("list").about("List the repos hosted on this node").arg(data_dir_arg());
}

Result<node_cmd::List> read_list(const cli::Matches& m) { return node_cmd::List{m.opt_text("data_dir")}; }

}  // namespace zelk::app::cmd::node
