// Member tables of the orchestration and issue-daemon records.

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "zelk/json_record.hpp"

namespace zelk::orchestrate_records {

namespace {

using json::Need;
using json::Node;

// Converts orchestration sessions, their parts and the issue daemon's state between structs and
// JSON. Each struct has one table whose rows tie a key to a member, a reader and, where needed, a
// writer, so both directions share the same list of keys. Text is first parsed into a Node tree
// and then read by the table of the outermost record, whose rows call the readers of the nested
// ones. Writing goes the same way down and builds Json values. planned_wave stands apart: it uses
// no table and drops what does not fit instead of failing.
constexpr std::array<std::string_view, 2> kAgents{"claude_code", "gemini_cli"};
// A spelling's position is the number of its enumerator: "done" at index 2 is read as
// static_cast<TaskStatus>(2). A status added or moved here needs the same place in the
// enumeration, or stored records change meaning.
constexpr std::array<std::string_view, 4> kTaskStatuses{"pending", "running", "done", "failed"};
constexpr std::array<std::string_view, 3> kRelayTypes{"output", "question", "answer"};
// display(OrchestrationStatus) has a second array in this same order, so the two must change
// together.
constexpr std::array<std::string_view, 6> kSessionStatuses{"planning",  "running", "paused",
                                                           "completed", "failed",  "cancelled"};
constexpr std::array<std::string_view, 6> kWaveStatuses{"pending", "running", "validating",
                                                        "passed",  "failed",  "retrying"};
constexpr std::array<std::string_view, 2> kModes{"wave", "duo"};

// An enumeration read from and written as one of its spellings, in declaration order.
template <class E, std::size_t N>
struct Spelled {
  // A reference, so copies of a Spelled kept in the tables still use the namespace-scope array,
  // which must outlive them.
  const std::array<std::string_view, N>& names;
  // Reads one spelling: as_variant checks the node against the names, then the loop turns the
  // accepted name into its index. With kTaskStatuses, "failed" is found at 3 and becomes the
  // enumerator numbered 3.
  Result<E> operator()(const Node& n) const {
    auto v = json::as_variant(n, names);
    if (!v) return std::unexpected(v.error());
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == *v) return static_cast<E>(i);
    }
    // Reached only when the accepted value equals none of the names.
    return std::unexpected(json::invalid_value(n, "a known spelling"));
  }
  // The value is used as an index without a range check, so it must be an enumerator that has a
  // spelling.
  Json operator()(const E& e) const { return Json(std::string(names[static_cast<std::size_t>(e)])); }
};

// Each object is both reader and writer, picked by the argument: a Node is read, an enumerator is
// written. That is why the tables pass it twice in a row. The size must equal that of the array,
// or the reference does not bind and the build fails.
const Spelled<AgentType, 2> agent_type{kAgents};
const Spelled<TaskStatus, 4> task_status{kTaskStatuses};
const Spelled<RelayType, 3> relay_type{kRelayTypes};
const Spelled<OrchestrationStatus, 6> session_status{kSessionStatuses};
const Spelled<WaveStatus, 6> wave_status{kWaveStatuses};
const Spelled<OrchestrateMode, 2> mode_spelling{kModes};

Result<std::vector<std::uint64_t>> u64_list(const Node& n) { return json::as_list(n, json::as_u64); }
Result<std::vector<AgentType>> agent_list(const Node& n) { return json::as_list(n, agent_type); }
// Starting from Json::array() makes an empty list come out as [] and not as null.
Json agents_json(const std::vector<AgentType>& agents) {
  Json out = Json::array();
  for (AgentType a : agents) out.push_back(agent_type(a));
  return out;
}

// T cannot be deduced from the reader, so callers name it, as in list_of<DuoTask>(read_task); F is
// deduced.
template <class T, class F>
auto list_of(F read) {
  // The reader is captured by value because the returned closure is stored in a static table and
  // outlives this call.
  return [read](const Node& n) -> Result<std::vector<T>> { return json::as_list(n, read); };
}
// The item type picks the to_json overload, so this works only for records that have one. The
// order of the items is kept.
template <class T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

