// zelk recall.

#include <chrono>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/app.hpp"
#include "cli/commands/recall.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"
#include "zelk_blockstore/recall_narrate.hpp"

namespace zelk::app::cmd::recall {

cli::Command declare() {
  return cli::Command("recall")
      .about("Episodic recall — query the cloud's event timeline (events / arc / multi-arc) or summarize a "
             "window of local Block envelopes (narrate-blocks). Cloud subcommands need a token from "
             "`~/.zelk/config` or `ZELK_CLOUD_TOKEN`; narrate-blocks reads `.zelk/blocks/*.json` directly")
      .help_when_bare()
      .rest();
}

Result<Recall> read(const cli::Matches& m) {
  Recall r;
  r.args = m.texts("args");
  return r;
}

namespace {

// The grammar of the one verb answered locally; the cloud verbs are not built yet.
cli::Command narrate_blocks_grammar() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("recall").sub(
      cli::Command("narrate-blocks")
          .about("Local Block-range narration. Reads `.zelk/blocks/*.json`, filters by recency (`--since-hours`) and "
                 "optional kind/actor filters, then prints a deterministic prose summary suitable for agent handover. "
                 "Uses no LLM — the text is reproducible from the same set of blocks")
          .arg(Arg::option("since_hours", Kind::I64).default_value("24").value_name("SINCE_HOURS").help(
              "Lookback window in hours. Defaults to 24"))
          .arg(Arg::option("kind").list().value_name("KIND").help(
              "Optional kind filter (e.g. \"command\", \"message\", \"sentinel_event\"). Matches the on-wire "
              "snake_case discriminator. Repeatable"))
          .arg(Arg::option("actor").value_name("ACTOR").help("Optional actor filter (matches AgentRef.id substring)"))
          .arg(Arg::option("intent_type").long_flag("type").value_name("INTENT_TYPE").help(
              "Optional canonical intent_type filter (S2-TINF). One of FeatureAdd, BugFix, Refactor, Revert, "
              "Performance, Docs, Deps. Untyped blocks are dropped from the matched set when set"))
          .arg(Arg::option("list_limit", Kind::USize).default_value("10").value_name("LIST_LIMIT").help(
              "Cap the number of blocks rendered in the per-block list (the totals/aggregates always reflect every "
              "matched block)"))
          .arg(Arg::flag("json").help("Print raw JSON (the structured summary) instead of prose")));
}

Exit narrate_blocks(const Context& ctx, const std::vector<std::string>& args) {
  namespace rn = zelk_blockstore::recall_narrate;
  const cli::Command grammar = narrate_blocks_grammar();
  std::vector<std::string> line{"narrate-blocks"};
  line.insert(line.end(), args.begin() + 1, args.end());
  cli::ParseOptions options;
  options.render.colour = ctx.colour_stderr;
  auto parsed = cli::parse(grammar, line, options);
  if (!parsed) {
    std::cout.flush();
    (parsed.error().to_stdout() ? std::cout : std::cerr) << parsed.error().rendered;
    return Exit::status(parsed.error().status());
  }
  const cli::Matches& m = *parsed->sub();
  const auto type = m.opt_text("intent_type");
  if (type && !zelk::intent_query::is_canonical_intent_type(*type)) {
    std::cout << cross_line(fmt::format("Invalid --type '{}'. Must be one of: {}", *type,
                                        fmt::join(zelk::intent_query::kIntentTypes, ", ")),
                            ctx.colour_stdout);
    std::cout.flush();
    return Exit::status(1);
  }
  const repo::Context& context = ctx.process;
  auto values = rn::read_blocks_dir(repo::Layout(context.cwd).blocks());
  if (!values) return Exit::error(values.error().message);
  std::vector<rn::BlockSummary> summaries;
  for (const auto& v : *values) {
    if (auto s = rn::parse_block_summary(v)) summaries.push_back(std::move(*s));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  const rn::BlockNarration n = rn::build_block_narration_typed(summaries, ms < 0 ? 0 : ms, m.i64("since_hours"),
                                                               m.texts("kind"), m.opt_text("actor"), type,
                                                               static_cast<std::size_t>(m.u64("list_limit")));
  if (m.flag("json")) {
    std::cout << zelk::json::dump_pretty(n.to_json()) << "\n";
  } else {
    std::cout << n.to_prose() << "\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (!record->args.empty() && record->args.front() == "narrate-blocks") return narrate_blocks(ctx, record->args);
  return not_built(ctx, "the cloud recall");
}

}  // namespace zelk::app::cmd::recall
