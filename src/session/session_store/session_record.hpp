#pragma once
// The record of one coding-agent session of a checkout and the JSON document
// it is stored as (`sessions/<session_id>.json` and its per-user copy).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::session {

// "Idle" is never set by the store and counts like "Active": only "Ended" is
// finished.
enum class SessionPhase { Active, Idle, Ended };

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint32_t api_call_count = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct SubagentRecord {
  std::string agent_id;
  std::string agent_type;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::optional<std::string> result_summary;
  friend bool operator==(const SubagentRecord&, const SubagentRecord&) = default;
};

struct SessionSummary {
  std::string intent;
  std::string outcome;
  std::vector<std::string> files_changed;
  std::vector<std::string> learnings;
  std::vector<std::string> open_items;
  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// Fields in the key order of the stored document.
struct AgentSession {
  std::string session_id;
  std::string agent_id;
  SessionPhase phase = SessionPhase::Active;
  std::uint64_t started_at = 0;
  std::uint64_t last_activity = 0;
  // Work-tree relative paths with "/", or "external:" and a path outside it;
  // no duplicates, in the order first touched.
  std::vector<std::string> files_touched;
  std::uint32_t checkpoint_count = 0;
  std::optional<std::string> base_commit;  // 7 hex digits of HEAD at start
  std::optional<std::string> worktree;     // working directory at start
  std::optional<TokenUsage> token_usage;
  std::optional<SessionSummary> summary;
  std::optional<std::string> model_name;
  std::optional<std::string> branch;  // HEAD's short name at start ("HEAD" when detached)
  std::optional<std::string> first_prompt;
  std::vector<SubagentRecord> subagents;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> project;
  std::optional<std::string> developer;
  std::optional<std::string> developer_handle;
  std::optional<Json> scope;  // kept and written back unchanged
  friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

std::string_view phase_word(SessionPhase phase);

Json to_json(const TokenUsage& usage);
Json to_json(const SessionSummary& summary);
Json to_json(const AgentSession& session);

// The stored document: indented by two spaces, every absent value `null`
// except `scope`, whose key is left out; no line feed after the brace.
std::string to_document(const AgentSession& session);
// Nothing when the text is not a readable record: a key given twice, a
// required key missing, a value of the wrong type or range, an unknown phase
// word, or anything but white space after the object, at any depth.
std::optional<AgentSession> from_document(std::string_view text);
// A summary object alone (as a model is asked to give one), by the same rules.
std::optional<SessionSummary> summary_from_document(std::string_view text);

}  // namespace zelk::session
