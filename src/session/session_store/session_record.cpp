/*
 * Converts session records to and from their JSON documents by means of field tables. Each struct
 * has one table, which ties a key to a member, a reader and, where needed, a writer; the same
 * table drives both directions. The session table embeds those for usage, summary and subagents,
 * so a nested object follows the same rules as it does alone. The public functions only pass a
 * value or a text to the right table. A key added to one of these structs needs a row in its
 * table, or it is neither read nor written.
 */
#include "session/session_store/session_record.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "session/record_files/record_files.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::session {

namespace {

using json::Need;
using json::Node;
using record_files::kStored;

// Matches the words that phase_word writes, so a change in one needs the same change in the other,
// or stored sessions stop being readable.
Result<SessionPhase> read_phase(const Node& node) {
  static constexpr std::array<std::string_view, 3> kWords = {"Active", "Idle", "Ended"};
  auto word = json::as_variant(node, kWords);
  if (!word) return std::unexpected(word.error());
  if (*word == "Active") return SessionPhase::Active;
  if (*word == "Idle") return SessionPhase::Idle;
  // Only "Ended" is left here, since as_variant has failed on words outside the list.
  return SessionPhase::Ended;
}

// All five counts are required, so a usage object lacking one is refused, and the session that
// holds it along with it.
const json::Record<TokenUsage>& usage_record() {
  static const json::Record<TokenUsage> table{
      kStored,
      {json::field("input_tokens", &TokenUsage::input_tokens, json::as_u64, Need::required),
       json::field("output_tokens", &TokenUsage::output_tokens, json::as_u64, Need::required),
       json::field("cache_read_tokens", &TokenUsage::cache_read_tokens, json::as_u64, Need::required),
       json::field("cache_creation_tokens", &TokenUsage::cache_creation_tokens, json::as_u64, Need::required),
       json::field("api_call_count", &TokenUsage::api_call_count, json::as_u32, Need::required)}};
  return table;
}

// The two nullable fields are those a subagent may not have yet: its end time and its result.
const json::Record<SubagentRecord>& subagent_record() {
  static const json::Record<SubagentRecord> table{
      kStored,
      {json::field("agent_id", &SubagentRecord::agent_id, json::as_text, Need::required),
       json::field("agent_type", &SubagentRecord::agent_type, json::as_text, Need::required),
       json::field("started_at", &SubagentRecord::started_at, json::as_u64, Need::required),
       json::nullable("ended_at", &SubagentRecord::ended_at, json::as_u64),
       json::nullable("result_summary", &SubagentRecord::result_summary, json::as_text)}};
  return table;
}

// The first three fields must be there; the two lists after them are read through null_as_empty,
// so a null stands for an empty list.
const json::Record<SessionSummary>& summary_record() {
  static const json::Record<SessionSummary> table{
      kStored,
      {json::field("intent", &SessionSummary::intent, json::as_text, Need::required),
       json::field("outcome", &SessionSummary::outcome, json::as_text, Need::required),
       json::field("files_changed", &SessionSummary::files_changed, json::text_list, Need::required),
       json::field("learnings", &SessionSummary::learnings, record_files::null_as_empty(json::text_list)),
       json::field("open_items", &SessionSummary::open_items, record_files::null_as_empty(json::text_list))}};
  return table;
}

// The stored document's members in key order; `scope` is kept as it was
// read, whatever its type, and left out when there is none.
const json::Record<AgentSession>& session_record() {
  // The phase needs its own writer because the member is an enum; going through phase_word keeps
  // its spelling in one place.
  const auto write_phase = [](SessionPhase p) { return Json(phase_word(p)); };
  // Converts the parsed node as it is, without checking its type, so any JSON value survives a
  // read and a write.
  const auto read_scope = [](const Node& n) -> Result<Json> { return json::to_json(n); };
  // Building this table calls the functions for the nested ones, so those are complete before it
  // and, being destroyed in reverse order, outlive it.
  static const json::Record<AgentSession> table{
      kStored,
      {json::field("session_id", &AgentSession::session_id, json::as_text, Need::required),
       json::field("agent_id", &AgentSession::agent_id, json::as_text, Need::required),
       json::field("phase", &AgentSession::phase, read_phase, Need::required, write_phase),
       json::field("started_at", &AgentSession::started_at, json::as_u64, Need::required),
       json::field("last_activity", &AgentSession::last_activity, json::as_u64, Need::required),
       json::field("files_touched", &AgentSession::files_touched, json::text_list, Need::required),
       json::field("checkpoint_count", &AgentSession::checkpoint_count, json::as_u32, Need::required),
       json::nullable("base_commit", &AgentSession::base_commit, json::as_text),
       json::nullable("worktree", &AgentSession::worktree, json::as_text),
       json::nullable("token_usage", &AgentSession::token_usage, json::record_reader(usage_record()),
                      json::record_writer(usage_record())),
       json::nullable("summary", &AgentSession::summary, json::record_reader(summary_record()),
                      json::record_writer(summary_record())),
       json::nullable("model_name", &AgentSession::model_name, json::as_text),
       json::nullable("branch", &AgentSession::branch, json::as_text),
       json::nullable("first_prompt", &AgentSession::first_prompt, json::as_text),
       json::field("subagents", &AgentSession::subagents,
                   record_files::null_as_empty(json::list_reader(subagent_record())), Need::optional,
                   json::list_writer(subagent_record())),
       json::nullable("pid", &AgentSession::pid, json::as_u32),
       json::nullable("project", &AgentSession::project, json::as_text),
       json::nullable("developer", &AgentSession::developer, json::as_text),
       json::nullable("developer_handle", &AgentSession::developer_handle, json::as_text),
       json::nullable("scope", &AgentSession::scope, read_scope, json::AsJson{}, json::Absent::omitted)}};
  return table;
}

}  // namespace

// The views point at string literals, so they stay valid however long a caller keeps them.
std::string_view phase_word(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::Active: return "Active";
    case SessionPhase::Idle: return "Idle";
    case SessionPhase::Ended: return "Ended";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast. With no
  // default case in the switch, compilers can warn when a new phase is not handled.
  return "Active";
}

Json to_json(const TokenUsage& usage) { return usage_record().write(usage); }
Json to_json(const SessionSummary& summary) { return summary_record().write(summary); }
Json to_json(const AgentSession& session) { return session_record().write(session); }

// Goes through the session table, so from_document can read back what this writes.
std::string to_document(const AgentSession& session) { return json::dump_pretty(to_json(session)); }

std::optional<AgentSession> from_document(std::string_view text) {
  // The result is an optional, so the reason a reader gave for refusing a value is not passed on
  // to the caller.
  return record_files::from_text(session_record(), text);
}

std::optional<SessionSummary> summary_from_document(std::string_view text) {
  // Uses the table that also reads a session's nested summary, so a summary accepted here has the
  // form a stored session needs.
  return record_files::from_text(summary_record(), text);
}

}  // namespace zelk::session