// A strategy has two shapes in JSON: a plain string for the kinds without agents, and an object
// with one member for the manual kind, such as {"manual": ["claude_code", "gemini_cli"]}.
Result<AssignmentStrategy> read_strategy(const Node& n) {
  if (n.kind == Node::Kind::String) {
    if (n.s == "round_robin") return AssignmentStrategy{AssignmentStrategy::Kind::RoundRobin, {}};
    if (n.s == "smart") return AssignmentStrategy{AssignmentStrategy::Kind::Smart, {}};
    // A bare "manual" has no list of agents, so it is not a strategy.
    return std::unexpected(json::invalid_value(n, "`round_robin`, `smart` or {\"manual\": [agents]}"));
  }
  // The object must hold this member and no other; with a second key it falls through to the type
  // error at the end.
  if (n.kind == Node::Kind::Object && n.members.size() == 1 && n.members[0].first == "manual") {
    auto agents = agent_list(n.members[0].second);
    if (!agents) return std::unexpected(agents.error());
    return AssignmentStrategy{AssignmentStrategy::Kind::Manual, std::move(*agents)};
  }
  // An object with one unknown key has the right shape but names no strategy, so it is reported as
  // a bad value rather than a bad type.
  if (n.kind == Node::Kind::Object && n.members.size() == 1) {
    return std::unexpected(json::invalid_value(n, "one of `round_robin`, `smart`, `manual`"));
  }
  // What remains is neither a string nor an object with one member: a number, a null, an array, or
  // an object with no or several members.
  return std::unexpected(json::invalid_type(n, "enum AssignmentStrategy"));
}

// Writes the shapes that read_strategy accepts. The agent list is written only for the manual
// kind; for the other two, whatever `manual` holds is left out.
Json strategy_json(const AssignmentStrategy& s) {
  switch (s.kind) {
    case AssignmentStrategy::Kind::RoundRobin: return "round_robin";
    case AssignmentStrategy::Kind::Smart: return "smart";
    // Leaves the switch for the object form built below.
    case AssignmentStrategy::Kind::Manual: break;
  }
  Json out = Json::object();
  out["manual"] = agents_json(s.manual);
  return out;
}

// to_json is overloaded, so its bare name cannot be passed to a table row as a writer; this
// wrapper picks the TokenUsage overload.
Json usage_json(const TokenUsage& u) { return to_json(u); }

// The table is built at the first call and kept until the program ends, so the returned reference
// stays valid. The other *_record functions work the same way. The last two rows name no Need and
// take the default of json::field.
const json::Record<TokenUsage>& usage_record() {
  static const json::Record<TokenUsage> r{
      {.type_name = "struct TokenUsage"},
      {json::field("input_tokens", &TokenUsage::input_tokens, json::as_u64, Need::required),
       json::field("output_tokens", &TokenUsage::output_tokens, json::as_u64, Need::required),
       json::field("total_tokens", &TokenUsage::total_tokens, json::as_u64, Need::required),
       json::field("cost_usd", &TokenUsage::cost_usd, json::as_f64, Need::required),
       json::field("saved_by_handover", &TokenUsage::saved_by_handover, json::as_u64),
       json::field("saved_by_resume", &TokenUsage::saved_by_resume, json::as_u64)}};
  return r;
}

// All thirteen rows are marked required. That a session may have no statistics at all is settled
// by the nullable token_stats row of the session table, not here.
const json::Record<SessionTokenStats>& stats_record() {
  using S = SessionTokenStats;
  static const json::Record<S> r{
      {.type_name = "struct SessionTokenStats"},
      {json::field("total_input", &S::total_input, json::as_u64, Need::required),
       json::field("total_output", &S::total_output, json::as_u64, Need::required),
       json::field("total_tokens", &S::total_tokens, json::as_u64, Need::required),
       json::field("total_cost_usd", &S::total_cost_usd, json::as_f64, Need::required),
       json::field("gemini_tokens", &S::gemini_tokens, json::as_u64, Need::required),
       json::field("gemini_cost_usd", &S::gemini_cost_usd, json::as_f64, Need::required),
       json::field("claude_tokens", &S::claude_tokens, json::as_u64, Need::required),
       json::field("claude_cost_usd", &S::claude_cost_usd, json::as_f64, Need::required),
       json::field("tokens_saved_handover", &S::tokens_saved_handover, json::as_u64, Need::required),
       json::field("tokens_saved_resume", &S::tokens_saved_resume, json::as_u64, Need::required),
       json::field("estimated_without_zelk", &S::estimated_without_zelk, json::as_u64, Need::required),
       json::field("estimated_cost_without_zelk", &S::estimated_cost_without_zelk, json::as_f64, Need::required),
       json::field("savings_pct", &S::savings_pct, json::as_f64, Need::required)}};
  return r;
}

Result<SessionTokenStats> read_stats(const Node& n) { return stats_record().read(n); }

