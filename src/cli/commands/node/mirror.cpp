// zelk node mirror and zelk node bridge: their nested sets.

#include "cli/app.hpp"
#include "cli/commands/node/subcommands.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;

// Declares and reads three node subcommands: mirror, which pulls upstream repos in, bridge, which
// forwards hosted repos out, and install-helper. The first two have a further level of verbs, so
// their readers look one subcommand deeper and return a record holding the chosen verb's values.
// Nothing is fetched, pushed or linked here; the records go back to the node command's reader,
// which wraps them for node_cmd.
cli::Command declare_mirror() {
  // For add the id is optional, since one can be derived from the URL, whereas remove must name
  // its repo. sync accepts an id, the all switch, both or neither, as no rule here ties them
  // together.
  return cli::Command("mirror")
      .about("Mirror upstream repositories onto this node — a GitHub or GitLab repo so agents clone from hardware "
             "you own instead of rate-limited forge infrastructure, or another Zelk node to replicate it")
      .sub(cli::Command("add")
               .about("Mirror an upstream repository onto this node, and fetch it once now.\n\nThe upstream may be "
                      "any URL git can clone — `https://github.com/…`, an `ssh://`/`git@` remote, or "
                      "`zelk://another-node/<id>` to replicate a second Zelk node.")
               .arg(Arg::positional("upstream").required().help("Upstream repository URL to mirror"))
               .arg(Arg::option("id").help("Repo id to host it under. Defaults to one derived from the URL"))
               .arg(data_dir_arg())
               .arg(Arg::flag("no_fetch").help("Record the mirror without fetching. The next `sync` picks it up")))
      .sub(cli::Command("list").about("List the mirrors on this node and when each last synced").arg(data_dir_arg()))
      .sub(cli::Command("sync")
               .about("Fetch upstream changes for one mirror, or for every mirror")
               .arg(Arg::positional("id").help("Repo id to sync. Omit with --all to sync every mirror"))
               .arg(Arg::flag("all").help("Sync every mirror on the node"))
               .arg(data_dir_arg()))
      .sub(cli::Command("remove")
               .about("Stop mirroring a repo. The hosted copy stays; it simply stops updating")
               .arg(Arg::positional("id").required().help("Repo id to stop mirroring"))
               .arg(data_dir_arg()))
      .subcommand_required();
}

// Dispatches on the verb name and builds the record type that belongs to it, wrapped in Mirror.
// Each name tested here must be spelled as in declare_mirror.
Result<node_cmd::Mirror> read_mirror(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The pointer is tested before any branch uses it, because the values of a verb live in its own
  // matches and not in those of mirror.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "add") {
    node_cmd::MirrorAdd r;
    // The upstream is a required positional, so it is read as plain text whose failure ends the
    // read; the optional values below may stay empty.
    ZELK_TAKE(r.upstream, reading::text(*sub, "upstream"));
    r.id = sub->opt_text("id");
    r.data_dir = sub->opt_text("data_dir");
    // With this switch the mirror is recorded and its first fetch is left to a later sync.
    r.no_fetch = sub->flag("no_fetch");
    return node_cmd::Mirror{r};
  }
  if (name == "list") return node_cmd::Mirror{node_cmd::MirrorList{sub->opt_text("data_dir")}};
  // The initializers follow the field order of MirrorSync: id, all, data directory. `mirror sync
  // web` gives id "web" with all false, and `mirror sync --all` gives an empty id with all true.
  if (name == "sync")
    return node_cmd::Mirror{node_cmd::MirrorSync{sub->opt_text("id"), sub->flag("all"), sub->opt_text("data_dir")}};
  if (name == "remove") {
    node_cmd::MirrorRemove r;
    // Unlike in sync, the id here is a plain string, because a removal has no form that covers
    // every mirror.
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    r.data_dir = sub->opt_text("data_dir");
    return node_cmd::Mirror{r};
  }
  return unrecognized_subcommand(name);
}

