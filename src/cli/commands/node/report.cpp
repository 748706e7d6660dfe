// zelk node report.

#include "cli/commands/node/subcommands.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;

// Declares the report a node sends to the cloud and reads its options into a record. No option is
// required, so a scheduled run can go without flags, and reading has no failing step of its own.
cli::Command declare_report() {
  return cli::Command("report")
      .about("Report what this node holds — its repos, its signed ref-log and its token metadata — to the Zelk "
             "cloud, so the web console can show it.\n\nSigned with the node's own key and safe to run on a timer: "
             "the ref-log is sent incrementally from a high-water mark, and a re-run with nothing new sends nothing "
             "new.")
      .arg(Arg::option("name").help("Operator label for this node in the console. Remembered, so a scheduled run needs no flags"))
      .arg(Arg::option("url").help("Public base URL clients use to reach this node. Also remembered"))
      .arg(Arg::option("cloud").help("Cloud to report to. Defaults to the cloud this machine signed in to"))
      .arg(Arg::flag("full").help("Re-send the entire ref-log, ignoring the high-water mark"))
      .arg(Arg::flag("dry_run").help("Print the signed report instead of sending it"))
      .arg(data_dir_arg());
}

Result<node_cmd::Report> read_report(const cli::Matches& m) {
  node_cmd::Report r;
  // Name, URL and cloud stay empty when not given, rather than becoming empty strings, so the code
  // that runs the report can tell "not given" from a value and use the remembered or default one.
  r.name = m.opt_text("name");
  r.url = m.opt_text("url");
  r.cloud = m.opt_text("cloud");
  r.full = m.flag("full");
  r.dry_run = m.flag("dry_run");
  r.data_dir = m.opt_text("data_dir");
  return r;
}

}  // namespace zelk::app::cmd::node
