#pragma once
// The built-in policy packs: named rule sets that `zelk policy add` merges
// into production.zelk.json, and the listing that tells which the document
// already holds.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pr/pr_review/rules.hpp"
#include "zelk/error.hpp"

namespace zelk::pr {

struct PackRules {
  std::vector<std::string_view> forbidden_imports, forbidden_calls, protected_nodes;
  std::vector<std::pair<std::string_view, std::string_view>> layer_rules;  // from, cannot_call
  std::size_t count() const;
  // Every list of the pack is found, byte for byte, in the document's list of its kind.
  bool contained_in(const InvariantRules& rules) const;
};

struct Pack {
  std::string_view id, label, category, description, install_message;
  PackRules rules;
};
std::span<const Pack> policy_packs();

struct PackDescriptor {
  std::string id, label, description;
  std::size_t rule_count = 0;
  std::string category;
  bool installed = false;
  Json to_json() const;
};
// Against the rules file under `dir` (a missing or unreadable one holds none).
std::vector<PackDescriptor> list_policy_packs(const std::filesystem::path& dir);

// The sorted union of the rules and the pack, each list without duplicates.
InvariantRules merge_pack(InvariantRules rules, const PackRules& pack);

// Merges the named pack into the rules file under `dir`, replacing it
// atomically. An unknown name is told and leaves the file alone (success).
// A file that is there but cannot be read or understood is refused and kept
// byte for byte: merging into nothing would drop the rules written in it.
Result<void> add_policy_pack(const std::filesystem::path& dir, std::string_view name, std::ostream& out, bool colour);

}  // namespace zelk::pr
