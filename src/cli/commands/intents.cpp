// zelk intents.

#include <algorithm>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/intents.hpp"
#include "cli/commands/reading.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "intent/intent_query/summary.hpp"
#include "zelk/repo.hpp"
#include "config/config.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::app::cmd::intents {

// Queries, summarises and uploads the repository's intent log. `run` has `read` turn the parsed
// line into one of three records, then passes queries and summaries to their own helpers and
// carries out a push itself. All three verbs start from the context's root when it has one and
// from the current directory otherwise, and each prints either JSON or prose. Only the push loads
// the configuration and calls the cloud sync. Option ids declared here are matched by text in
// `read_nested`, so the two must change together.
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

// Fills the one alternative that belongs to the subcommand name and returns it at once, so fields
// of the other verbs are never looked up. A name that is declared in the grammar but has no branch
// here ends in the unrecognized-subcommand error.
Result<IntentsAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "query") {
    Query r;
    // Stays empty when the option is absent. That is how `query` tells "all types" from a named
    // type, so an absent filter must not be turned into an empty string.
    r.intent_type = sub->opt_text("intent_type");
    ZELK_TAKE(r.since_hours, reading::i64(*sub, "since_hours"));
    // The value is stored as typed; the ceiling of 500 is applied later, in `query`.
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

// The envelope of a window that holds no typed row.
Json empty_summary(std::int64_t since_hours) {
  // Gives JSON readers an object even when there is nothing to summarise. The window is echoed
  // back, the counts are numeric zeros and the buckets an empty array, so a script can read these
  // fields without testing for null.
  Json out = Json::object();
  out["status"] = "empty";
  out["since_hours"] = since_hours;
  out["typed_total"] = 0;
  out["untyped"] = 0;
  out["type_count"] = 0;
  out["buckets"] = Json::array();
  return out;
}

// A row's text in the table: past 100 bytes, its first 97 (cut back to a
// character boundary) and "...".
std::string table_text(const std::string& text) {
  // Sizes here are bytes, not characters. A text of exactly 100 bytes passes unchanged, while a
  // longer one gets at most 97 + 3 = 100. If a three-byte character fills bytes 95 to 97, the cut
  // moves back to 95 and the result is 98 bytes long, with no character split.
  if (text.size() <= 100) return text;
  return text.substr(0, text::floor_char_boundary(text, 97)) + "...";
}

// The repository's log filtered by type and window, newest first, read
// through the streaming query: only the rows shown are held.
Exit query(const Context& ctx, const Query& q) {
  // The type is checked before the log is queried, so a misspelt name is answered with the list of
  // accepted ones and not with an empty table that looks like a real result.
  if (q.intent_type && !zelk::intent_query::is_canonical_intent_type(*q.intent_type)) {
    return Exit::cross_stderr(fmt::format("Invalid --type '{}'. Must be one of: {}", *q.intent_type,
                                          fmt::join(zelk::intent_query::kIntentTypes, ", ")));
  }
  const repo::Context& context = ctx.process;
  zelk::intent_query::IntentFilter filter;
  filter.intent_type = q.intent_type;
  filter.since_hours = q.since_hours;
  const auto log = repo::Layout(context.root.value_or(context.cwd)).intent_log();
  // A limit of 2000 becomes 500, and 20 stays 20. The template argument is spelled out because the
  // limit and the literal have different types, from which std::min could not deduce one.
  const auto result = zelk::intent_query::query_log(log, filter, std::min<std::uint64_t>(q.limit, 500),
                                                    time::epoch_seconds(context.now()));
  if (q.json) {
    std::cout << zelk::json::dump_pretty(result.to_json()) << "\n";
  } else {
    // The total and the number shown are printed side by side so that a capped table is not
    // mistaken for the whole answer: 730 matches under the default limit read as "730 match(es),
    // showing 50".
    std::cout << fmt::format("Intent log query: {} (since_hours={}) — {} match(es), showing {}.\n",
                             q.intent_type ? "type=" + *q.intent_type : std::string("all types"), q.since_hours,
                             result.total_matches, result.entries.size());
    for (const auto& row : result.entries) {
      std::cout << fmt::format("  ts={} agent={}{} :: {}\n", row.timestamp, row.agent_id,
                               row.intent_type ? " [" + *row.intent_type + "]" : std::string(),
                               table_text(row.intent));
    }
    if (result.entries.empty()) std::cout << "  (no entries)\n";
  }
  std::cout.flush();
  return Exit::success();
}

// The typed summary of the repository's log: pretty JSON (the empty envelope
// when the window holds no typed row) or the prose the hand-over embeds.
Exit summary(const Context& ctx, const Summary& s) {
  const repo::Context& context = ctx.process;
  const std::uint64_t now = time::epoch_seconds(context.now());
  const auto log = zelk::intent_log::log_path(context.root.value_or(context.cwd));
  // The result can be empty, and both output forms below test it before using it: JSON falls back
  // to the empty envelope, prose to a one-line notice. Either way the command ends in success,
  // since having no typed rows is not an error.
  auto built = zelk::intent_query::build_typed_intent_summary(log, s.since_hours, s.sample_per_type, now);
  if (s.json) {
    std::cout << zelk::json::dump_pretty(built ? built->to_json() : empty_summary(s.since_hours)) << "\n";
  } else if (built) {
    std::cout << zelk::intent_query::narrate(*built);
  } else {
    std::cout << "(no typed intents in the last " << s.since_hours
              << "h — log missing, empty, or all entries untyped)\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Summary and Push are tested first and return, which leaves Query for the std::get on the last
  // line. A fourth alternative must be handled before that line, or std::get would throw.
  if (const auto* s = std::get_if<Summary>(&record->command)) return summary(ctx, *s);
  if (const auto* p = std::get_if<Push>(&record->command)) {
    const repo::Context& context = ctx.process;
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(context);
    // Uses the same root-or-current-directory choice as the other two verbs, so a push started in
    // a subdirectory works on the repository that a query there would read.
    auto report = intent_sync::backfill({context, config}, context.root.value_or(context.cwd));
    // Only a failed backfill stops here. Batches that could not be delivered are part of a normal
    // report: they are counted in `queued_batches`, shown to the user, and the exit is still a
    // success.
    if (!report) return Exit::cross_stderr(report.error().message);
    if (p->json) {
      Json line = Json::object();
      line["read"] = report->read;
      line["stored"] = report->stored;
      line["queued_batches"] = report->queued_batches;
      line["repo"] = repo_slug::of_cwd(context.cwd);
      std::cout << zelk::json::dump(line) << "\n";
    } else {
      const bool c = ctx.colour_stdout;
      // The plural follows the count: 1 gives "1 intent read", while 0 and 5 give "intents".
      std::cout << fmt::format("{} {} intent{} read, {} new to the cloud\n", styled(c, "\x1b[1m\x1b[32m", "✓"),
                               styled(c, "\x1b[36m", std::to_string(report->read)), report->read == 1 ? "" : "s",
                               styled(c, "\x1b[36m", std::to_string(report->stored)));
      // The warning appears only in the prose form and only when something is queued; the JSON
      // form carries the count even when it is 0.
      if (report->queued_batches > 0) {
        std::cout << fmt::format(
            "  {} {} batch{} could not be delivered and are queued in .zelk/outbox — they retry on the next sync\n",
            styled(c, "\x1b[33m", "⚠"), report->queued_batches, report->queued_batches == 1 ? "" : "es");
      }
    }
    std::cout.flush();
    return Exit::success();
  }
  return query(ctx, std::get<Query>(record->command));
}

}  // namespace zelk::app::cmd::intents
