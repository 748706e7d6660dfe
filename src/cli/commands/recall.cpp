// zelk recall.

#include <chrono>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/recall.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "memory/cloud_recall/cloud_recall.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"
#include "zelk_blockstore/recall_narrate.hpp"

namespace zelk::app::cmd::recall {

namespace {

// Builds the `zelk recall` command line, turns the parsed values into one record, and runs it.
// declare() names the options by id, read_action() looks up those same ids to fill one alternative
// of RecallAction, and read() wraps that in a Recall. run() then takes one of two paths: a
// NarrateBlocks record is answered from block files on disk by narrate_blocks(), and any other
// record is handed as a CloudVerb to cloud_recall::run_recall. The ids are plain strings shared
// between declaring and reading, so both sides have to change together.
cli::Arg window_hours(const char* help = "Lookback window in hours") {
  return cli::Arg::option("window_hours", cli::Kind::I64).help(help);
}
// Gives no default value, so an omitted limit reaches the record as an absent optional. The help
// text is a parameter because the verbs cap different things: rows, segments or events.
cli::Arg limit(const char* help) { return cli::Arg::option("limit", cli::Kind::I64).help(help); }
cli::Arg repo(const char* help = "Filter by repo") { return cli::Arg::option("repo").help(help); }
// Shared by arc and multi-arc, which both cut an agent's events into sessions; with a threshold of
// 30, events 31 minutes apart fall into different sessions.
cli::Arg gap_minutes() {
  return cli::Arg::option("gap_minutes", cli::Kind::I64)
      .help("Inactivity threshold (minutes) that splits one session from the next");
}
cli::Arg json(const char* help = "Print raw JSON instead of a human-readable table") {
  return cli::Arg::flag("json").help(help);
}
cli::Arg focus_fn() {
  return cli::Arg::option("focus_fn").help("Filter by focus_fn (function name in event metadata)");
}
cli::Arg focus_file() {
  return cli::Arg::option("focus_file").help("Filter by focus_file (file path in event metadata)");
}

}  // namespace

// Each id needs a matching lookup in read_action(), with the reader that fits its Kind: I64
// options are read as i64, options without a Kind as text. A new verb needs a sub() here, a branch
// there and an alternative in RecallAction. Just two options carry a default, since_hours (24) and
// list_limit (10), both on narrate-blocks; the cloud verbs' optional values stay absent when not
// given.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Where long_flag("type") is set, the user types --type while the id, and so the lookup in
  // read_action(), stays intent_type.
  return cli::Command("recall")
      .about("Episodic recall — query the cloud's event timeline (events / arc / multi-arc) or summarize a "
             "window of local Block envelopes (narrate-blocks). Cloud subcommands need a token from "
             "`~/.zelk/config` or `ZELK_CLOUD_TOKEN`; narrate-blocks reads `.zelk/blocks/*.json` directly")
      .sub(cli::Command("events")
               .about("Filterable event timeline. Wraps GET /api/v2/episodic/recall. All filters are optional — with "
                      "no filters the cloud returns the unfiltered window")
               .arg(Arg::option("event_type").help("Filter by event_type (e.g. \"block.signed\", \"snapshot.created\")"))
               .arg(Arg::option("agent").help("Filter by agent_id"))
               .arg(focus_fn())
               .arg(focus_file())
               .arg(repo("Filter by repo (defaults to cloud's view of all repos)"))
               .arg(Arg::option("intent_type").long_flag("type").value_name("INTENT_TYPE").help(
                   "S2-TICRE: filter by canonical intent_type. Mirrors --type on `zelk recall narrate-blocks` "
                   "(S2-TINF) and the cloud recall's `intent_type=` query param (S2-TICR/D). Untyped events are "
                   "dropped from the result when set. One of FeatureAdd, BugFix, Refactor, Revert, Performance, "
                   "Docs, Deps"))
               .arg(window_hours())
               .arg(limit("Cap returned rows"))
               .arg(json()))
      .sub(cli::Command("arc")
               .about("Per-agent session arc. Wraps GET /api/v2/episodic/session-arc. Segments events into sessions "
                      "whenever there's a gap larger than `--gap-minutes` between consecutive events")
               .arg(Arg::option("agent").required().help("Required. agent_id whose arc to compute"))
               .arg(window_hours())
               .arg(gap_minutes())
               .arg(repo())
               .arg(limit("Cap returned segments"))
               .arg(json()))
      .sub(cli::Command("narrate-blocks")
               .about("Local Block-range narration. Reads `.zelk/blocks/*.json`, filters by recency (`--since-hours`) "
                      "and optional kind/actor filters, then prints a deterministic prose summary suitable for agent "
                      "handover. Uses no LLM — the text is reproducible from the same set of blocks")
               .arg(Arg::option("since_hours", Kind::I64).default_value("24").value_name("SINCE_HOURS").help(
                   "Lookback window in hours. Defaults to 24"))
               .arg(Arg::option("kind").list().value_name("KIND").help(
                   "Optional kind filter (e.g. \"command\", \"message\", \"sentinel_event\"). Matches the on-wire "
                   "snake_case discriminator. Repeatable"))
               .arg(Arg::option("actor").value_name("ACTOR").help(
                   "Optional actor filter (matches AgentRef.id substring)"))
               .arg(Arg::option("intent_type").long_flag("type").value_name("INTENT_TYPE").help(
                   "Optional canonical intent_type filter (S2-TINF). One of FeatureAdd, BugFix, Refactor, Revert, "
                   "Performance, Docs, Deps. Untyped blocks are dropped from the matched set when set"))
               .arg(Arg::option("list_limit", Kind::USize).default_value("10").value_name("LIST_LIMIT").help(
                   "Cap the number of blocks rendered in the per-block list (the totals/aggregates always reflect "
                   "every matched block)"))
               .arg(json("Print raw JSON (the structured summary) instead of prose")))
      .sub(cli::Command("timeline")
               .about("Per-function timeline materialized view. Wraps GET "
                      "/api/v2/episodic/timeline?function_name=X. Returns the events slice plus by_day buckets, "
                      "counts_by_type, counts_by_intent_type, and agents_seen — the \"what happened to function X\" "
                      "answer the agent_card advertises as the `episodic-timeline` skill. CLI surface mirrors the "
                      "`episodic_timeline_url` on the agent card so a teammate or follow-up agent can pull the same "
                      "view via either path")
               .arg(Arg::option("function_name").required().help("Required. Function name to look up"))
               .arg(window_hours("Lookback window in hours. Cloud default 168 (7 days)"))
               .arg(repo())
               .arg(limit("Cap returned events. Cloud default 50, max 500"))
               .arg(json("Print raw JSON (the structured response with by_day + counts_by_type + "
                         "counts_by_intent_type + agents_seen) instead of a human-readable table")))
      .sub(cli::Command("narrate-cloud")
               .about("Cloud-side compressed narration of an episodic-event window. Wraps POST "
                      "/api/v2/episodic/narrate. With an org LLM key configured the cloud calls the chosen tier; "
                      "without one it returns a deterministic synthesized digest. Same filter shape as `events` "
                      "minus the agent filter (cloud narrate doesn't scope by agent_id). Sibling to `narrate-blocks` "
                      "(which reads only local `.zelk/blocks/*.json` and never calls an LLM)")
               .arg(window_hours("Lookback window in hours. Cloud default 168 (7 days)"))
               .arg(Arg::option("event_type").help(
                   "Filter by event_type (e.g. \"intent\", \"sentinel\", \"handover\")"))
               .arg(focus_file())
               .arg(focus_fn())
               .arg(repo())
               .arg(Arg::option("tier").help("LLM tier: \"shallow\" (cheap, default) or \"deep\" (more capable). "
                                             "Ignored on the synthetic fallback path"))
               .arg(limit("Max events the narrator considers. Cloud default 100, max 500"))
               .arg(json("Print raw JSON (window_hours + event_count + counts_by_type + counts_by_intent_type + "
                         "narration + model_used) instead of a human-readable digest")))
      .sub(cli::Command("agent-digest")
               .about("Per-agent digest materialized view. Wraps GET /api/v2/episodic/agent-digest?agent_id=X. Same "
                      "shape as the timeline view plus `top_functions` and `top_files` rankings (deterministically "
                      "ordered count desc, name asc) — the \"what has agent X been touching\" answer. CLI surface "
                      "mirrors `episodic_agent_digest_url` on the agent_card so a teammate or follow-up agent can "
                      "pull the same view via either path")
               .arg(Arg::option("agent").required().help("Required. agent_id whose digest to compute"))
               .arg(window_hours("Lookback window in hours. Cloud default 168 (7 days)"))
               .arg(repo())
               .arg(limit("Cap returned events. Cloud default 50, max 500"))
               .arg(json("Print raw JSON (the structured response with top_functions + top_files + by_day + "
                         "counts_by_intent_type) instead of a human-readable table")))
      .sub(cli::Command("multi-arc")
               .about("Multi-agent merged arc. Wraps GET /api/v2/episodic/multi-session-arc. Computes the "
                      "per-session arc for each agent and merges segments into one timeline ordered by start_ts")
               .arg(Arg::option("agents").required().help("Required. Comma-separated agent_ids (up to 16)"))
               .arg(window_hours())
               .arg(gap_minutes())
               .arg(repo())
               .arg(limit("Cap returned segments"))
               .arg(json()))
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Compares the subcommand's name with the names given in declare() and fills the matching record.
// Required or defaulted values go through the reading:: helpers, which yield an error when the
// value is missing; optional ones are taken as they come, so absence is kept.
Result<RecallAction> read_action(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // Must come before the dereference below, since sub() gives a null pointer when no subcommand
  // was parsed.
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // The values are positional and must follow the field order of cloud_recall::Events. Six
  // neighbouring fields are optional text, so swapping two of them would still compile and would
  // filter on the wrong field.
  if (name == "events")
    return Events{s.opt_text("event_type"), s.opt_text("agent"), s.opt_text("focus_fn"), s.opt_text("focus_file"),
                  s.opt_text("repo"), s.opt_text("intent_type"), s.opt_i64("window_hours"), s.opt_i64("limit"),
                  s.flag("json")};
  if (name == "arc") {
    Arc r;
    // The agent is declared required, so a missing value here means declare() and this reader
    // disagree; it ends the read with an error instead of leaving an empty agent.
    ZELK_TAKE(r.agent, reading::text(s, "agent"));
    r.window_hours = s.opt_i64("window_hours");
    r.gap_minutes = s.opt_i64("gap_minutes");
    r.repo = s.opt_text("repo");
    r.limit = s.opt_i64("limit");
    r.json = s.flag("json");
    return r;
  }
  if (name == "narrate-blocks") {
    NarrateBlocks r;
    // Read as a mandatory value because declare() supplies "24"; with no --since-hours the record
    // therefore holds 24 from the parser, the same number as the field's own initializer.
    ZELK_TAKE(r.since_hours, reading::i64(s, "since_hours"));
    // A repeatable option: `--kind command --kind message` gives a vector of two entries, passed
    // on unchanged to the narration.
    r.kind = s.texts("kind");
    r.actor = s.opt_text("actor");
    r.intent_type = s.opt_text("intent_type");
    ZELK_TAKE(r.list_limit, reading::u64(s, "list_limit"));
    r.json = s.flag("json");
    return r;
  }
  if (name == "timeline") {
    Timeline r;
    // The function name is the one required value of this verb; the rest may be absent and are
    // then left for the cloud to decide.
    ZELK_TAKE(r.function_name, reading::text(s, "function_name"));
    r.window_hours = s.opt_i64("window_hours");
    r.repo = s.opt_text("repo");
    r.limit = s.opt_i64("limit");
    r.json = s.flag("json");
    return r;
  }
  // Positional again, but in another order than Events: the window comes first and focus_file
  // stands before focus_fn. Copying the argument order from the events branch would mix up the two
  // focus filters without a compile error.
  if (name == "narrate-cloud")
    return NarrateCloud{s.opt_i64("window_hours"), s.opt_text("event_type"), s.opt_text("focus_file"),
                        s.opt_text("focus_fn"),    s.opt_text("repo"),       s.opt_text("tier"),
                        s.opt_i64("limit"),        s.flag("json")};
  if (name == "agent-digest") {
    AgentDigest r;
    ZELK_TAKE(r.agent, reading::text(s, "agent"));
    r.window_hours = s.opt_i64("window_hours");
    r.repo = s.opt_text("repo");
    r.limit = s.opt_i64("limit");
    r.json = s.flag("json");
    return r;
  }
  if (name == "multi-arc") {
    MultiArc r;
    // Kept as the single comma-separated string the user typed, so "a,b" stays one value here;
    // neither the splitting nor the limit of 16 named in the help is applied in this reader.
    ZELK_TAKE(r.agents, reading::text(s, "agents"));
    r.window_hours = s.opt_i64("window_hours");
    r.gap_minutes = s.opt_i64("gap_minutes");
    r.repo = s.opt_text("repo");
    r.limit = s.opt_i64("limit");
    r.json = s.flag("json");
    return r;
  }
  // Reached when a name matches no branch above, for example a verb added to declare() without a
  // branch here.
  return unrecognized_subcommand(name);
}

}  // namespace