// In the agent and status rows the first Spelled is the reader and the one after Need is the
// writer. Rows that give no writer leave the conversion to json::field. What a task may lack, such
// as its times, usage and summaries, is in nullable rows.
const json::Record<DuoTask>& task_record() {
  static const json::Record<DuoTask> r{
      {.type_name = "struct DuoTask"},
      {json::field("id", &DuoTask::id, json::as_u64, Need::required),
       json::field("action", &DuoTask::action, json::as_text, Need::required),
       json::field("agent", &DuoTask::agent, agent_type, Need::required, agent_type),
       json::field("depends_on", &DuoTask::depends_on, u64_list, Need::required),
       json::field("status", &DuoTask::status, task_status, Need::required, task_status),
       json::field("output", &DuoTask::output, json::as_text, Need::required),
       json::nullable("relay_summary", &DuoTask::relay_summary, json::as_text),
       json::nullable("started_at", &DuoTask::started_at, json::as_u64),
       json::nullable("completed_at", &DuoTask::completed_at, json::as_u64),
       json::field("retry_count", &DuoTask::retry_count, json::as_u32, Need::required),
       json::nullable("usage", &DuoTask::usage, read_usage, usage_json),
       json::nullable("summary", &DuoTask::summary, json::as_text)}};
  return r;
}

// task_ids and depends_on are plain numbers. Reading does not compare them with the tasks of the
// session, so code that follows an id must be ready not to find it.
const json::Record<DuoRound>& round_record() {
  static const json::Record<DuoRound> r{
      {.type_name = "struct DuoRound"},
      {json::field("id", &DuoRound::id, json::as_u64, Need::required),
       json::field("task_ids", &DuoRound::task_ids, u64_list, Need::required),
       json::field("relay_context", &DuoRound::relay_context, json::as_text, Need::required)}};
  return r;
}

// All five rows are required. Both ends of a message use the agent spellings, and msg_type has a
// spelling list of its own.
const json::Record<RelayMessage>& relay_record() {
  static const json::Record<RelayMessage> r{
      {.type_name = "struct RelayMessage"},
      {json::field("from", &RelayMessage::from, agent_type, Need::required, agent_type),
       json::field("to", &RelayMessage::to, agent_type, Need::required, agent_type),
       json::field("content", &RelayMessage::content, json::as_text, Need::required),
       json::field("round_id", &RelayMessage::round_id, json::as_u64, Need::required),
       json::field("msg_type", &RelayMessage::msg_type, relay_type, Need::required, relay_type)}};
  return r;
}

// Follows the same pattern as the task table, with lists of files and functions and a check to
// run. The review, risk score, times, git reference and usage are nullable, so a wave that has not
// run yet can be stored without them.
const json::Record<OrchestrateWave>& wave_record() {
  using W = OrchestrateWave;
  static const json::Record<W> r{
      {.type_name = "struct OrchestrateWave"},
      {json::field("id", &W::id, json::as_u64, Need::required),
       json::field("action", &W::action, json::as_text, Need::required),
       json::field("files", &W::files, json::text_list, Need::required),
       json::field("functions", &W::functions, json::text_list, Need::required),
       json::field("verify", &W::verify, json::as_text, Need::required),
       json::field("assigned_agent", &W::assigned_agent, agent_type, Need::required, agent_type),
       json::field("status", &W::status, wave_status, Need::required, wave_status),
       json::field("logs", &W::logs, json::as_text, Need::required),
       json::nullable("review_summary", &W::review_summary, json::as_text),
       json::nullable("risk_score", &W::risk_score, json::as_f64),
       json::nullable("started_at", &W::started_at, json::as_u64),
       json::nullable("completed_at", &W::completed_at, json::as_u64),
       json::field("retry_count", &W::retry_count, json::as_u32, Need::required),
       json::nullable("git_ref_before", &W::git_ref_before, json::as_text),
       json::nullable("usage", &W::usage, read_usage, usage_json)}};
  return r;
}

