#include "session/session_store/session_record.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::session {

namespace {

using json::Fields;
using json::Node;

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json texts(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const std::string& s : v) out.push_back(s);
  return out;
}

Result<Fields> record(const Node& node) { return Fields::of(node, "a map", json::Duplicates::error); }

Result<std::vector<std::string>> text_list(const Node& node) { return json::as_list(node, json::as_text); }

Result<SessionPhase> read_phase(const Node& node) {
  static constexpr std::array<std::string_view, 3> kWords = {"Active", "Idle", "Ended"};
  auto word = json::as_variant(node, kWords);
  if (!word) return std::unexpected(word.error());
  if (*word == "Active") return SessionPhase::Active;
  if (*word == "Idle") return SessionPhase::Idle;
  return SessionPhase::Ended;
}

Result<TokenUsage> read_usage(const Node& node) {
  auto f = record(node);
  if (!f) return std::unexpected(f.error());
  TokenUsage u;
  auto in = f->u64("input_tokens");
  if (!in) return std::unexpected(in.error());
  auto out = f->u64("output_tokens");
  if (!out) return std::unexpected(out.error());
  auto cr = f->u64("cache_read_tokens");
  if (!cr) return std::unexpected(cr.error());
  auto cc = f->u64("cache_creation_tokens");
  if (!cc) return std::unexpected(cc.error());
  auto calls = f->u32("api_call_count");
  if (!calls) return std::unexpected(calls.error());
  u.input_tokens = *in;
  u.output_tokens = *out;
  u.cache_read_tokens = *cr;
  u.cache_creation_tokens = *cc;
  u.api_call_count = *calls;
  return u;
}

Result<SubagentRecord> read_subagent(const Node& node) {
  auto f = record(node);
  if (!f) return std::unexpected(f.error());
  SubagentRecord s;
  auto id = f->text("agent_id");
  if (!id) return std::unexpected(id.error());
  auto type = f->text("agent_type");
  if (!type) return std::unexpected(type.error());
  auto started = f->u64("started_at");
  if (!started) return std::unexpected(started.error());
  auto ended = f->opt_u64("ended_at");
  if (!ended) return std::unexpected(ended.error());
  auto result = f->opt_text("result_summary");
  if (!result) return std::unexpected(result.error());
  s.agent_id = std::move(*id);
  s.agent_type = std::move(*type);
  s.started_at = *started;
  s.ended_at = *ended;
  s.result_summary = std::move(*result);
  return s;
}

Result<SessionSummary> read_summary(const Node& node) {
  auto f = record(node);
  if (!f) return std::unexpected(f.error());
  SessionSummary s;
  auto intent = f->text("intent");
  if (!intent) return std::unexpected(intent.error());
  auto outcome = f->text("outcome");
  if (!outcome) return std::unexpected(outcome.error());
  auto changed = f->field("files_changed", text_list);
  if (!changed) return std::unexpected(changed.error());
  auto learnings = f->opt_field("learnings", text_list);
  if (!learnings) return std::unexpected(learnings.error());
  auto open = f->opt_field("open_items", text_list);
  if (!open) return std::unexpected(open.error());
  s.intent = std::move(*intent);
  s.outcome = std::move(*outcome);
  s.files_changed = std::move(*changed);
  s.learnings = learnings->value_or(std::vector<std::string>{});
  s.open_items = open->value_or(std::vector<std::string>{});
  return s;
}

