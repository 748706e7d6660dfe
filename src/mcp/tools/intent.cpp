// The intent-log readers: the typed listing and the typed summary.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk::mcp {

namespace {

// The window argument: any integer in the signed 64-bit range, else the default.
std::int64_t window_hours(const ToolCall& call, std::int64_t fallback) {
  // Only a missing value is replaced, so an explicit 0 reaches the query as 0 and does not turn
  // into the default.
  return call.i64("since_hours").value_or(fallback);
}

}  // namespace

// Answers in one of two ways: a question is ranked against the log and the nearby checkpoints,
// otherwise the log is listed by type and time window. The arguments are read before that choice,
// so a bad intent_type is refused even when a question is present, while the question path itself
// uses only the limit.
Json tool_intent_query(const ToolCall& call) {
  std::optional<std::string> filter;
  // An explicit JSON null counts as absent. The raw value is read here, not through call.text, so
  // that the error can show what was sent, for example a number.
  if (const Json* t = call.value("intent_type"); t && !t->is_null()) {
    if (!t->is_string()) return error_result("intent_type must be a string, got " + json::dump(*t));
    std::string text = t->get<std::string>();
    // An empty string means no filter. The text is not trimmed first, so a string of blanks still
    // goes to the type check.
    if (!text.empty()) {
      // The type must already be canonical: this reader tests the spelling and refuses, whereas
      // zelk_log_intent converts the text with canonicalize_intent_type before storing it.
      if (!intent_query::is_canonical_intent_type(text))
        return error_result(invalid_intent_type(text));
      filter = std::move(text);
    }
  }
  const std::int64_t since = window_hours(call, 168);
  // A missing limit gives 50, 900 is lowered to 500, and 0 stays 0. The explicit template argument
  // is needed because the literal 500 is an int and std::min would otherwise see two different
  // types.
  const std::uint64_t limit = std::min<std::uint64_t>(call.u64("limit").value_or(50), 500);
  const auto& ctx = call.server.context();
  // The log is looked up from the repository root, with the working directory as the fallback, so
  // a server started in a subdirectory reads the same log.
  const std::filesystem::path log = intent_log::log_path(repo_root_or_cwd(ctx.cwd));
  // A blank question yields no value here and falls through to the plain listing.
  if (auto question = call.nonblank("question")) {
    auto answer = ask_local::answer_from_log(trim_copy(*question), log, ask_local::checkpoints_around(ctx.cwd), limit);
    return text_result(json::dump(answer.to_json()));
  }
  intent_query::IntentFilter query;
  query.intent_type = std::move(filter);
  query.since_hours = since;
  // The current time comes from the call's context, not from the system clock, so the window is
  // measured against the same clock as the rest of the call.
  auto result = intent_query::query_log(log, std::move(query), limit, time::epoch_seconds(call.context.now()));
  return text_result(json::dump(result.to_json()));
}

// Kept outside the unnamed namespace and given a repo::Context in place of a ToolCall, so code
// without a tool call can build the same summary. It takes the log directly under context.cwd with
// no search for the root, so the caller must pass a context whose cwd is the directory that holds
// the log.
std::optional<intent_query::TypedIntentSummary> typed_intent_summary(const repo::Context& context,
                                                                    std::int64_t since_hours, std::uint64_t per_type) {
  return intent_query::build_typed_intent_summary(intent_log::log_path(context.cwd), since_hours,
                                                  static_cast<std::size_t>(per_type),
                                                  time::epoch_seconds(context.now()));
}

Json tool_intent_summary(const ToolCall& call) {
  const std::int64_t since = window_hours(call, 24);
  // A missing value gives one sample per type, 50 is lowered to 20, and 0 stays 0, which asks for
  // counts without samples.
  const std::uint64_t per_type = std::min<std::uint64_t>(call.u64("sample_per_type").value_or(1), 20);
  auto summary = typed_intent_summary(call.context, since, per_type);
  // No summary is a normal answer, not an error. The reply spells out zero counters and an empty
  // bucket array so that a client can read the same keys without a special case, and since_hours
  // repeats the window that was searched.
  if (!summary) {
    Json empty = Json::object();
    empty["status"] = "empty";
    empty["since_hours"] = since;
    empty["typed_total"] = 0;
    empty["untyped"] = 0;
    empty["type_count"] = 0;
    empty["buckets"] = Json::array();
    return text_result(json::dump(empty));
  }
  return text_result(json::dump(summary->to_json()));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The table states only the kind of each argument; whether intent_type belongs to the closed set
// is decided in the handler.
constexpr ArgCheck kIntentQueryArgs[] = {
    {"intent_type", K::text},
    {"since_hours", K::i64},
    {"limit", K::u64},
    {"question", K::text},
};

// Designated initializers must follow the order in which ToolDef declares its members, so a field
// added here has to keep that order.
const ToolDef intent_query{
    .name = "zelk_intent_query",
    .run = tool_intent_query,
    .args = kIntentQueryArgs,
    .entry = R"json({
  "description": "Query the local intent log (.zelk/intent_log.jsonl) by canonical type and/or time window. Returns {since_hours, total_matches, returned, intent_type, entries[]}. Each entry carries timestamp, agent_id, intent text, intent_type (when set), and signed_block_id (when present). Use to answer 'show me all Refactor intents in the last 7 days' or 'how many BugFix intents this week'. Reads only the local file — air-gapped. Pair with zelk_log_intent's intent_type arg to make new entries queryable.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "intent_type": {
        "type": "string",
        "description": "Filter by canonical type. One of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. Omit for all types."
      },
      "since_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days). Set 0 to disable the cutoff."
      },
      "limit": {
        "type": "integer",
        "description": "Max entries in the response slice (newest first). Default 50, capped at 500. The total_matches field reports the unbounded count."
      },
      "question": {
        "type": "string",
        "description": "Ask about a file, a symbol or a subject instead of pulling a window. Returns {question, verdict, searched, hits[]} ranked by evidence: a record naming the file beats one naming a symbol, which beats word overlap, and recency only breaks ties inside a tier. A hook row that merely restates the edit never outranks a reason somebody wrote."
      }
    }
  },
  "annotations": {
    "title": "Query Typed Intents",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kIntentSummaryArgs[] = {
    {"since_hours", K::i64},
    {"sample_per_type", K::u64},
};

const ToolDef intent_summary{
    .name = "zelk_intent_summary",
    .run = tool_intent_summary,
    .args = kIntentSummaryArgs,
    .entry = R"json({
  "description": "Bucket recent typed intents from .zelk/intent_log.jsonl into a structured envelope (typed_total, untyped, type_count, buckets[] each with intent_type/count/samples). Mirrors `zelk intents summary --json` and the prose form embedded in handover XML — same source-of-truth helper, different rendering. Use when an agent needs the histogram (e.g. 'how many BugFix vs Refactor this week') without scraping prose. Empty case returns status=empty with zero counters so the schema is stable.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "since_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 24 (matches handover XML)."
      },
      "sample_per_type": {
        "type": "integer",
        "description": "Newest sample intents to include per bucket. Default 1, set 0 for counts-only."
      }
    }
  },
  "annotations": {
    "title": "Typed Intent Summary",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