// The root of the session format. Its rows call read_wave, read_task, read_round and read_relay
// only while a session is being read, so the nested tables are built on demand and the order of
// these functions does not matter to them.
const json::Record<OrchestrationSession>& session_record() {
  using S = OrchestrationSession;
  // The mode, tasks, rounds and relay log are marked optional while the rest of the plain rows are
  // required, so a session that has only waves can be read. The list writers are lambdas because
  // array_of is a template and has to be given a concrete vector type.
  static const json::Record<S> r{
      {.type_name = "struct OrchestrationSession"},
      {json::field("id", &S::id, json::as_text, Need::required),
       json::field("objective", &S::objective, json::as_text, Need::required),
       json::field("strategy", &S::strategy, read_strategy, Need::required, strategy_json),
       json::field("status", &S::status, session_status, Need::required, session_status),
       json::field("waves", &S::waves, list_of<OrchestrateWave>(read_wave), Need::required,
                   [](const std::vector<OrchestrateWave>& w) { return array_of(w); }),
       json::field("current_wave", &S::current_wave, json::as_u64, Need::required),
       json::field("created_at", &S::created_at, json::as_u64, Need::required),
       json::field("updated_at", &S::updated_at, json::as_u64, Need::required),
       json::field("agents_available", &S::agents_available, agent_list, Need::required, agents_json),
       json::field("mode", &S::mode, mode_spelling, Need::optional, mode_spelling),
       json::field("tasks", &S::tasks, list_of<DuoTask>(read_task), Need::optional,
                   [](const std::vector<DuoTask>& t) { return array_of(t); }),
       json::field("rounds", &S::rounds, list_of<DuoRound>(read_round), Need::optional,
                   [](const std::vector<DuoRound>& t) { return array_of(t); }),
       json::field("relay_log", &S::relay_log, list_of<RelayMessage>(read_relay), Need::optional,
                   [](const std::vector<RelayMessage>& t) { return array_of(t); }),
       json::nullable("token_stats", &S::token_stats, read_stats,
                      [](const SessionTokenStats& s) { return stats_record().write(s); })}};
  return r;
}

// The daemon's records may also come as arrays of their values in key order.
const json::Record<WorkerState>& worker_record() {
  using W = WorkerState;
  // With array_form the order of the rows is part of the format: ["a", "ENG-9", "nine", 100, 20]
  // is read as issue id, identifier, title, start and elapsed seconds. Moving a row or adding one
  // in the middle changes what such an array means.
  static const json::Record<W> r{
      {.type_name = "struct WorkerState", .array_form = true},
      {json::field("issue_id", &W::issue_id, json::as_text, Need::required),
       json::field("identifier", &W::identifier, json::as_text, Need::required),
       json::field("title", &W::title, json::as_text, Need::required),
       json::field("started_at", &W::started_at, json::as_u64, Need::required),
       json::field("elapsed_secs", &W::elapsed_secs, json::as_u64, Need::required)}};
  return r;
}

const json::Record<CompletedWorker>& completed_record() {
  using C = CompletedWorker;
  // Nullable rows take a place in the array form too, so duration_secs is the sixth value, after
  // pr_url and error.
  static const json::Record<C> r{
      {.type_name = "struct CompletedWorker", .array_form = true, .min_values = 4},
      {json::field("issue_id", &C::issue_id, json::as_text, Need::required),
       json::field("identifier", &C::identifier, json::as_text, Need::required),
       json::field("success", &C::success, json::as_bool, Need::required),
       json::nullable("pr_url", &C::pr_url, json::as_text),
       json::nullable("error", &C::error, json::as_text),
       json::field("duration_secs", &C::duration_secs, json::as_u64, Need::required),
       json::nullable("tokens", &C::tokens, json::as_u64),
       json::nullable("cost", &C::cost, json::as_f64)}};
  return r;
}

// The daemon's state holds two lists of nested records. Their readers are lambdas around
// worker_record() and completed_record(), because read is a member of the table and cannot be
// passed as a plain function.
const json::Record<DaemonState>& daemon_record() {
  using D = DaemonState;
  // Row order counts here as well: in the array form the workers are the sixth value and the
  // recent results the seventh.
  static const json::Record<D> r{
      {.type_name = "struct DaemonState", .array_form = true},
      {json::field("running", &D::running, json::as_bool, Need::required),
       json::field("tracker", &D::tracker, json::as_text, Need::required),
       json::field("project_slug", &D::project_slug, json::as_text, Need::required),
       json::field("poll_interval_ms", &D::poll_interval_ms, json::as_u64, Need::required),
       json::field("max_concurrent", &D::max_concurrent, json::as_u64, Need::required),
       json::field("workers", &D::workers,
                   list_of<WorkerState>([](const Node& n) { return worker_record().read(n); }), Need::required,
                   [](const std::vector<WorkerState>& w) {
                     // Each worker is written by its own table, since array_of needs a to_json
                     // overload and this record has none here. No workers gives [].
                     Json out = Json::array();
                     for (const auto& x : w) out.push_back(worker_record().write(x));
                     return out;
                   }),
       json::field("recent", &D::recent,
                   list_of<CompletedWorker>([](const Node& n) { return completed_record().read(n); }),
                   Need::required,
                   [](const std::vector<CompletedWorker>& c) {
                     // Same loop for finished workers; they are written in the order they have in
                     // the vector.
                     Json out = Json::array();
                     for (const auto& x : c) out.push_back(completed_record().write(x));
                     return out;
                   }),
       json::field("completed_count", &D::completed_count, json::as_u64, Need::required),
       json::field("failed_count", &D::failed_count, json::as_u64, Need::required),
       json::field("total_tokens", &D::total_tokens, json::as_u64, Need::required),
       json::field("total_cost", &D::total_cost, json::as_f64, Need::required),
       json::field("updated_at", &D::updated_at, json::as_u64, Need::required)}};
  return r;
}

}  // namespace

