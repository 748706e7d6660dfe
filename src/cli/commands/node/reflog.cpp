// zelk node reflog.

#include "cli/commands/node/subcommands.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;

// Declares the ref-log view of one hosted repo and reads its values into a record; the chain
// itself is checked elsewhere.
cli::Command declare_reflog() {
  return cli::Command("reflog")
      .about("Show the signed, tamper-evident ref-log for one hosted repo and verify its chain (node-operator view; "
             "reads the on-disk log directly)")
      .arg(Arg::positional("id").required().help("Repo id as hosted on this node"))
      .arg(data_dir_arg())
      .arg(Arg::flag("json").help("Print each entry as raw NDJSON instead of a table"));
}

Result<node_cmd::Reflog> read_reflog(const cli::Matches& m) {
  node_cmd::Reflog r;
  // The repo id is the one value that must be present, so it can fail the read; the data directory
  // may stay empty.
  ZELK_TAKE(r.id, reading::text(m, "id"));
  r.data_dir = m.opt_text("data_dir");
  r.json = m.flag("json");
  return r;
}

}  // namespace zelk::app::cmd::node
