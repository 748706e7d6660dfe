#pragma once
// The records of orchestration runs (".zelk/orchestrate/<id>.json") and of the issue daemon
// ("DAEMON_STATE.json"): plain values, each declared once in a member table that reads and
// writes it. Every key is written every time, in declaration order, absent optionals as null;
// reading skips unknown keys, refuses a key given twice, a wrong type or range and an unknown
// enumeration spelling, and names the offending key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::orchestrate_records {

enum class AgentType { ClaudeCode, GeminiCli };              // "claude_code", "gemini_cli"
enum class TaskStatus { Pending, Running, Done, Failed };    // a duo task's own status
enum class RelayType { Output, Question, Answer };
enum class OrchestrationStatus { Planning, Running, Paused, Completed, Failed, Cancelled };
enum class WaveStatus { Pending, Running, Validating, Passed, Failed, Retrying };
enum class OrchestrateMode { Wave, Duo };

// "Claude Code", "Gemini CLI".
std::string_view display(AgentType agent);
// The capitalised name people see: "Paused" for paused.
std::string_view display(OrchestrationStatus status);

// "round_robin", "smart", or {"manual": [agents]}; a bare "manual" does not read.
struct AssignmentStrategy {
  enum class Kind { RoundRobin, Smart, Manual } kind = Kind::RoundRobin;
  std::vector<AgentType> manual;
  bool operator==(const AssignmentStrategy&) const = default;
};

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  double cost_usd = 0.0;
  std::uint64_t saved_by_handover = 0;
  std::uint64_t saved_by_resume = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct SessionTokenStats {
  std::uint64_t total_input = 0;
  std::uint64_t total_output = 0;
  std::uint64_t total_tokens = 0;
  double total_cost_usd = 0.0;
  std::uint64_t gemini_tokens = 0;
  double gemini_cost_usd = 0.0;
  std::uint64_t claude_tokens = 0;
  double claude_cost_usd = 0.0;
  std::uint64_t tokens_saved_handover = 0;
  std::uint64_t tokens_saved_resume = 0;
  std::uint64_t estimated_without_zelk = 0;
  double estimated_cost_without_zelk = 0.0;
  double savings_pct = 0.0;
  bool operator==(const SessionTokenStats&) const = default;
};

struct DuoTask {
  std::uint64_t id = 0;
  std::string action;
  AgentType agent = AgentType::ClaudeCode;
  std::vector<std::uint64_t> depends_on;
  TaskStatus status = TaskStatus::Pending;
  std::string output;
  std::optional<std::string> relay_summary;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> completed_at;
  std::uint32_t retry_count = 0;
  std::optional<TokenUsage> usage;
  std::optional<std::string> summary;
  bool operator==(const DuoTask&) const = default;
};

struct DuoRound {
  std::uint64_t id = 0;
  std::vector<std::uint64_t> task_ids;
  std::string relay_context;
  bool operator==(const DuoRound&) const = default;
};

struct RelayMessage {
  AgentType from = AgentType::ClaudeCode;
  AgentType to = AgentType::GeminiCli;
  std::string content;
  std::uint64_t round_id = 0;
  RelayType msg_type = RelayType::Output;
  bool operator==(const RelayMessage&) const = default;
};

struct OrchestrateWave {
  std::uint64_t id = 0;
  std::string action;
  std::vector<std::string> files;
  std::vector<std::string> functions;
  std::string verify = "cargo build";
  AgentType assigned_agent = AgentType::ClaudeCode;
  WaveStatus status = WaveStatus::Pending;
  std::string logs;
  std::optional<std::string> review_summary;
  std::optional<double> risk_score;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> completed_at;
  std::uint32_t retry_count = 0;
  std::optional<std::string> git_ref_before;
  std::optional<TokenUsage> usage;
  bool operator==(const OrchestrateWave&) const = default;
};

struct OrchestrationSession {
  std::string id;
  std::string objective;
  AssignmentStrategy strategy;
  OrchestrationStatus status = OrchestrationStatus::Planning;
  std::vector<OrchestrateWave> waves;
  std::uint64_t current_wave = 0;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<AgentType> agents_available;
  OrchestrateMode mode = OrchestrateMode::Wave;
  std::vector<DuoTask> tasks;
  std::vector<DuoRound> rounds;
  std::vector<RelayMessage> relay_log;
  std::optional<SessionTokenStats> token_stats;
  bool operator==(const OrchestrationSession&) const = default;
};

Result<OrchestrationSession> read_session(const json::Node& node);
Result<OrchestrationSession> parse_session(std::string_view text);
Json to_json(const OrchestrationSession& session);
// The session file's text: indented by two spaces, no line break at the end.
std::string session_text(const OrchestrationSession& session);
Result<TokenUsage> read_usage(const json::Node& node);
Json to_json(const TokenUsage& usage);
Result<DuoTask> read_task(const json::Node& node);
Json to_json(const DuoTask& task);
Result<RelayMessage> read_relay(const json::Node& node);
Json to_json(const RelayMessage& message);
Result<DuoRound> read_round(const json::Node& node);
Json to_json(const DuoRound& round);
Result<OrchestrateWave> read_wave(const json::Node& node);
Json to_json(const OrchestrateWave& wave);

// Newest first by created_at; sessions created at the same second keep their order.
void sort_for_listing(std::vector<OrchestrationSession>& sessions);

// One element of a decomposition plan's "waves": (action, files, functions, verify), the
// defaults for anything unusable ("", [], [], "cargo build"). Never fails.
struct PlannedWave {
  std::string action;
  std::vector<std::string> files;
  std::vector<std::string> functions;
  std::string verify = "cargo build";
  bool operator==(const PlannedWave&) const = default;
};
PlannedWave planned_wave(const Json& element);

// ---- the issue daemon's state file -------------------------------------------------------

struct WorkerState {
  std::string issue_id;
  std::string identifier;
  std::string title;
  std::uint64_t started_at = 0;
  std::uint64_t elapsed_secs = 0;
  bool operator==(const WorkerState&) const = default;
};

struct CompletedWorker {
  std::string issue_id;
  std::string identifier;
  bool success = false;
  std::optional<std::string> pr_url;
  std::optional<std::string> error;
  std::uint64_t duration_secs = 0;
  std::optional<std::uint64_t> tokens;
  std::optional<double> cost;
  bool operator==(const CompletedWorker&) const = default;
};

struct DaemonState {
  bool running = false;
  std::string tracker;
  std::string project_slug;
  std::uint64_t poll_interval_ms = 0;
  std::uint64_t max_concurrent = 0;
  std::vector<WorkerState> workers;
  std::vector<CompletedWorker> recent;
  std::uint64_t completed_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t total_tokens = 0;
  double total_cost = 0.0;
  std::uint64_t updated_at = 0;
  bool operator==(const DaemonState&) const = default;
};

Result<DaemonState> parse_daemon_state(std::string_view text);
Json to_json(const DaemonState& state);

}  // namespace zelk::orchestrate_records
