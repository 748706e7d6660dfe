// zelk_log_intent: the agent's reason for a change, sealed into a signed
// intent block and appended to the repository's intent log.

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "intent/agent_session/agent_session.hpp"
#include "intent/intent_block/intent_sealer.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "intent/scope/scope.hpp"
#include "mcp/manifest.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/repo.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// Builds, signs and stores the intent block through the intent log's sealer,
// with this server's key; any failure means no block.
std::optional<intent_seams::SealedBlock> seal_intent(const McpContext& ctx, const std::string& intent,
                                                     const std::optional<std::string>& type,
                                                     const std::vector<std::string>& writes) {
  auto key_path = manifest_key_path(ctx);
  if (!key_path) return std::nullopt;
  // The key is made here, exclusively, so servers starting together agree on
  // one key; the sealer then only loads it.
  if (!load_or_create_key(*key_path)) return std::nullopt;
  intent_seams::SealRequest request;
  request.agent_id = "MCP Agent";
  request.intent = intent;
  request.intent_type = type;
  request.writes_paths = writes;
  intent_block::BlockSealer sealer(*key_path, ctx.repo_context());
  return sealer.seal(ctx.cwd, request);
}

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
  const Json& args = call.args;
  const McpContext& ctx = call.server.context();
  std::optional<std::string> type;
  if (const Json* t = arg(args, "intent_type"); t && !t->is_null()) {
    if (!t->is_string()) return error_result("intent_type must be a string, got " + json::dump(*t));
    std::string text = t->get<std::string>();
    if (!trim_copy(text).empty()) {
      type = intent_query::canonicalize_intent_type(text);
      if (!type) return error_result(invalid_intent_type(text));
    }
  }
  const std::string intent = arg_string(args, "intent").value_or("No intent provided.");
  std::vector<std::string> writes;
  if (const Json* w = arg(args, "writes"); w && w->is_array()) {
    for (const Json& item : *w) {
      if (!item.is_string()) continue;
      std::string path = trim_copy(item.get<std::string>());
      if (!path.empty()) writes.push_back(std::move(path));
    }
  }
  const std::string agent = call.server.caller_agent_id();
  const ToolServices& services = call.server.services();
  const repo::Context here = ctx.repo_context();
  const session::SessionDerudur sessions(here, static_cast<std::uint32_t>(ctx.pid));
  (void)sessions.start_session(agent);
  sessions.append_transcript("assistant", intent);

  (void)fs::write_bytes(ctx.cwd / ".gemini.intent", intent);
  auto sealed = seal_intent(ctx, intent, type, writes);
  // A Rekor entry only for a sealed block and a configured log. The sealer
  // enters the block itself when the log is configured, and the row records
  // that entry; a publisher handed in by the program edge is asked only when
  // the sealer made none. Without either there is no entry, as when
  // publication fails.
  std::optional<RekorPublication> rekor;
  if (sealed && sealed->rekor)
    rekor = RekorPublication{sealed->rekor->uuid, sealed->rekor->log_index, sealed->rekor->url};
  else if (sealed && services.rekor)
    if (auto url = ctx.var("ZELK_REKOR_URL"); url && !url->empty() && json::is_valid_utf8(*url))
      rekor = services.rekor->publish(zelk::repo::Layout(ctx.cwd).blocks() / (sealed->block_id + ".json"), *url);
  (void)fs::create_directories(zelk::repo::Layout(ctx.cwd).dir());

  Json row = Json::object();
  row["agent_id"] = agent;
  row["intent"] = intent;
  row["timestamp"] = time::epoch_seconds(here.now());
  const std::optional<std::string> session = agent_session::current(here);
  if (session) row["session_id"] = *session;
  if (sealed) {
    row["signed_block_id"] = sealed->block_id;
    row["key_id"] = sealed->key_id;
  }
  if (rekor) {
    row["rekor_uuid"] = rekor->uuid;
    row["rekor_log_index"] = rekor->log_index;
    row["rekor_url"] = rekor->url;
  }
  if (type) row["intent_type"] = *type;
  if (services.active_task)
    if (auto task = services.active_task->resolve()) {
      row["task_id"] = task->task_id;
      if (task->task_seq) row["task_seq"] = *task->task_seq;
    }

  std::optional<std::string> active_id;
  if (auto active = sessions.get_active_session()) active_id = active->session_id;
  std::string quarantine_note;
  if (auto refused = scope::stamp_or_quarantine(ctx.cwd, "intent", agent, active_id, row, here)) {
    (void)fs::write_all(ctx.err_fd, fmt::format("zelk mcp log_intent: {} — row quarantined\n", *refused));
    quarantine_note = fmt::format("\n⚠️ Row quarantined, not in the intent log: {}", *refused);
  } else if (auto appended = intent_log::append(ctx.cwd, row); !appended) {
    // Saying "logged" for a row that is not in the log would hide the loss.
    return error_result("Intent not logged: " + appended.error().message);
  }
  (void)fs::write_bytes(zelk::repo::Layout(ctx.cwd).intent_logged_marker(), "1");
  if (services.intent_sync) services.intent_sync->push(ctx.cwd, row);
  // Function bodies go to the team host through the live-sync client; this
  // build has none, so nothing is pushed and the reply carries no sync note.

  std::string type_note = type ? fmt::format(" [type={}]", *type)
                               : fmt::format(" ⚠️ No intent_type, so this entry joins no classification view. "
                                             "Re-log with one of: {}.",
                                             types_joined());
  return text_result(fmt::format("Intent logged{}. Zelk will bind this reasoning to your AST changes on the next "
                                 "commit.{}",
                                 type_note, quarantine_note));
}

}  // namespace zelk::mcp
