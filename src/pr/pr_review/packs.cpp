// The policy pack table, merging a pack and the installed test.

#include "pr/pr_review/packs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"

namespace zelk::pr {
namespace {

// Holds the built-in policy packs and merges a chosen one into the rules file of a directory.
// `add_policy_pack` looks up the pack by id, reads the current rules, passes both through
// `merge_pack` and writes the result back. No record of installed packs is kept here:
// `list_policy_packs` works it out by testing whether the rules contain everything in a pack. The
// rule lists inside each entry stand in the order imports, calls, protected nodes, layer pairs,
// and ids must be lower case because the lookup lowers only the name it is given.
const Pack kPacks[] = {
    {"security", "Security baseline", "security",
     "Block eval/unsafe_exec; protect authenticate, verify_token, hash_password.",
     "Enforcing strict execution limits and auth node protection.",
     {{}, {"eval", "unsafe_exec", "child_process.exec"}, {"authenticate", "verify_token", "hash_password"}, {}}},
    {"payments", "PCI / payments isolation", "compliance",
     "UI cannot call Stripe directly; protect process_payment, issue_refund.",
     "Enforcing PCI isolation (UI cannot call Stripe directly).",
     {{}, {}, {"process_payment", "issue_refund"}, {{"ui", "stripe"}}}},
    {"web-app", "Web app layering", "architecture",
     "Components cannot call DB or filesystem; bans fs and child_process imports.",
     "Enforcing client-server separation (Components cannot call DB or FS).",
     {{"fs", "child_process"}, {}, {}, {{"components", "database"}}}},
    {"owasp", "OWASP Top-10", "security",
     "Block unsafe deserialization (pickle/yaml.load), XSS sinks (innerHTML), and protect auth/crypto nodes.",
     "OWASP Top-10: blocking unsafe deserialization, XSS sinks, and protecting auth/crypto nodes.",
     {{},
      {"eval", "exec", "system", "deserialize", "pickle.loads", "yaml.load", "innerHTML", "dangerouslySetInnerHTML"},
      {"authenticate", "authorize", "sanitize_input", "csrf_token", "verify_signature", "encrypt", "decrypt"},
      {}}},
    {"airbnb-js", "Airbnb JS style", "style", "Discourage lodash/moment/underscore; ban fetch/axios calls inside components/.",
     "Airbnb JS: nudging away from deprecated utility libs and direct fetch in components.",
     {{"lodash", "underscore", "moment"}, {}, {}, {{"components", "fetch"}, {"components", "axios"}}}},
    {"google-style", "Google style guide", "architecture",
     "Enforce api/internal isolation, public/private boundary, and ban blocking sleep calls.",
     "Google style: enforcing api/internal isolation and banning blocking sleeps.",
     {{}, {"sleep", "time.sleep", "Thread.sleep"}, {}, {{"api", "internal"}, {"public", "private"}}}},
    {"pep-python", "PEP Python", "style", "Block deprecated imp/__future__/execfile; protect __init__, __del__, main.",
     "PEP Python: blocking deprecated dynamic exec and protecting module entry points.",
     {{"imp", "__future__"}, {"compile", "execfile"}, {"__init__", "__del__", "main"}, {}}},
};

// True when every pack name is present in the rules; extra names there do not matter, and an empty
// pack list is satisfied by anything.
bool names_in(const std::vector<std::string_view>& pack, const std::vector<std::string>& doc) {
  return std::all_of(pack.begin(), pack.end(), [&](std::string_view n) { return std::find(doc.begin(), doc.end(), n) != doc.end(); });
}

template <typename T>
void sorted_unique(std::vector<T>& v) {
  // `std::unique` removes only neighbouring equals, so the sort has to come first. It also means
  // that entries already in the rules lose their original order.
  std::stable_sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

InvariantRules rules_at(const std::filesystem::path& dir) { return read_invariant_rules(dir); }

}  // namespace

// A layer pair counts as one rule, so the "payments" pack has two protected nodes and one pair, 3
// in all.
std::size_t PackRules::count() const {
  return forbidden_imports.size() + forbidden_calls.size() + protected_nodes.size() + layer_rules.size();
}

// Decides whether a pack shows as installed. Every rule must be present, so deleting a single one
// from the file turns the pack back to not installed, while rules typed in by hand count just like
// merged ones.
bool PackRules::contained_in(const InvariantRules& rules) const {
  if (!names_in(forbidden_imports, rules.forbidden_imports) || !names_in(forbidden_calls, rules.forbidden_calls) ||
      !names_in(protected_nodes, rules.protected_nodes))
    return false;
  return std::all_of(layer_rules.begin(), layer_rules.end(), [&](const auto& l) {
    // The pack holds pairs of views, so each is turned into a `LayerRule` to be compared with the
    // stored ones; both the source and the target layer have to match.
    return std::find(rules.layer_rules.begin(), rules.layer_rules.end(), LayerRule{std::string(l.first), std::string(l.second)}) !=
           rules.layer_rules.end();
  });
}

std::span<const Pack> policy_packs() { return kPacks; }

Json PackDescriptor::to_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["label"] = label;
  o["description"] = description;
  o["rule_count"] = rule_count;
  o["category"] = category;
  o["installed"] = installed;
  return o;
}

std::vector<PackDescriptor> list_policy_packs(const std::filesystem::path& dir) {
  // Read once, so all packs are judged against the same state of the rules.
  InvariantRules rules = rules_at(dir);
  std::vector<PackDescriptor> out;
  for (const auto& p : kPacks)
    out.push_back({std::string(p.id), std::string(p.label), std::string(p.description), p.rules.count(), std::string(p.category),
                   p.rules.contained_in(rules)});
  return out;
}

// Takes the rules by value and returns the changed copy, so the caller decides whether to give up
// its own. Merging only adds: existing rules stay, and merging the same pack again changes
// nothing. "security" followed by "owasp" gives 3 + 8 - 1 = 10 forbidden calls, since "eval" is in
// both.
InvariantRules merge_pack(InvariantRules rules, const PackRules& pack) {
  rules.forbidden_imports.insert(rules.forbidden_imports.end(), pack.forbidden_imports.begin(), pack.forbidden_imports.end());
  rules.forbidden_calls.insert(rules.forbidden_calls.end(), pack.forbidden_calls.begin(), pack.forbidden_calls.end());
  rules.protected_nodes.insert(rules.protected_nodes.end(), pack.protected_nodes.begin(), pack.protected_nodes.end());
  for (const auto& [from, to] : pack.layer_rules) rules.layer_rules.push_back({std::string(from), std::string(to)});
  sorted_unique(rules.forbidden_imports);
  sorted_unique(rules.forbidden_calls);
  sorted_unique(rules.protected_nodes);
  sorted_unique(rules.layer_rules);
  return rules;
}

// Prints progress to `out` and returns an error only when the rules file cannot be read, parsed or
// written.
Result<void> add_policy_pack(const std::filesystem::path& dir, std::string_view name, std::ostream& out, bool colour) {
  term::Paint p{colour};
  out << fmt::format("{} {} {}\n", p.bold("📦"), p.bold_cyan("Zelk Policy Marketplace: Installing"), p.yellow(name));
  // Lets "OWASP" find "owasp"; the messages still show the name as it was typed.
  std::string wanted = text::to_lower(name);
  const Pack* pack = nullptr;
  for (const auto& candidate : kPacks)
    if (candidate.id == wanted) pack = &candidate;
  // An unknown name is answered with the available ids and returns without an error, before the
  // rules file is touched.
  if (pack == nullptr) {
    std::string ids;
    for (const auto& candidate : kPacks) ids += (ids.empty() ? "" : ", ") + std::string(candidate.id);
    out << fmt::format("{} Unknown policy pack '{}'. Available: {}\n", p.red("✗"), name, ids);
    out << fmt::format("  {} Run {} for full descriptions.\n", p.dim("↳"), p.cyan("zelk policy list"));
    return {};
  }
  auto path = dir / kRulesFile;
  InvariantRules current;
  auto text = fs::read_file(path);
  if (text) {
    auto parsed = parse_invariant_rules(*text);
    // Stopping here protects the user's file: going on with empty rules would overwrite it with
    // nothing but the pack.
    if (!parsed)
      return fail(fmt::format("{} is not a rules document this version reads; it is left as it is (fix or move it, then add "
                              "the pack again)",
                              kRulesFile),
                  Reason::invalid_data);
    // Only a missing file counts as an empty set of rules. Any other read error stops, because the
    // file may hold rules that the write below would replace.
    current = std::move(*parsed);
  } else if (text.error().reason != Reason::not_found) {
    return fail(fmt::format("could not read {}: {}; it is left as it is", kRulesFile, text.error().message), Reason::read);
  }
  InvariantRules merged = merge_pack(std::move(current), pack->rules);
  out << fmt::format("  {} {}\n", p.dim("↳"), pack->install_message);
  fs::WriteOptions options;
  // The directory must already exist; a missing one shows up as a write error instead of being
  // created.
  options.create_dirs = false;
  if (auto written = fs::write_bytes(path, rules_to_json(merged).dump(2), options); !written)
    return fail(fmt::format("could not write {}: {}", kRulesFile, written.error().message));
  out << fmt::format("{} Policy Pack '{}' merged into production.zelk.json successfully.\n", p.wrap("1;32", "✓"), name);
  return {};
}

}  // namespace zelk::pr
