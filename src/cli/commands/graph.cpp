// zelk graph: the nested set (query, path, explain, export) is read here from the words after the
// command, then handed to the graph module.

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/graph.hpp"
#include "cli/commands/nested_words.hpp"
#include "code/graph_ops/graph_command.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::graph {

namespace {

// Answers questions about the code graph in two parsing steps. The outer command only collects the
// words after it, and run parses those against a second grammar that holds the verbs. The chosen
// verb's values are copied into one command structure, which the graph module handles and answers
// with a finished text. Both grammars share this description so that their help agrees.
constexpr std::string_view kAbout =
    "Ask the semantic graph: find symbols, trace call chains, explain a definition — every answer "
    "confidence-scored and citing graph evidence (node ids, file:line, graph version)";

// The inner grammar. Its option names and defaults are what run reads back by name, so a change
// here needs the same change there.
cli::Command nested() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("graph")
      .about(std::string(kAbout))
      .sub(cli::Command("query")
               .about("Find definitions matching a term, confidence-ranked")
               .arg(Arg::positional("term").required().value_name("TERM").help("Symbol or partial name to look for"))
               .arg(Arg::option("limit", Kind::U64).default_value("10").help("Max hits returned"))
               .arg(Arg::flag("json").help("Emit JSON instead of the table")))
      .sub(cli::Command("path")
               .about("Shortest call chain from one symbol to another, with per-edge confidence")
               .arg(Arg::positional("from").required().value_name("FROM").help("Caller-side symbol"))
               .arg(Arg::positional("to").required().value_name("TO").help("Callee-side symbol"))
               .arg(Arg::option("max_hops", Kind::U64).default_value("8").help("Max hops to search"))
               .arg(Arg::flag("json").help("Emit JSON instead of the chain")))
      .sub(cli::Command("explain")
               .about("Everything the graph knows about one symbol, worktree-verified")
               .arg(Arg::positional("symbol").required().value_name("SYMBOL").help("Symbol to explain"))
               .arg(Arg::option("file").help("Disambiguate same-named definitions by file"))
               .arg(Arg::flag("json").help("Emit JSON instead of the report")))
      .sub(cli::Command("export")
               .about("Export the canonical graph store — the one identity every surface (why, map, Atlas, rewind, "
                      "desktop) reads. See graph_store")
               .arg(Arg::option("out").help("Write atomically to this path instead of stdout")))
      .subcommand_required();
}

}  // namespace

// Declares no verbs of its own: rest leaves the words unparsed for nested, and a bare call shows
// help.
cli::Command declare() {
  return cli::Command("graph").about(std::string(kAbout)).help_when_bare().rest();
}

Result<Graph> read(const cli::Matches& m) {
  Graph r;
  // Keeps the raw words only. The verb and its options are worked out in run, which doesn't use
  // this record.
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto parsed = nested_words::parse(ctx, m, nested());
  // The error is already an exit value, so it is returned as it is, without a new message.
  if (!parsed) return parsed.error();
  const cli::Matches& g = parsed->command();
  // Two levels are needed: g knows which verb was chosen, s holds that verb's own values.
  const cli::Matches& s = parsed->verb();
  graph_ops::GraphCommand c;
  const std::string& verb = g.sub_name();
  if (verb == "query") {
    c.kind = graph_ops::GraphCommand::Kind::query;
    c.term = s.text("term");
    // Without --limit this is 10, the default in nested.
    c.limit = s.u64("limit");
    c.json = s.flag("json");
  } else if (verb == "path") {
    c.kind = graph_ops::GraphCommand::Kind::path;
    c.from = s.text("from");
    c.to = s.text("to");
    c.max_hops = s.u64("max_hops");
    c.json = s.flag("json");
  } else if (verb == "explain") {
    c.kind = graph_ops::GraphCommand::Kind::explain;
    c.symbol = s.text("symbol");
    c.file = s.opt_text("file");
    c.json = s.flag("json");
  } else {
    // Reached for export, the one verb left. A verb added to nested needs a branch of its own
    // above, or it would be run as an export.
    c.kind = graph_ops::GraphCommand::Kind::export_graph;
    c.out = s.opt_text("out");
  }
  graph_ops::GraphEnv env;
  env.cwd = process_edge::cwd();
  env.now_secs = process_edge::now_seconds();
  // The answer comes back as a whole string, so nothing is printed when the module fails.
  auto out = graph_ops::handle_graph_command(c, env);
  if (!out) return Exit::error(out.error().message);
  process_edge::write_stdout(*out);
  return Exit::success();
}

}  // namespace zelk::app::cmd::graph
