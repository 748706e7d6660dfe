// The JSON forms of observations, rules and rule sets, and the rule order.

#include <algorithm>

#include "taste/taste_core/let.hpp"
#include "taste/taste_core/taste.hpp"

namespace zelk::taste {

namespace {

// Converts observations, rules and rule sets between their structs and JSON, with one writer and
// one reader for each that must agree on every key. Readers parse the text to a node, wrap it in
// Fields, and fill the struct member by member, handing the first error to the caller as a Result.
// All rule reading ends in rule_from, whose callers differ only in how a repeated key is treated.
// The status helpers tie the enum to its stored names and to the order sort_rules uses.
Result<std::vector<std::string>> text_list(const json::Node& n) {
  return json::as_list(n, [](const json::Node& item) { return json::as_text(item); });
}

// An unknown name is an error and not a default, so a misspelt status cannot quietly turn a rule
// on or off.
Result<RuleStatus> status_of(const json::Node& n) {
  auto text = json::as_text(n);
  if (!text) return std::unexpected(text.error());
  if (auto s = parse_status(*text)) return *s;
  return std::unexpected(json::invalid_value(n, "one of candidate, provisional, active, deprecated"));
}

// `dup` is chosen by the caller: read_rule_text and read_ruleset reject a repeated key, while
// read_rule lets the later one win.
Result<Rule> rule_from(const json::Node& node, json::Duplicates dup) {
  TASTE_LET(f, json::Fields::of(node, "struct Rule", dup));
  Rule r;
  ZELK_TAKE(r.id, f.text("id"));
  ZELK_TAKE(r.template_, f.text("template"));
  ZELK_TAKE(r.language, f.text("language"));
  ZELK_TAKE(r.layer, f.text("layer"));
  ZELK_TAKE(r.statement, f.text("statement"));
  // The shape of the summary depends on the rule's template (judge reads counts, a ratio or a
  // dominant indent from it), so it is kept as plain JSON and only its absence is an error here.
  const json::Node* summary = f.get("summary");
  if (!summary) return std::unexpected(f.missing("summary"));
  r.summary = json::to_json(*summary);
  ZELK_TAKE(r.examples, f.field("examples", text_list));
  ZELK_TAKE(r.positive_weight, f.f64("positive_weight"));
  ZELK_TAKE(r.negative_weight, f.f64("negative_weight"));
  ZELK_TAKE(r.confidence, f.f64("confidence"));
  ZELK_TAKE(r.status, f.field("status", status_of));
  ZELK_TAKE(r.first_seen, f.u64("first_seen"));
  ZELK_TAKE(r.last_seen, f.u64("last_seen"));
  ZELK_TAKE(r.user_approved, f.boolean("user_approved"));
  return r;
}

}  // namespace

// The keys must stay in step with read_observation, and recorded in repo_ops.cpp also looks up
// "commit_sha", "signal" and "file_path" by these names. That search takes one record to be one
// line of the log.
std::string observation_line(const Observation& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["ts"] = o.ts;
  j["commit_sha"] = o.commit_sha;
  j["agent_id"] = o.agent_id;
  j["file_path"] = o.file_path;
  j["language"] = o.language;
  j["layer"] = o.layer;
  j["rule_template"] = o.rule_template;
  j["detail"] = o.detail;
  j["signal"] = o.signal;
  j["weight"] = o.weight;
  // The key is written even without an intent, with null as its value.
  j["intent_id"] = o.intent_id ? Json(*o.intent_id) : Json(nullptr);
  return json::dump(j);
}

Result<Observation> read_observation(std::string_view line) {
  TASTE_LET(node, json::parse_node(line));
  TASTE_LET(f, json::Fields::of(node, "struct Observation"));
  Observation o;
  ZELK_TAKE(o.id, f.text("id"));
  ZELK_TAKE(o.ts, f.u64("ts"));
  ZELK_TAKE(o.commit_sha, f.text("commit_sha"));
  ZELK_TAKE(o.agent_id, f.text("agent_id"));
  ZELK_TAKE(o.file_path, f.text("file_path"));
  ZELK_TAKE(o.language, f.text("language"));
  ZELK_TAKE(o.layer, f.text("layer"));
  ZELK_TAKE(o.rule_template, f.text("rule_template"));
  // Like a rule's summary, the detail differs by template and is carried over unparsed; only a
  // missing key fails.
  const json::Node* detail = f.get("detail");
  if (!detail) return std::unexpected(f.missing("detail"));
  o.detail = json::to_json(*detail);
  ZELK_TAKE(o.signal, f.text("signal"));
  ZELK_TAKE(o.weight, f.f64("weight"));
  ZELK_TAKE(o.intent_id, f.opt_text("intent_id"));
  return o;
}

std::string_view status_name(RuleStatus s) {
  switch (s) {
    case RuleStatus::candidate: return "candidate";
    case RuleStatus::provisional: return "provisional";
    case RuleStatus::active: return "active";
    case RuleStatus::deprecated: return "deprecated";
  }
  // Reached only by a value outside the named enumerators.
  return "candidate";
}

// The match is exact and case-sensitive, so "Active" gives nullopt. These names must mirror
// status_name, or a written rule could not be read back.
std::optional<RuleStatus> parse_status(std::string_view text) {
  if (text == "candidate") return RuleStatus::candidate;
  if (text == "provisional") return RuleStatus::provisional;
  if (text == "active") return RuleStatus::active;
  if (text == "deprecated") return RuleStatus::deprecated;
  return std::nullopt;
}

// Lower ranks sort first. The ranks are spelled out here so that the sort order does not depend on
// how the enum is declared.
int status_rank(RuleStatus s) {
  switch (s) {
    case RuleStatus::active: return 0;
    case RuleStatus::provisional: return 1;
    case RuleStatus::candidate: return 2;
    case RuleStatus::deprecated: return 3;
  }
  return 3;
}

Json rule_to_json(const Rule& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["template"] = r.template_;
  j["language"] = r.language;
  j["layer"] = r.layer;
  j["statement"] = r.statement;
  j["summary"] = r.summary;
  j["examples"] = r.examples;
  j["positive_weight"] = r.positive_weight;
  j["negative_weight"] = r.negative_weight;
  j["confidence"] = r.confidence;
  j["status"] = std::string(status_name(r.status));
  j["first_seen"] = r.first_seen;
  j["last_seen"] = r.last_seen;
  j["user_approved"] = r.user_approved;
  return j;
}

Result<Rule> read_rule_text(std::string_view text) {
  TASTE_LET(node, json::parse_node(text));
  return rule_from(node, json::Duplicates::error);
}

Result<Rule> read_rule(const Json& value) { return rule_from(json::from_json(value), json::Duplicates::later_wins); }

Json ruleset_to_json(const RuleSet& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["updated_at"] = s.updated_at;
  Json rules = Json::array();
  for (const auto& r : s.rules) rules.push_back(rule_to_json(r));
  j["rules"] = std::move(rules);
  return j;
}

// Strict as a whole: one unreadable rule fails the entire set, unlike read_shared_rules, which
// drops just that rule.
Result<RuleSet> read_ruleset(std::string_view text) {
  TASTE_LET(node, json::parse_node(text));
  TASTE_LET(f, json::Fields::of(node, "struct RuleSet"));
  RuleSet s;
  ZELK_TAKE(s.version, f.u32("version"));
  ZELK_TAKE(s.updated_at, f.u64("updated_at"));
  ZELK_TAKE(s.rules, f.field("rules", [](const json::Node& n) {
    return json::as_list(n, [](const json::Node& item) { return rule_from(item, json::Duplicates::error); });
  }));
  return s;
}

// Lenient: a value that is not an array gives an empty list, and entries that do not read as a
// rule are left out without an error. A caller that must know about losses has to compare the
// counts itself.
std::vector<Rule> read_shared_rules(const Json& values) {
  std::vector<Rule> out;
  if (!values.is_array()) return out;
  for (const auto& v : values) {
    if (auto r = read_rule(v)) out.push_back(std::move(*r));
  }
  return out;
}

// Status outweighs confidence: an active rule at 0.4 comes before a provisional one at 0.9, and
// within one status the higher confidence comes first. The sort is stable, so rules equal in both
// keep the order they had.
void sort_rules(std::vector<Rule>& rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    const int ra = status_rank(a.status);
    const int rb = status_rank(b.status);
    if (ra != rb) return ra < rb;
    return a.confidence > b.confidence;
  });
}

}  // namespace zelk::taste
