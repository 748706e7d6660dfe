// zelk_episodic_*: the checkout's own episodic record, and the cloud service's episodic views of agent work.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "memory/episodic/episodic.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Turns tool calls about recorded agent activity into either a request to the cloud service's
// episodic routes or a read of the checkout's own record. The arc and digest tools share this
// helper, which writes the query string; timeline and cloud recall build theirs themselves, and
// narrate posts its arguments as a body. The cloud handlers all end in exchange and return its
// result unchanged, while local recall formats its own result as text. The handlers keep no state
// between calls, but some dereference a required argument without testing it, so they depend on
// the ArgCheck rows further down.
Json episodic_arc(const ToolCall& call, std::string_view required, std::string_view path, std::string_view label,
                  bool gap) {
  // Dereferenced below without a test, and dereferencing an empty optional is undefined behaviour.
  // The caller's ArgCheck table must therefore list this argument as nonblank.
  auto id = call.nonblank(required);
  // The argument's name doubles as the query key. It comes first and brings the "?", so each later
  // parameter can simply start with "&". For agent_id "claude" on the session-arc path this gives
  // "/api/v2/episodic/session-arc?agent_id=claude".
  std::string url = fmt::format("{}?{}={}", path, required, url_encode(*id));
  // Captures by reference, so it appends straight to url and the order of the calls below is the
  // order of the parameters.
  auto add_int = [&](std::string_view key) {
    // Tests whether the argument is present, not its value: a limit of 0 is still sent, as
    // "&limit=0". An absent one adds nothing, which leaves the default to the service.
    if (auto v = call.i64(key)) url += fmt::format("&{}={}", key, *v);
  };
  add_int("window_hours");
  // The digest tool passes gap as false, and its schema has no gap_minutes; a value given there
  // anyway is left out of the URL.
  if (gap) add_int("gap_minutes");
  // Free text goes through url_encode, since a raw "&" or "#" in it would end the parameter early.
  // The integers above need no encoding.
  if (auto repo = call.nonblank("repo")) url += "&repo=" + url_encode(*repo);
  add_int("limit");
  // With window_hours 24, gap_minutes 30 and limit 10, the session-arc URL for "claude" ends in
  // "?agent_id=claude&window_hours=24&gap_minutes=30&limit=10". A GET has no body here, hence the
  // nullopt.
  return exchange(call, label, "GET", url, std::nullopt, k20s);
}

}  // namespace

// Passes gap as true so that gap_minutes reaches the service, which does the grouping into
// segments; nothing is computed on this side.
Json tool_episodic_session_arc(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "/api/v2/episodic/session-arc", "session-arc", true);
}

// Differs from the session arc in its path, its label and the false flag, which drops gap_minutes.
// The required key is the same agent_id.
Json tool_episodic_agent_digest(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "/api/v2/episodic/agent-digest", "agent-digest", false);
}

// The required key is the plural agent_ids. The comma-separated list is not split here: it travels
// as one encoded value, so separating the names is left to the service.
Json tool_episodic_multi_session_arc(const ToolCall& call) {
  return episodic_arc(call, "agent_ids", "/api/v2/episodic/multi-session-arc", "multi-session-arc", true);
}

// No filter is required, so there is no parameter that can be counted on to carry the "?". The
// string is collected in a Query instead of being written out as in episodic_arc.
Json tool_episodic_recall_cloud(const ToolCall& call) {
  Query q;
  // The names serve both as argument names and as query keys, so a new text filter needs an entry
  // in this list, a row in kEpisodicRecallCloudArgs and a property in the schema.
  for (const char* key : {"event_type", "agent_id", "focus_fn", "focus_file", "repo", "intent_type"})
    q.add(key, call.nonblank(key));
  // The two integers are read with i64 and kept out of the loop above, which reads its keys as
  // text.
  q.add("window_hours", call.i64("window_hours"));
  q.add("limit", call.i64("limit"));
  // The path is joined to q.text with nothing in between, so any separator has to come from q.text
  // itself.
  return exchange(call, "recall", "GET", "/api/v2/episodic/recall" + q.text, std::nullopt, k20s);
}

// Forwards call.args whole as the request body instead of picking out keys, so an argument added
// to the schema goes out without a change here. It also passes its own 30 seconds where the other
// cloud tools pass k20s.
Json tool_episodic_narrate(const ToolCall& call) {
  return exchange(call, "narrate", "POST", "/api/v2/episodic/narrate", call.args, std::chrono::seconds(30));
}

