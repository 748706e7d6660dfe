// zelk intents.

#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/intents.hpp"
#include "cli/commands/reading.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/summary.hpp"
#include "zelk/repo.hpp"
#include "config/config.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk::app::cmd::intents {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kSinceHoursDefault = std::to_string(168);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kLimitDefault = std::to_string(50);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kSummarySinceHoursDefault = std::to_string(24);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kSamplePerTypeDefault = std::to_string(1);
  return cli::Command("intents")
      .about("Typed-intent surface (S2-TI / doc 16). Reads only the local `.zelk/intent_log.jsonl` — "
             "air-gapped, no cloud roundtrip. Wraps the same helpers as the `zelk_intent_query` MCP tool so "
             "the CLI and MCP outputs agree")
      .sub(cli::Command("query")
          .about("Filter the local intent log by canonical type and/or window. Mirrors the "
                 "`zelk_intent_query` MCP tool's behavior so CLI and MCP outputs agree")
          .arg(Arg::option("intent_type").long_flag("type").help(
              "Canonical type filter. One of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. "
              "Omit for all types"))
          .arg(Arg::option("since_hours", Kind::I64).default_value(kSinceHoursDefault).help(
              "Lookback window in hours. Default 168 (7 days). Set 0 to disable the cutoff and return the "
              "entire log"))
          .arg(Arg::option("limit", Kind::USize).default_value(kLimitDefault).help(
              "Cap returned entries (newest first). Capped at 500 server-side — total_matches reports the "
              "unbounded count"))
          .arg(Arg::flag("json").help("Print the raw JSON envelope instead of a human-readable table")))
      .sub(cli::Command("push")
          .about("Push the local intent log to Zelk Cloud so teammates and the console can read the "
                 "reasoning, not just the diff.\n\n"
                 "Idempotent: the server dedupes on (agent, text, timestamp), so running this twice stores "
                 "nothing the second time. Use it once after signing in to backfill everything logged before "
                 "now — from then on `zelk log-intent` pushes each row as it is written.")
          .arg(Arg::flag("json").help("Print the machine-readable report instead of prose")))
      .sub(cli::Command("summary")
          .about("Print the deterministic typed-intent prose summary that the handover XML embeds (S2-TIH). "
                 "Same source-of-truth helper, so the CLI output is byte-identical to what receiving agents "
                 "see")
          .arg(Arg::option("since_hours", Kind::I64).default_value(kSummarySinceHoursDefault).help(
              "Lookback window in hours. Default 24 (matches handover)"))
          .arg(Arg::option("sample_per_type", Kind::USize).default_value(kSamplePerTypeDefault).help(
              "Newest sample intents per type. 0 omits samples (counts only)"))
          .arg(Arg::flag("json").help(
              "Print the structured envelope (typed_total / untyped / buckets[]) as pretty JSON instead of "
              "the prose form. Same source-of-truth, just a different renderer")))
      .subcommand_required();
}

namespace {

Result<IntentsAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "query") {
    Query r;
    r.intent_type = sub->opt_text("intent_type");
    ZELK_TAKE(r.since_hours, reading::i64(*sub, "since_hours"));
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "push") {
    Push r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "summary") {
    Summary r;
    ZELK_TAKE(r.since_hours, reading::i64(*sub, "since_hours"));
    ZELK_TAKE(r.sample_per_type, reading::u64(*sub, "sample_per_type"));
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Intents> read(const cli::Matches& m) { return reading::with_command<Intents>(read_nested(m)); }

namespace {

// The typed summary of the repository's log: pretty JSON (the empty envelope
// when the window holds no typed row) or the prose the hand-over embeds.
Exit summary(const Context& ctx, const Summary& s) {
  const repo::Context& context = ctx.process;
  const std::uint64_t now = time::epoch_seconds(context.now());
  const auto log = zelk::intent_log::log_path(context.root.value_or(context.cwd));
  auto built = zelk::intent_query::build_typed_intent_summary(log, s.since_hours, s.sample_per_type, now);
  if (s.json) {
    zelk::intent_query::TypedIntentSummary empty;
    empty.since_hours = s.since_hours;
    std::cout << zelk::json::dump_pretty(built ? built->to_json() : empty.to_json()) << "\n";
  } else if (built) {
    std::cout << zelk::intent_query::narrate(*built);
  } else {
    std::cout << "No typed intents in the last " << s.since_hours << "h.\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (const auto* s = std::get_if<Summary>(&record->command)) return summary(ctx, *s);
  if (const auto* p = std::get_if<Push>(&record->command)) {
    const repo::Context& context = ctx.process;
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(context);
    auto report = intent_sync::backfill({context, config}, context.root.value_or(context.cwd));
    if (!report) return Exit::cross_stdout(report.error());
    if (p->json) {
      std::cout << zelk::json::dump_pretty(report->to_json()) << "\n";
    } else {
      std::cout << "\u2713 intents pushed\n"
                << "  read:           " << report->read << "\n"
                << "  stored:         " << report->stored << "\n"
                << "  queued_batches: " << report->queued_batches << "\n";
    }
    std::cout.flush();
    return Exit::success();
  }
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::intents