// with_command moves the action into a Recall, or passes the reader's error through untouched.
Result<Recall> read(const cli::Matches& m) { return reading::with_command<Recall>(read_action(m)); }

namespace {

// Checks the type filter, loads the block directory, reduces the values to summaries, and renders
// one narration as JSON or prose. It works on local files and the process context without calling
// run_recall.
Exit narrate_blocks(const Context& ctx, const NarrateBlocks& m) {
  namespace rn = zelk_blockstore::recall_narrate;
  const auto& type = m.intent_type;
  // Checked before the disk is read, so a mistyped --type is answered with the list of accepted
  // names and status 1 rather than with an empty narration. An absent filter skips the check.
  if (type && !zelk::intent_query::is_canonical_intent_type(*type)) {
    std::cout << cross_line(fmt::format("Invalid --type '{}'. Must be one of: {}", *type,
                                        fmt::join(zelk::intent_query::kIntentTypes, ", ")),
                            ctx.colour_stdout);
    std::cout.flush();
    return Exit::status(1);
  }
  const repo::Context& context = ctx.process;
  // The block directory is derived from the process's working directory. If reading it fails as a
  // whole, the command ends with that error.
  auto values = rn::read_blocks_dir(repo::Layout(context.cwd).blocks());
  if (!values) return Exit::error(values.error().message);
  std::vector<rn::BlockSummary> summaries;
  for (const auto& v : *values) {
    // A value that yields no summary is skipped without a message, so one odd block does not stop
    // the narration; it is also missing from the totals.
    if (auto s = rn::parse_block_summary(v)) summaries.push_back(std::move(*s));
  }
  // The time comes from the context's clock rather than a direct system call, so the caller
  // controls what counts as now. It is passed on as milliseconds since the epoch, and a time
  // before the epoch becomes 0: 1.5 seconds gives 1500, minus 2 seconds gives 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  const rn::BlockNarration n = rn::build_block_narration_typed(summaries, ms < 0 ? 0 : ms, m.since_hours, m.kind,
                                                               m.actor, type, static_cast<std::size_t>(m.list_limit));
  // Both forms are rendered from the same narration, so the filters apply equally to JSON and
  // prose.
  if (m.json) {
    std::cout << zelk::json::dump_pretty(n.to_json()) << "\n";
  } else {
    std::cout << n.to_prose() << "\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace

// The local verb must be picked out before the visit below, because that visit has no real cloud
// value to give for it.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Only the block narration is answered locally; every other verb asks the cloud's episodic record.
  if (const auto* blocks = std::get_if<NarrateBlocks>(&record->command)) return narrate_blocks(ctx, *blocks);
  namespace cl = zelk::memory::cloud_recall;
  // Every other verb's record is already the cloud recall's own.
  const cl::CloudVerb verb = std::visit(
      [](const auto& v) -> cl::CloudVerb {
        // std::visit compiles this lambda for each alternative, NarrateBlocks included, so `if
        // constexpr` is needed to keep `return v` out of that one case. decay_t strips the const
        // reference from decltype(v); without it the comparison would never match. The Events
        // value only satisfies the return type.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, NarrateBlocks>) {
          return cl::Events{};  // answered above
        } else {
          return v;
        }
      },
      record->command);
  auto done = cl::run_recall(verb, ctx.process, std::cout);
  // Flushed before the result is checked, so whatever the call already wrote to standard output
  // comes out ahead of the error message.
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::recall
