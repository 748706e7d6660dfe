// zelk_log_intent: the agent's reason for a change, sealed into a signed
// intent block and appended to the repository's intent log. The row, its
// seal, stamp and quarantine are the intent log's (intent_logging::mcp_log_intent);
// this adapter reads the arguments, keeps the server's agent session and
// renders the reply.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/intent_block/intent_sealer.hpp"
#include "intent/intent_logging/logging.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "mcp/manifest.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/repo.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// This server's sealer: blocks are signed with the server's key (made here,
// exclusively, so servers starting together agree on one key) in the name of
// "MCP Agent". A Rekor entry only for a sealed block and a configured log:
// the sealer enters the block itself when the log is configured; a publisher
// handed in by the program edge is asked only when the sealer made none.
// Any failure means no block.
class ServerSealer final : public intent_seams::IntentSealer {
 public:
  ServerSealer(const McpContext& ctx, const repo::Context& here, const ToolServices& services)
      : ctx_(ctx), here_(here), services_(services) {}

  std::optional<intent_seams::SealedBlock> seal(const std::filesystem::path& root,
                                                const intent_seams::SealRequest& request) override {
    auto key_path = manifest_key_path(ctx_);
    if (!key_path) return std::nullopt;
    if (!load_or_create_key(*key_path)) return std::nullopt;
    intent_seams::SealRequest own;
    own.agent_id = "MCP Agent";
    own.intent = request.intent;
    own.intent_type = request.intent_type;
    own.writes_paths = request.writes_paths;
    intent_block::BlockSealer sealer(*key_path, here_);
    auto sealed = sealer.seal(root, own);
    if (sealed && !sealed->rekor && services_.rekor)
      if (auto url = ctx_.var("ZELK_REKOR_URL"); url && !url->empty() && json::is_valid_utf8(*url))
        if (auto entry = services_.rekor->publish(zelk::repo::Layout(root).blocks() / (sealed->block_id + ".json"), *url))
          sealed->rekor = intent_seams::RekorEntry{entry->uuid, entry->log_index, entry->url};
    return sealed;
  }

 private:
  const McpContext& ctx_;
  const repo::Context& here_;
  const ToolServices& services_;
};

std::string types_joined() {
  std::string out;
  for (std::string_view t : intent_query::kIntentTypes) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

Json tool_log_intent(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  std::optional<std::string> type;
  if (const Json* t = call.value("intent_type"); t && !t->is_null()) {
    if (!t->is_string()) return error_result("intent_type must be a string, got " + json::dump(*t));
    std::string text = t->get<std::string>();
    if (!trim_copy(text).empty()) {
      type = intent_query::canonicalize_intent_type(text);
      if (!type) return error_result(invalid_intent_type(text));
    }
  }
  intent_logging::McpLogIntentArgs row;
  row.intent = call.text("intent").value_or("No intent provided.");
  row.intent_type = type;
  if (const Json* w = call.value("writes"); w && w->is_array()) {
    for (const Json& item : *w) {
      if (!item.is_string()) continue;
      std::string path = trim_copy(item.get<std::string>());
      if (!path.empty()) row.writes.push_back(std::move(path));
    }
  }
  row.agent_id = call.server.caller_agent_id();
  const ToolServices& services = call.server.services();
  const repo::Context& here = call.context;
  const session::SessionDerudur& sessions = call.sessions;
  (void)sessions.start_session(row.agent_id);
  // The transcript is a side record of the conversation: the intent is logged without it.
  (void)sessions.append_transcript("assistant", row.intent);
  if (auto active = sessions.get_active_session()) row.stamp_session = active->session_id;

  ServerSealer sealer(ctx, here, services);
  const auto logged = intent_logging::mcp_log_intent(
      row, here, {.sealer = &sealer, .active_task = services.active_task, .pusher = services.intent_sync});
  // Saying "logged" for a row that is not in the log would hide the loss.
  if (logged.outcome == intent_logging::LogIntentOutcome::write_failed)
    return error_result("Intent not logged: " + logged.error.value_or(""));
  std::string quarantine_note;
  if (logged.outcome == intent_logging::LogIntentOutcome::quarantined) {
    const std::string refused = logged.error.value_or("");
    (void)fs::write_all(ctx.err_fd, fmt::format("zelk mcp log_intent: {} — row quarantined\n", refused));
    quarantine_note = fmt::format("\n⚠️ Row quarantined, not in the intent log: {}", refused);
  }
  // The named files' function bodies go to teammates, best effort.
  push_intent_files(call, row.writes);

  std::string type_note = type ? fmt::format(" [type={}]", *type)
                               : fmt::format(" ⚠️ No intent_type, so this entry joins no classification view. "
                                             "Re-log with one of: {}.",
                                             types_joined());
  return text_result(fmt::format("Intent logged{}. Zelk will bind this reasoning to your AST changes on the next "
                                 "commit.{}",
                                 type_note, quarantine_note));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kLogIntentArgs[] = {
    {"intent", K::text},
    {"writes", K::array},
    {"intent_type", K::text},
};

const ToolDef log_intent{
    .name = "zelk_log_intent",
    .run = tool_log_intent,
    .args = kLogIntentArgs,
    .entry = R"json({
  "description": "MANDATORY: You MUST call this tool after making code changes and BEFORE committing. Logs your architectural intent so Zelk can link your reasoning to the AST changes. If you skip this, the pre-commit hook will detect 'Intent Poisoning' and may block the commit. Call this every time you finish a set of edits. Pass `writes` with the files you touched so Zelk can verify at commit that you did exactly what you said — anything you touch beyond that list is flagged (and blocked in strict mode). Always pass `intent_type` — one of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. It is what every classification view, histogram and `--type` filter reads; an entry without one is logged but appears in none of them, which is why most of this repo's log is unclassified. Pick the closest of the seven rather than leaving it out.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "intent": {
        "type": "string",
        "description": "1-2 sentence explanation of WHY you made these changes. Must reference the functions/classes you modified."
      },
      "writes": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "The repo-relative paths this change touches (the files you edited/created). Zelk records them as your declared scope and, at commit, flags any file you changed that isn't listed here — the 'did exactly what I said' check. List the files honestly; leave empty only if you truly can't scope the change."
      },
      "intent_type": {
        "type": "string",
        "description": "How to classify this change. One of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps — the closed set every reader treats as an enum. Case is repaired; a value outside the set is rejected with isError rather than stored, because a type no view can render looks filed and is not."
      }
    },
    "required": [
      "intent",
      "intent_type"
    ]
  },
  "annotations": {
    "title": "Log Architectural Intent",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
