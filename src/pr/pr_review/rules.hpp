#pragma once
// The project's invariant rules, "production.zelk.json" in the working tree:
// names no changed block may call, layers that must not reach some code, and
// protected blocks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::pr {

inline constexpr std::string_view kRulesFile = "production.zelk.json";

struct LayerRule {
  std::string from;
  std::string cannot_call;
  auto operator<=>(const LayerRule&) const = default;
};

struct InvariantRules {
  std::vector<std::string> forbidden_imports;
  std::vector<std::string> forbidden_calls;
  std::vector<LayerRule> layer_rules;
  std::vector<std::string> protected_nodes;
  bool operator==(const InvariantRules&) const = default;
};

// The rules of one file's text; nothing when it is not JSON of the rules'
// form (a list of another type, a key given twice, a layer rule lacking a
// member), so a half-understood file never applies part of its rules.
std::optional<InvariantRules> parse_invariant_rules(std::string_view text);
// The rules file under `dir`; nothing when it is missing or unreadable or
// parse_invariant_rules refuses it.
std::optional<InvariantRules> load_invariant_rules(const std::filesystem::path& dir);
// The same with four empty lists for a file that gives nothing.
InvariantRules read_invariant_rules(const std::filesystem::path& dir);

// Indented by two spaces, keys in declaration order, `from` before `cannot_call`.
Json rules_to_json(const InvariantRules& rules);

}  // namespace zelk::pr
