// zelk node: the self-hosted git node. Each subcommand's grammar and reader
// live in commands/node/<sub>.cpp; the bodies are node_cmd's.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/node.hpp"
#include "cli/commands/node/subcommands.hpp"

namespace zelk::app::cmd::node {

// Gathers the grammars and readers of the node subcommands and forwards the result to node_cmd.
// declare attaches each subcommand's grammar, read dispatches on the chosen name, and wrap brings
// the differing record types into one variant. run then checks that the chosen subcommand is built
// before running it.
cli::Command declare() {
  return cli::Command("node")
      .about("Self-hostable Zelk git node — host repos over git smart-HTTP keyed by Zelk repo id, so `git "
             "clone` / `git push` work with no GitHub. The substrate half of the durovodod-iru track. serve / "
             "list")
      .sub(declare_serve())
      .sub(declare_list())
      .sub(declare_reflog())
      .sub(declare_verify_log())
      .sub(declare_token())
      .sub(declare_tokens())
      .sub(declare_revoke())
      .sub(declare_report())
      .sub(declare_mirror())
      .sub(declare_bridge())
      .sub(declare_install_helper())
      .subcommand_required();
}

namespace {
// Moves a successful record into the shared variant and passes an error on unchanged, so each line
// of the dispatch below stays a single call.
template <class T>
Result<Node> wrap(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return Node{node_cmd::NodeSubcommands(std::move(*r))};
}
}  // namespace

// A new subcommand needs its declare call above and a branch here under the same spelling, hyphens
// included, as in "install-helper".
Result<Node> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "serve") return wrap(read_serve(*sub));
  if (name == "list") return wrap(read_list(*sub));
  if (name == "reflog") return wrap(read_reflog(*sub));
  if (name == "verify-log") return wrap(read_verify_log(*sub));
  if (name == "token") return wrap(read_token(*sub));
  if (name == "tokens") return wrap(read_tokens(*sub));
  if (name == "revoke") return wrap(read_revoke(*sub));
  if (name == "report") return wrap(read_report(*sub));
  if (name == "mirror") return wrap(read_mirror(*sub));
  if (name == "bridge") return wrap(read_bridge(*sub));
  if (name == "install-helper") return wrap(read_install_helper(*sub));
  return unrecognized_subcommand(name);
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // This check comes before the run call, so a subcommand that is not built gets the not-built
  // answer instead of being started.
  if (!node_cmd::built(record->command)) return not_built(ctx, "this node subcommand");
  auto done = node_cmd::run(record->command, ctx.process, {std::cout, std::cerr, ctx.colour_stdout});
  // Output is flushed before the result becomes an Exit, on failure as well as on success.
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::node
