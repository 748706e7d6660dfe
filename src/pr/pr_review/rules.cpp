// Reading and writing the invariant rules file.

#include "pr/pr_review/rules.hpp"

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::pr {
namespace {

// Takes the whole array or nothing: ["a", 1] is refused because of its second item, while [] gives
// an empty list. Order and duplicates are kept.
std::optional<std::vector<std::string>> text_list(const json::Node& node) {
  if (node.kind != json::Node::Kind::Array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : node.items) {
    if (item.kind != json::Node::Kind::String) return std::nullopt;
    out.push_back(item.s);
  }
  return out;
}

// Needs both members as strings, in either order. Unknown members are passed over, so an extra key
// does not spoil the rule.
std::optional<LayerRule> layer_rule(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::nullopt;
  std::optional<std::string> from, cannot_call;
  for (const auto& [key, value] : node.members) {
    std::optional<std::string>* slot = key == "from" ? &from : key == "cannot_call" ? &cannot_call : nullptr;
    if (slot == nullptr) continue;
    // A filled slot also serves as the mark that its key was already seen, so a second "from"
    // refuses the rule instead of replacing the first.
    if (slot->has_value() || value.kind != json::Node::Kind::String) return std::nullopt;
    *slot = value.s;
  }
  if (!from || !cannot_call) return std::nullopt;
  return LayerRule{*from, *cannot_call};
}

}  // namespace

// Unknown keys are skipped and absent ones leave their list empty, so "{}" gives four empty lists
// and not nothing. That difference lets a caller tell an empty rules file from a refused one.
std::optional<InvariantRules> parse_invariant_rules(std::string_view text) {
  auto root = json::parse_node(text);
  if (!root || root->kind != json::Node::Kind::Object) return std::nullopt;
  InvariantRules rules;
  // Indexed by the slot number below. An empty list could not show that its key was already given,
  // hence the separate flags.
  bool seen[4] = {false, false, false, false};
  for (const auto& [key, value] : root->members) {
    int slot = key == "forbidden_imports" ? 0 : key == "forbidden_calls" ? 1 : key == "layer_rules" ? 2
             : key == "protected_nodes"   ? 3
                                          : -1;
    if (slot < 0) continue;
    if (seen[slot]) return std::nullopt;
    seen[slot] = true;
    // Layer rules are objects, which text_list would refuse, so they are read here and the loop
    // moves on. Past this branch the slot is 0, 1 or 3.
    if (slot == 2) {
      if (value.kind != json::Node::Kind::Array) return std::nullopt;
      for (const auto& item : value.items) {
        auto rule = layer_rule(item);
        if (!rule) return std::nullopt;
        rules.layer_rules.push_back(std::move(*rule));
      }
      continue;
    }
    auto list = text_list(value);
    if (!list) return std::nullopt;
    (slot == 0 ? rules.forbidden_imports : slot == 1 ? rules.forbidden_calls : rules.protected_nodes) = std::move(*list);
  }
  return rules;
}

std::optional<InvariantRules> load_invariant_rules(const std::filesystem::path& dir) {
  auto text = fs::read_file(dir / kRulesFile);
  if (!text) return std::nullopt;
  return parse_invariant_rules(*text);
}

// An empty result may stand for a refused file, so code that writes the rules back should start
// from load_invariant_rules.
InvariantRules read_invariant_rules(const std::filesystem::path& dir) {
  return load_invariant_rules(dir).value_or(InvariantRules{});
}

// Writes just the four known lists. Other keys that parse_invariant_rules skipped are not held in
// the rules and so do not come back out.
Json rules_to_json(const InvariantRules& rules) {
  Json layers = Json::array();
  for (const auto& rule : rules.layer_rules) {
    Json one = Json::object();
    one["from"] = rule.from;
    one["cannot_call"] = rule.cannot_call;
    layers.push_back(std::move(one));
  }
  Json out = Json::object();
  out["forbidden_imports"] = rules.forbidden_imports;
  out["forbidden_calls"] = rules.forbidden_calls;
  out["layer_rules"] = std::move(layers);
  out["protected_nodes"] = rules.protected_nodes;
  return out;
}

}  // namespace zelk::pr
