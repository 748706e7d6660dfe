// Policy records, both document formats, the layers and their merge.
#include "zelk_agents/agent_policy.hpp"

#include <array>

#include "record_reader.hpp"
#include "toml_node.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_agents::agent_policy {
namespace {

using zelk::json::Node;

// A field's position in these tables is the index the readers below receive, so reordering a table
// means changing the matching branches too. In kCoerceFields "key" is 0, "keep" is 1 and "to" is
// 2.
constexpr std::array<records::Field, 3> kCoerceFields = {{{"key", true}, {"keep", false}, {"to", true}}};
constexpr std::array<records::Field, 2> kSetFields = {{{"key", true}, {"value", true}}};
constexpr std::array<records::Field, 2> kRulesFields = {{{"coerce", false}, {"set", false}}};
constexpr std::array<records::Field, 1> kPolicyFields = {{{"agents", false}}};

// Writes `out` only on success. On a type error the target keeps its old value and the error goes
// back through the record reader's callback.
zelk::Result<void> text_into(std::string& out, const Node& v) {
  auto t = zelk::json::as_text(v);
  if (!t) return std::unexpected(t.error());
  out = std::move(*t);
  return {};
}

zelk::Result<CoerceRule> read_coerce(const Node& node) {
  CoerceRule rule;
  auto r = records::read_record(node, {"CoerceRule", kCoerceFields},
                                [&](std::size_t i, const Node& v) -> zelk::Result<void> {
                                  if (i == 0) return text_into(rule.key, v);
                                  if (i == 2) return text_into(rule.to, v);
                                  // Only index 1, "keep", gets here, because 0 and 2 have already
                                  // returned. A field added to the table would be read as this
                                  // list unless it gets its own branch.
                                  auto keep = records::text_list(v);
                                  if (!keep) return std::unexpected(keep.error());
                                  rule.keep = std::move(*keep);
                                  return {};
                                });
  if (!r) return std::unexpected(r.error());
  return rule;
}

zelk::Result<SetRule> read_set(const Node& node) {
  SetRule rule;
  auto r = records::read_record(node, {"SetRule", kSetFields}, [&](std::size_t i, const Node& v) -> zelk::Result<void> {
    return text_into(i == 0 ? rule.key : rule.value, v);
  });
  if (!r) return std::unexpected(r.error());
  return rule;
}

zelk::Result<AgentRules> read_rules(const Node& node) {
  AgentRules rules;
  auto r =
      records::read_record(node, {"AgentRules", kRulesFields}, [&](std::size_t i, const Node& v) -> zelk::Result<void> {
        if (i == 0) {
          // Each element goes through read_coerce, and an error from the list ends the whole
          // AgentRules record.
          auto list = zelk::json::as_list(v, read_coerce);
          if (!list) return std::unexpected(list.error());
          rules.coerce = std::move(*list);
        } else {
          auto list = zelk::json::as_list(v, read_set);
          if (!list) return std::unexpected(list.error());
          rules.set = std::move(*list);
        }
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return rules;
}

// One bad rule under one agent fails the whole document. The agents read before it are dropped
// with the local `policy`, so callers never see a partial one.
zelk::Result<AgentPolicy> read_policy(const Node& node) {
  AgentPolicy policy;
  auto r =
      records::read_record(node, {"AgentPolicy", kPolicyFields}, [&](std::size_t, const Node& v) -> zelk::Result<void> {
        if (v.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(v, "a map"));
        // An agent id given twice is no error: the later entry wins.
        for (const auto& [id, value] : v.members) {
          auto rules = read_rules(value);
          if (!rules) return std::unexpected(rules.error());
          // Assignment replaces the agent's earlier rules as a whole; the lists of two entries are
          // not joined.
          policy.agents[id] = std::move(*rules);
        }
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return policy;
}

// A usable directory from an environment variable: set, non-empty, valid UTF-8.
}  // namespace

AgentPolicy builtin_policy() {
  AgentPolicy policy;
  policy.agents["codex"].coerce.push_back(CoerceRule{"service_tier", {"fast"}, "fast"});
  return policy;
}

// Merging works per agent, not per rule. If the overlay names "codex" with only a `set` list, the
// built-in `service_tier` coercion for codex is gone; agents the overlay doesn't name keep their
// base rules.
AgentPolicy merge(AgentPolicy base, AgentPolicy overlay) {
  for (auto& [id, rules] : overlay.agents) base.agents[id] = std::move(rules);
  return base;
}

zelk::Result<AgentPolicy> parse_policy_toml(std::string_view text) {
  auto root = toml_node::parse(text);
  if (!root) return std::unexpected(root.error());
  return read_policy(*root);
}

zelk::Result<AgentPolicy> parse_policy_json(std::string_view text) {
  auto root = zelk::json::parse_node(text);
  if (!root) return std::unexpected(root.error());
  return read_policy(*root);
}

// Layers apply in rising priority: built-in, the user's TOML, then the cached JSON. Without a home
// only the built-in rules count. A layer that can't be read or parsed is skipped without a report,
// leaving the layers below in force.
AgentPolicy load_effective_policy(const std::optional<std::filesystem::path>& home_dir) {
  AgentPolicy policy = builtin_policy();
  if (!home_dir) return policy;
  const zelk::repo::HomeLayout home(*home_dir);
  if (auto text = zelk::fs::read_file(home.agent_policy()); text && zelk::json::is_valid_utf8(*text)) {
    // Parsing comes before the move, so `policy` is given up only when there is a result to
    // replace it.
    if (auto user = parse_policy_toml(*text)) policy = merge(std::move(policy), std::move(*user));
  }
  if (auto bytes = zelk::fs::read_file(home.agent_policy_cache())) {
    // Merged last, so for an agent named in both files the cached rules replace the user's.
    if (auto host = parse_policy_json(*bytes)) policy = merge(std::move(policy), std::move(*host));
  }
  return policy;
}

}  // namespace zelk_agents::agent_policy