// Whatever is not ClaudeCode is shown as Gemini CLI, so a third agent needs its own branch here
// besides a spelling in kAgents.
std::string_view display(AgentType agent) { return agent == AgentType::ClaudeCode ? "Claude Code" : "Gemini CLI"; }

std::string_view display(OrchestrationStatus status) {
  // Text for people, not the stored form: index 3 shows "Completed" where kSessionStatuses stores
  // "completed". The status is an unchecked index, so each enumerator needs an entry.
  static constexpr std::array<std::string_view, 6> kShown{"Planning",  "Running", "Paused",
                                                          "Completed", "Failed",  "Cancelled"};
  return kShown[static_cast<std::size_t>(status)];
}

// The tables are local to this file, so callers elsewhere reach them through these pairs of read
// and to_json functions. The tables above also use some of them for nested records.
Result<TokenUsage> read_usage(const Node& node) { return usage_record().read(node); }
Json to_json(const TokenUsage& usage) { return usage_record().write(usage); }
Result<DuoTask> read_task(const Node& node) { return task_record().read(node); }
Json to_json(const DuoTask& task) { return task_record().write(task); }
Result<RelayMessage> read_relay(const Node& node) { return relay_record().read(node); }
Json to_json(const RelayMessage& m) { return relay_record().write(m); }
Result<DuoRound> read_round(const Node& n) { return round_record().read(n); }
Json to_json(const DuoRound& r) { return round_record().write(r); }
Result<OrchestrateWave> read_wave(const Node& node) { return wave_record().read(node); }
Json to_json(const OrchestrateWave& wave) { return wave_record().write(wave); }

Result<OrchestrationSession> read_session(const Node& node) { return session_record().read(node); }
// Fails in two ways: text that is not JSON gives the parser's error, and JSON that does not fit
// the session table gives the table's error. Both are passed on unchanged.
Result<OrchestrationSession> parse_session(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_session(*node);
}
Json to_json(const OrchestrationSession& session) { return session_record().write(session); }
std::string session_text(const OrchestrationSession& session) { return json::dump_pretty(to_json(session)); }

// Newest first. Sessions created at the same time keep their given order: times 5, 9, 5 become 9,
// then the first 5, then the second.
void sort_for_listing(std::vector<OrchestrationSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
}

// Reads one wave of a plan leniently, unlike the table readers: it cannot report an error, and a
// missing or wrongly typed member leaves its default. A caller that needs an action must check for
// it afterwards.
PlannedWave planned_wave(const Json& element) {
  PlannedWave out;
  // Without this check, find on an array or a number would not be a lookup by key.
  if (!element.is_object()) return out;
  // Gives a pointer into `element`, or null when the key is missing or its value is not text, so
  // an action of 5 is ignored.
  auto text = [&](const char* key) -> const Json* {
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? &*it : nullptr;
  };
  // Keeps the text entries in order and drops the others: ["a.cpp", 3, "b.cpp"] gives two files. A
  // single string in place of the array gives an empty list.
  auto texts = [&](const char* key) {
    std::vector<std::string> list;
    auto it = element.find(key);
    if (it == element.end() || !it->is_array()) return list;
    for (const Json& v : *it) {
      if (v.is_string()) list.push_back(v.get<std::string>());
    }
    return list;
  };
  if (const Json* a = text("action")) out.action = a->get<std::string>();
  out.files = texts("files");
  out.functions = texts("functions");
  if (const Json* v = text("verify")) out.verify = v->get<std::string>();
  return out;
}

// Parses to a Node first, like parse_session. The daemon table allows the array form, so the text
// may be an object or an array of the values in row order.
Result<DaemonState> parse_daemon_state(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return daemon_record().read(*node);
}
Json to_json(const DaemonState& state) { return daemon_record().write(state); }

}  // namespace zelk::orchestrate_records