// Writes the same kind of query string as episodic_arc, with function_name as the leading key and
// no gap_minutes. Its parameters keep the same order, so a change to the encoding there should be
// repeated here if the two are to stay alike.
Json tool_episodic_timeline(const ToolCall& call) {
  auto fn = call.nonblank("function_name");
  // Relies on the nonblank row for function_name in kEpisodicTimelineArgs, as fn is dereferenced
  // untested. Encoding matters for names such as "operator&", whose "&" would otherwise start a
  // new parameter.
  std::string path = "/api/v2/episodic/timeline?function_name=" + url_encode(*fn);
  // As in episodic_arc, the condition is about presence, so a window of 0 is written out and a
  // missing one is skipped.
  if (auto v = call.i64("window_hours")) path += fmt::format("&window_hours={}", *v);
  if (auto repo = call.nonblank("repo")) path += "&repo=" + url_encode(*repo);
  if (auto v = call.i64("limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "timeline", "GET", path, std::nullopt, k20s);
}

// The checkout's own records of the window; no network.
Json tool_episodic_recall(const ToolCall& call) {
  // Stays empty when the caller gives no limit, so that recall can tell "not given" from a number.
  // The separate variable is needed because u64's value is converted to size_t first.
  std::optional<std::size_t> limit;
  if (auto v = call.u64("limit")) limit = static_cast<std::size_t>(*v);
  // The window and the focus file are handed over as optionals too; no default is filled in on
  // this side. Text is read with text and not with nonblank, unlike the filters of the cloud
  // tools.
  const auto result = memory::episodic::recall(call.context, call.u64("window_hours"), call.text("focus_file"), limit);
  // Pretty-printed JSON inside a text result, whereas the cloud tools return whatever exchange
  // gives them.
  return text_result(json::dump_pretty(result.to_json()));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// No row carries a "required" message, in line with an entry that has no "required" list: a call
// with no arguments at all is valid.
constexpr ArgCheck kEpisodicRecallArgs[] = {
    {"window_hours", K::i64},
    {"focus_file", K::text},
    {"limit", K::i64},
};

// The defaults of 168 hours and 25 events appear here only as description text. If they change in
// the recall code, this text has to be changed by hand.
const ToolDef episodic_recall{
    .name = "zelk_episodic_recall",
    .run = tool_episodic_recall,
    .args = kEpisodicRecallArgs,
    .entry = R"json({
  "description": "Recall recent episodic events — intent logs, agent-to-agent sentinel messages, and pre-edit snapshots — grouped by time window. Answers 'what happened here recently?' for swarm handover and resume workflows. Local-only preview of the Bet 1 cloud episodic store; the response shape is stable across the local→cloud migration.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days)."
      },
      "focus_file": {
        "type": "string",
        "description": "Optional: filter events to those mentioning this file path or keyword."
      },
      "limit": {
        "type": "integer",
        "description": "Max events to return (most recent first). Default 25."
      }
    }
  },
  "annotations": {
    "title": "Recall Episodic Events",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The handler never reads these keys one by one, so this table and the schema are the only places
// here that name them. A key renamed in one must be renamed in the other and match what the
// service expects in the body.
constexpr ArgCheck kEpisodicNarrateArgs[] = {
    {"window_hours", K::i64},
    {"event_type", K::text},
    {"focus_file", K::text},
    {"focus_fn", K::text},
    {"repo", K::text},
    {"tier", K::text},
    {"limit", K::i64},
};

// Marked openWorldHint true, as the other cloud tools are, because the answer comes over the
// network; the local recall row has it false.
const ToolDef episodic_narrate{
    .name = "zelk_episodic_narrate",
    .run = tool_episodic_narrate,
    .args = kEpisodicNarrateArgs,
    .entry = R"json({
  "description": "Cloud-side compressed narration of an episodic-event window — one paragraph an agent can read instead of the raw rows. With an org LLM key configured the cloud calls a tier-shallow (default) or tier-deep model; without one it returns a deterministic 'Synthesized digest' fallback. Same filter shape as zelk_episodic_recall. Use when context is tight and you only need the gist.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days)."
      },
      "event_type": {
        "type": "string",
        "description": "Optional: only narrate events of this type (intent, sentinel, handover, …)."
      },
      "focus_file": {
        "type": "string",
        "description": "Optional: scope to events touching this file path."
      },
      "focus_fn": {
        "type": "string",
        "description": "Optional: scope to events touching this function name."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "tier": {
        "type": "string",
        "description": "'shallow' (cheap, default) or 'deep' (more capable). Ignored on the synthetic-fallback path."
      },
      "limit": {
        "type": "integer",
        "description": "Max events the narrator considers. Default 100."
      }
    }
  },
  "annotations": {
    "title": "Narrate Episodic Window",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// function_name must stay nonblank, matching the nonblank read in tool_episodic_timeline.
// Loosening it to text could let a blank string through to the dereference there.
constexpr ArgCheck kEpisodicTimelineArgs[] = {
    {"function_name", K::nonblank, "function_name is required."},
    {"window_hours", K::i64},
    {"repo", K::text},
    {"limit", K::i64},
};

// The cap of 500 is stated for callers only; the handler forwards limit as given and leaves the
// capping to the service.
const ToolDef episodic_timeline{
    .name = "zelk_episodic_timeline",
    .run = tool_episodic_timeline,
    .args = kEpisodicTimelineArgs,
    .entry = R"json({
  "description": "Per-function materialized timeline view from cloud episodic events. For one function name returns: total_events, first/last seen, counts_by_type, by_day buckets, agents_seen, plus the events slice itself (newest first). Use BEFORE refactoring or removing a function to see who's been touching it and when. Single call replaces a recall+filter+group dance.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "function_name": {
        "type": "string",
        "description": "Function name to materialize a timeline for. Required."
      },
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days)."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "limit": {
        "type": "integer",
        "description": "Max events in the response slice. Default 50, capped at 500. The total_events field reports the unbounded count."
      }
    },
    "required": [
      "function_name"
    ]
  },
  "annotations": {
    "title": "Per-Function Episodic Timeline",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// There is no gap_minutes row, which goes with the false flag that tool_episodic_agent_digest
// passes. Supporting the gap would take the flag, a row and a schema property.
constexpr ArgCheck kEpisodicAgentDigestArgs[] = {
    {"agent_id", K::nonblank, "agent_id is required."},
    {"window_hours", K::i64},
    {"repo", K::text},
    {"limit", K::i64},
};

const ToolDef episodic_agent_digest{
    .name = "zelk_episodic_agent_digest",
    .run = tool_episodic_agent_digest,
    .args = kEpisodicAgentDigestArgs,
    .entry = R"json({
  "description": "Per-agent materialized digest from cloud episodic events. For one agent_id returns: total_events, first/last seen, counts_by_type, by_day buckets, top_functions[] and top_files[] (count desc, name asc), plus the events slice itself (newest first). Use at session start to absorb what another agent has been doing without rereading the raw stream — the natural complement to zelk_episodic_timeline (function-centric) and zelk_episodic_recall (window query).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent_id": {
        "type": "string",
        "description": "Agent identifier to materialize a digest for. Required. Conventionally the producer's agent_id (e.g. 'claude', 'gemini', GitHub login, or a session id)."
      },
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days)."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "limit": {
        "type": "integer",
        "description": "Max events in the response slice. Default 50, capped at 500. The total_events field reports the unbounded count."
      }
    },
    "required": [
      "agent_id"
    ]
  },
  "annotations": {
    "title": "Per-Agent Episodic Digest",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The message spells out the comma-separated form because agent_ids is one string, not a JSON
// array. A call would pass "claude,gemini" rather than a list of two strings.
constexpr ArgCheck kEpisodicMultiSessionArcArgs[] = {
    {"agent_ids", K::nonblank, "agent_ids is required (comma-separated list)."},
    {"window_hours", K::i64},
    {"gap_minutes", K::i64},
    {"repo", K::text},
    {"limit", K::i64},
};

// The entry is a raw string, so the backslashes in \"untyped\" stay in the text, where JSON needs
// them to escape the quotes. Removing them would leave the entry invalid JSON.
const ToolDef episodic_multi_session_arc{
    .name = "zelk_episodic_multi_session_arc",
    .run = tool_episodic_multi_session_arc,
    .args = kEpisodicMultiSessionArcArgs,
    .entry = R"json({
  "description": "Interleaved per-session arc across 2+ agent_ids. Computes the per-session arc for each agent (same shape as zelk_episodic_session_arc) and merges the segments into a single timeline ordered by start_ts, with each merged segment carrying its source agent_id. Returns {agent_ids[], window_hours, gap_minutes, total_events, segment_count, per_agent_segment_counts[], counts_by_intent_type{} (typed-intent rollup across every agent's events; bucket sum = total_events; untyped events fall under \"untyped\"), segments[]}. Use to render a multi-agent activity timeline (e.g. claude vs gemini working concurrently) without stitching the per-agent responses client-side. Up to 16 agent_ids per call.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent_ids": {
        "type": "string",
        "description": "Comma-separated agent_ids. Up to 16, deduplicated, empty entries dropped."
      },
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168."
      },
      "gap_minutes": {
        "type": "integer",
        "description": "Inactivity gap that closes one segment and opens the next (per agent). Default 30."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "limit": {
        "type": "integer",
        "description": "Per-agent event cap. Default 500, max 1000."
      }
    },
    "required": [
      "agent_ids"
    ]
  },
  "annotations": {
    "title": "Multi-Session Arc",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The same optional rows as the multi-session table; only the required key differs, and it must
// equal the name that tool_episodic_session_arc hands to episodic_arc.
constexpr ArgCheck kEpisodicSessionArcArgs[] = {
    {"agent_id", K::nonblank, "agent_id is required."},
    {"window_hours", K::i64},
    {"gap_minutes", K::i64},
    {"repo", K::text},
    {"limit", K::i64},
};

// Here too the escaped quotes around "untyped" must keep their backslashes. The text may hold
// quotes and parentheses freely, as only the sequence )json" closes the literal.
const ToolDef episodic_session_arc{
    .name = "zelk_episodic_session_arc",
    .run = tool_episodic_session_arc,
    .args = kEpisodicSessionArcArgs,
    .entry = R"json({
  "description": "Per-session arc materialized view from cloud episodic events. For one agent_id (which doubles as session_id) returns the events grouped into time-ordered segments separated by `gap_minutes` of inactivity. Each segment carries: index, start_ts, end_ts, duration_seconds, event_count, counts_by_type[] (count desc, name asc), counts_by_intent_type{} (per-segment typed-intent rollup; bucket sum = event_count; untyped under \"untyped\"), top_function, top_file, first_summary, last_summary. Top-level response also carries counts_by_intent_type{} aggregated across all segments (bucket sum = total_events). Use to render an arc visualization or to write a one-liner per work-burst without re-fetching events. Sibling to zelk_episodic_agent_digest (top-N rankings, one row per agent) — same scoping, time-ordered output instead of collapsed.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent_id": {
        "type": "string",
        "description": "Agent identifier (or session id) to materialize an arc for. Required."
      },
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days)."
      },
      "gap_minutes": {
        "type": "integer",
        "description": "Inactivity gap that closes one segment and opens the next. Default 30."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "limit": {
        "type": "integer",
        "description": "Cap on events the arc considers (newest-first). Default 500, max 1000."
      }
    },
    "required": [
      "agent_id"
    ]
  },
  "annotations": {
    "title": "Per-Session Arc",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// Each row is optional and each key is read in tool_episodic_recall_cloud. A row added here
// without a matching q.add there would be checked and then never sent.
constexpr ArgCheck kEpisodicRecallCloudArgs[] = {
    {"window_hours", K::i64},
    {"event_type", K::text},
    {"agent_id", K::text},
    {"focus_fn", K::text},
    {"focus_file", K::text},
    {"repo", K::text},
    {"intent_type", K::text},
    {"limit", K::i64},
};

// The intent_type names are listed for the caller only. The handler sends the value on without
// comparing it, so the set of accepted names is the service's to decide.
const ToolDef episodic_recall_cloud{
    .name = "zelk_episodic_recall_cloud",
    .run = tool_episodic_recall_cloud,
    .args = kEpisodicRecallCloudArgs,
    .entry = R"json({
  "description": "Unified window query over cloud episodic events. Filter rows by any combination of agent_id, event_type, focus_fn, focus_file, repo, and a window_hours lookback. Returns {window_hours, total_events, returned, events[], counts_by_type, narration} — the same shape the cloud /recall route emits, with `narration` being a one-line deterministic digest. Sits between zelk_episodic_timeline (function-only, day-bucketed) and zelk_episodic_agent_digest (agent-only, top-N refs): use this when you want raw events with two or more axes narrowed at once. Cloud-backed sibling to zelk_episodic_recall (which reads only the local .zelk/* signals).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "window_hours": {
        "type": "integer",
        "description": "Lookback window in hours. Default 168 (7 days). Minimum 1."
      },
      "event_type": {
        "type": "string",
        "description": "Filter by event_type (e.g. 'intent', 'pr_review', 'suggest_edit')."
      },
      "agent_id": {
        "type": "string",
        "description": "Filter by agent_id (the producer's handle, e.g. 'claude-foo' or a session id)."
      },
      "focus_fn": {
        "type": "string",
        "description": "Filter by a function name in refs_fn (any event whose refs_fn array contains the value)."
      },
      "focus_file": {
        "type": "string",
        "description": "Filter by a file path in refs_file."
      },
      "repo": {
        "type": "string",
        "description": "Optional: scope to a single repo (github full_name)."
      },
      "intent_type": {
        "type": "string",
        "description": "S2-TICR: filter by canonical intent_type — one of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. Server returns 400 on a typo so a misspelled value never silently empties the result."
      },
      "limit": {
        "type": "integer",
        "description": "Max events in the response slice. Default 25, capped at 500. The total_events field reports the unbounded count."
      }
    }
  },
  "annotations": {
    "title": "Unified Episodic Recall",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