cli::Command declare_bridge() {
  // Here add needs two positionals, and their order matters: the repo id on this node first, then
  // the downstream URL. No id can be derived as it can for a mirror, since the repo is already
  // hosted under one.
  return cli::Command("bridge")
      .about("Bridge hosted repos to a downstream forge — every push accepted by this node is forwarded to "
             "GitHub/GitLab automatically, so the team can make `zelk://` the primary remote without leaving GitHub "
             "behind")
      .sub(cli::Command("add")
               .about("Bridge a hosted repo to a downstream forge, and push it once now.\n\nAfter this, every push "
                      "accepted by the node is forwarded to the downstream automatically — GitHub stays in sync "
                      "without anyone pushing twice.")
               .arg(Arg::positional("id").required().help("Repo id on this node"))
               .arg(Arg::positional("downstream")
                        .required()
                        .help("Downstream URL to keep in sync — anything git can push to, e.g. "
                              "`https://github.com/<owner>/<repo>.git` or `git@github.com:…`"))
               .arg(data_dir_arg())
               .arg(Arg::flag("no_push").help("Record the bridge without pushing. The next push (or `sync`) forwards")))
      .sub(cli::Command("list").about("List the bridges on this node and when each last forwarded").arg(data_dir_arg()))
      .sub(cli::Command("sync")
               .about("Forward one bridged repo (or every one) to its downstream now")
               .arg(Arg::positional("id").help("Repo id to forward. Omit with --all to forward every bridge"))
               .arg(Arg::flag("all").help("Forward every bridged repo on the node"))
               .arg(data_dir_arg()))
      .sub(cli::Command("remove")
               .about("Stop forwarding a repo. The downstream keeps what it has; it simply stops updating")
               .arg(Arg::positional("id").required().help("Repo id to stop bridging"))
               .arg(data_dir_arg()))
      .subcommand_required();
}

// Works as read_mirror does, but on the verbs of bridge. The two verb sets share their names, so
// what separates `mirror sync` from `bridge sync` is which of the two readers the node command
// called.
Result<node_cmd::Bridge> read_bridge(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "add") {
    node_cmd::BridgeAdd r;
    // Both values are required; if the id cannot be read, the downstream is not looked at.
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    ZELK_TAKE(r.downstream, reading::text(*sub, "downstream"));
    r.data_dir = sub->opt_text("data_dir");
    // Set, this records the bridge without the initial push; forwarding then starts with the next
    // push or sync.
    r.no_push = sub->flag("no_push");
    return node_cmd::Bridge{r};
  }
  if (name == "list") return node_cmd::Bridge{node_cmd::BridgeList{sub->opt_text("data_dir")}};
  // As for mirrors, the id and the all switch are passed on as given, so the choice between one
  // bridge and every bridge is made by the code that runs the record.
  if (name == "sync")
    return node_cmd::Bridge{node_cmd::BridgeSync{sub->opt_text("id"), sub->flag("all"), sub->opt_text("data_dir")}};
  if (name == "remove") {
    node_cmd::BridgeRemove r;
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    r.data_dir = sub->opt_text("data_dir");
    return node_cmd::Bridge{r};
  }
  // Reached by a name that none of the branches took, so a verb added to the grammar alone fails
  // with an error instead of running another verb.
  return unrecognized_subcommand(name);
}

cli::Command declare_install_helper() {
  return cli::Command("install-helper")
      .about("Install the `git-remote-zelk` helper onto PATH so stock git can clone, fetch and push `zelk://` URLs. "
             "Creates a `git-remote-zelk` symlink to the running `zelk` binary (which acts as the helper when "
             "invoked by that name), next to `zelk` by default")
      .arg(Arg::option("dir").help(
          "Directory to install into (must be on PATH). Defaults to the directory containing the running `zelk` "
          "binary"))
      .arg(Arg::flag("force").help("Replace an existing `git-remote-zelk` at the target path"));
}

Result<node_cmd::InstallHelper> read_install_helper(const cli::Matches& m) {
  // An empty directory stands for the default, the folder of the running binary, which is not
  // worked out here.
  return node_cmd::InstallHelper{m.opt_text("dir"), m.flag("force")};
}

}  // namespace zelk::app::cmd::node