Result<AgentSession> read_session(const Node& node) {
  auto f = record(node);
  if (!f) return std::unexpected(f.error());
  AgentSession s;
  // Each member in key order; the first that fails makes the record unreadable.
  auto fail = [](const Error& e) { return std::unexpected(e); };
  if (auto v = f->text("session_id"); v) s.session_id = std::move(*v); else return fail(v.error());
  if (auto v = f->text("agent_id"); v) s.agent_id = std::move(*v); else return fail(v.error());
  if (auto v = f->field("phase", read_phase); v) s.phase = *v; else return fail(v.error());
  if (auto v = f->u64("started_at"); v) s.started_at = *v; else return fail(v.error());
  if (auto v = f->u64("last_activity"); v) s.last_activity = *v; else return fail(v.error());
  if (auto v = f->field("files_touched", text_list); v) s.files_touched = std::move(*v); else return fail(v.error());
  if (auto v = f->u32("checkpoint_count"); v) s.checkpoint_count = *v; else return fail(v.error());
  if (auto v = f->opt_text("base_commit"); v) s.base_commit = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("worktree"); v) s.worktree = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_field("token_usage", read_usage); v) s.token_usage = *v; else return fail(v.error());
  if (auto v = f->opt_field("summary", read_summary); v) s.summary = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("model_name"); v) s.model_name = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("branch"); v) s.branch = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("first_prompt"); v) s.first_prompt = std::move(*v); else return fail(v.error());
  auto subagents = [](const Node& n) { return json::as_list(n, read_subagent); };
  if (auto v = f->opt_field("subagents", subagents); v) s.subagents = v->value_or(std::vector<SubagentRecord>{});
  else return fail(v.error());
  if (auto v = f->opt_field("pid", json::as_u32); v) s.pid = *v; else return fail(v.error());
  if (auto v = f->opt_text("project"); v) s.project = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("developer"); v) s.developer = std::move(*v); else return fail(v.error());
  if (auto v = f->opt_text("developer_handle"); v) s.developer_handle = std::move(*v); else return fail(v.error());
  if (const Node* scope = f->get("scope"); scope && scope->kind != Node::Kind::Null) s.scope = json::to_json(*scope);
  return s;
}

}  // namespace

std::string_view phase_word(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::Active: return "Active";
    case SessionPhase::Idle: return "Idle";
    case SessionPhase::Ended: return "Ended";
  }
  return "Active";
}

Json to_json(const TokenUsage& u) {
  Json o = Json::object();
  o["input_tokens"] = u.input_tokens;
  o["output_tokens"] = u.output_tokens;
  o["cache_read_tokens"] = u.cache_read_tokens;
  o["cache_creation_tokens"] = u.cache_creation_tokens;
  o["api_call_count"] = u.api_call_count;
  return o;
}

Json to_json(const SessionSummary& s) {
  Json o = Json::object();
  o["intent"] = s.intent;
  o["outcome"] = s.outcome;
  o["files_changed"] = texts(s.files_changed);
  o["learnings"] = texts(s.learnings);
  o["open_items"] = texts(s.open_items);
  return o;
}

Json to_json(const AgentSession& s) {
  Json o = Json::object();
  o["session_id"] = s.session_id;
  o["agent_id"] = s.agent_id;
  o["phase"] = phase_word(s.phase);
  o["started_at"] = s.started_at;
  o["last_activity"] = s.last_activity;
  o["files_touched"] = texts(s.files_touched);
  o["checkpoint_count"] = s.checkpoint_count;
  o["base_commit"] = opt(s.base_commit);
  o["worktree"] = opt(s.worktree);
  o["token_usage"] = s.token_usage ? to_json(*s.token_usage) : Json(nullptr);
  o["summary"] = s.summary ? to_json(*s.summary) : Json(nullptr);
  o["model_name"] = opt(s.model_name);
  o["branch"] = opt(s.branch);
  o["first_prompt"] = opt(s.first_prompt);
  Json subs = Json::array();
  for (const SubagentRecord& r : s.subagents) {
    Json e = Json::object();
    e["agent_id"] = r.agent_id;
    e["agent_type"] = r.agent_type;
    e["started_at"] = r.started_at;
    e["ended_at"] = opt(r.ended_at);
    e["result_summary"] = opt(r.result_summary);
    subs.push_back(std::move(e));
  }
  o["subagents"] = std::move(subs);
  o["pid"] = opt(s.pid);
  o["project"] = opt(s.project);
  o["developer"] = opt(s.developer);
  o["developer_handle"] = opt(s.developer_handle);
  if (s.scope) o["scope"] = *s.scope;
  return o;
}

std::string to_document(const AgentSession& session) { return json::dump_pretty(to_json(session)); }

std::optional<AgentSession> from_document(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::nullopt;
  auto s = read_session(*node);
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace zelk::session
