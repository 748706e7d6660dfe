// Policy evaluation: grants, the optional Cedar check, then the rules in file
// order, and the choice of the winning match (or the structural default).
#include "zelk_policy/evaluator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "zelk/repo.hpp"
#include "zelk_policy/cedar.hpp"

namespace zelk_policy::evaluator {
namespace {

using zelk_blocks::block::Block;
using zelk_blocks::block::DeclaredImpacts;
using zelk_blocks::block::PolicyDecision;
namespace sc = schema;

// Turns one proposed block into one decision by collecting matching rules and choosing the
// strictest. An agent grant that forbids the block's kind, or a definite Cedar answer, ends the
// evaluation early; otherwise each applicable rule goes through `rule_matches`, which dispatches
// on its matcher type. Matches accumulate together with a running verdict that later rules can
// test, so rule order matters even though the winner is picked at the end. Time comes from the
// context, and the rate state passed in by the caller is the only thing the rules update. If
// nothing matched, the declared impacts alone decide between Auto and Gate.
constexpr std::string_view kGrantUnmatchedId = "agent-grant-unmatched";
constexpr std::string_view kGrantUnmatchedReason = "No capability grant matches this actor; a human must review its proposals.";

CapabilityGrade grade_of(sc::RawVerdict v) {
  switch (v) {
    case sc::RawVerdict::Auto: return CapabilityGrade::Auto;
    case sc::RawVerdict::Gate: return CapabilityGrade::Gate;
    case sc::RawVerdict::Deny: return CapabilityGrade::Deny;
  }
  // Reached only for a value outside the named enumerators; it falls to the strictest grade.
  return CapabilityGrade::Deny;
}

std::string_view grade_label(CapabilityGrade g) {
  switch (g) {
    case CapabilityGrade::Auto: return "Approved";
    case CapabilityGrade::Gate: return "Human approval required";
    case CapabilityGrade::Deny: return "Denied";
  }
  return "Denied";
}

// Keeps empty pieces: `a//b` gives `a`, an empty piece and `b`, and an empty input gives one empty
// piece. The pieces are views into `s`, so its text must outlive the result.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Path components without empty pieces and `.`.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto piece : split(path, '/'))
    if (!piece.empty() && piece != ".") out.push_back(piece);
  return out;
}

// Only command and proposal blocks can carry command text. For other payloads the result is empty,
// and conditions on a command pattern then fail.
std::optional<std::string> command_text(const Block& block) {
  if (const auto* c = std::get_if<zelk_blocks::CommandPayload>(&block.payload)) return c->command;
  if (const auto* p = std::get_if<zelk_blocks::ProposalPayload>(&block.payload)) return p->proposed_command;
  return std::nullopt;
}

// A pattern on the command text. When the engine gives up on a text (its
// limits), the answer is the one that cannot loosen the verdict: the
// condition holds for a gating or denying rule and fails for an approving one.
bool pattern_holds(const sc::Regex& pattern, const std::optional<std::string>& text, sc::RawVerdict verdict) {
  // Absent text is not an engine failure: the condition fails here whatever the verdict, before
  // the fallback below can apply.
  if (!text) return false;
  return pattern.search(*text).value_or(verdict != sc::RawVerdict::Auto);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One matching negated glob rejects the text wherever it stands in the list, so order is
// irrelevant. A list made only of negated globs never matches, because nothing sets `positive`.
bool glob_test(const std::vector<sc::GlobPattern>& globs, std::string_view text) {
  bool positive = false;
  for (const auto& g : globs) {
    if (!g.pattern.matches(text)) continue;
    if (g.negated) return false;
    positive = true;
  }
  return positive;
}

// One passing path is enough for the rule to match; the other declared writes need not pass.
bool path_write_matches(const sc::PathMatcher& m, const DeclaredImpacts& declared, const std::filesystem::path& root) {
  for (const auto& path : declared.writes_paths) {
    const auto normalized = normalize_repo_relative(path, root);
    bool pass = false;
    if (!normalized) {
      pass = m.paths_outside_repo || (!m.paths.empty() && glob_test(m.paths, path));
    } else if (m.paths_inside_repo) {
      const bool excluded = std::any_of(m.paths_exclude.begin(), m.paths_exclude.end(),
                                        [&](const sc::GlobPattern& g) { return g.pattern.matches(*normalized); });
      // With `paths_inside_repo` set, an empty `paths` list means every path in the repository
      // that is not excluded. Without that flag, an empty list matches nothing.
      pass = !excluded && (m.paths.empty() || glob_test(m.paths, *normalized));
    } else {
      pass = !m.paths.empty() && glob_test(m.paths, *normalized);
    }
    if (pass) return true;
  }
  return false;
}

bool network_matches(const sc::NetworkMatcher& m, const DeclaredImpacts& declared, const context::EvalContext& ctx) {
  if (m.trust_tier) {
    if (*m.trust_tier != ctx.trust_tier) return false;
    if (m.hosts.empty() && m.methods.empty() && !m.hosts_not_in_allowlist) return true;
  }
  // Method and host must both fit the same intent. A GET to one host and a POST to another are not
  // combined into a match for a POST to the first.
  for (const auto& intent : declared.network) {
    const bool method_ok = m.methods.empty() || contains(m.methods, intent.method.text());
    const bool host_ok =
        contains(m.hosts, intent.host) || (m.hosts_not_in_allowlist && !ctx.host_allowlist.contains(intent.host));
    if (method_ok && host_ok) return true;
  }
  return false;
}

// Maps the names used in `has_nonempty` to the impact lists. A name not handled here yields false,
// so a new impact list needs its own line before rules can test it.
bool impact_list_nonempty(const DeclaredImpacts& d, std::string_view name) {
  if (name == "writes_paths") return !d.writes_paths.empty();
  if (name == "reads_paths") return !d.reads_paths.empty();
  if (name == "network") return !d.network.empty();
  if (name == "touches_zones") return !d.touches_zones.empty();
  if (name == "installs_packages") return !d.installs_packages.empty();
  if (name == "mutates_secrets") return !d.mutates_secrets.empty();
  if (name == "deploys") return !d.deploys.empty();
  return false;
}

bool impact_matches(const sc::ImpactMatcher& m, const Block& block) {
  // `kind_is` is a precondition, while the two tests after it are alternatives: either empty
  // impacts or one non-empty named list is enough.
  if (m.kind_is && !(*m.kind_is == block.kind)) return false;
  if (m.empty_declared_impacts && block.declared_impacts.empty()) return true;
  return std::any_of(m.has_nonempty.begin(), m.has_nonempty.end(),
                     [&](const std::string& name) { return impact_list_nonempty(block.declared_impacts, name); });
}

bool zone_matches(const sc::ZoneMatcher& m, const DeclaredImpacts& declared, const context::EvalContext& ctx) {
  if (!m.writes_into_other_actor_zone || declared.touches_zones.empty() || ctx.zone_owners.empty()) return false;
  for (const auto& zone : declared.touches_zones) {
    const auto it = ctx.zone_owners.find(zone);
    // A zone without a recorded owner is no conflict, and neither is one owned by the acting agent
    // itself.
    if (it != ctx.zone_owners.end() && it->second != ctx.actor) return true;
  }
  return false;
}

bool some_missing(const std::vector<std::string>& actual, const std::vector<std::string>& declared) {
  return std::any_of(actual.begin(), actual.end(), [&](const std::string& s) { return !contains(declared, s); });
}

bool divergence_matches(const sc::IntentDivergenceMatcher& m, const Block& block) {
  // Without actual impacts there is nothing to compare, so the rule cannot match. Only excess
  // counts: something declared but not done is no divergence.
  if (!m.actual_exceeds_declared || !block.actual_impacts) return false;
  const auto& actual = *block.actual_impacts;
  const auto& declared = block.declared_impacts;
  if (some_missing(actual.writes_paths, declared.writes_paths)) return true;
  for (const auto& intent : actual.network) {
    const bool declared_host = std::any_of(declared.network.begin(), declared.network.end(),
                                           [&](const auto& d) { return d.host == intent.host; });
    if (!declared_host) return true;
  }
  return some_missing(actual.mutates_secrets, declared.mutates_secrets) || some_missing(actual.deploys, declared.deploys) ||
         some_missing(actual.installs_packages, declared.installs_packages) ||
         some_missing(actual.touches_zones, declared.touches_zones);
}

// The key is combined with the rule id in the `WindowKey`, so two rules that limit the same actor
// keep separate counts.
std::string scope_key(sc::RateScope scope, const Block& block, const context::EvalContext& ctx) {
  switch (scope) {
    case sc::RateScope::PerActor: return ctx.actor;
    case sc::RateScope::PerBlockKind: return std::string(block.kind.variant_name());
    case sc::RateScope::Global: return "global";
  }
  return "global";
}

int local_hour(context::TimePoint now, std::int8_t offset) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const int utc_hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(now - day).count());
  // The double modulo keeps the result within 0 to 23 for negative offsets, since `%` keeps the
  // sign in C++. At 02:00 UTC with offset -5, -3 % 24 is -3, and adding 24 gives 21. At 23:00 with
  // offset 3, 26 wraps to 2.
  return ((utc_hour + offset) % 24 + 24) % 24;
}

// The start is included and the end is not, and a start above the end wraps past midnight. For 22
// to 6, hours 23 and 5 are inside and 6 is outside. Equal bounds describe an empty range.
bool hour_in(int hour, std::uint8_t start, std::uint8_t end) {
  if (start < end) return start <= hour && hour < end;
  if (start > end) return hour >= start || hour < end;
  return false;
}

// Bundles the inputs for testing a single rule. It holds references, so it must not outlive the
// `evaluate` call; `so_far` is a copy taken just before the rule is tested.
struct RuleInput {
  const Block& block;
  const context::EvalContext& ctx;
  context::RateState& rates;
  const std::optional<std::string>& command;
  CapabilityGrade so_far;
};

bool rule_matches(const sc::CompiledRule& rule, RuleInput& in) {
  const auto& declared = in.block.declared_impacts;
  return std::visit(
      [&](const auto& m) -> bool {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, sc::PathMatcher>) {
          return path_write_matches(m, declared, in.ctx.repo_root);
        } else if constexpr (std::is_same_v<M, sc::NetworkMatcher>) {
          return network_matches(m, declared, in.ctx);
        } else if constexpr (std::is_same_v<M, sc::CommandPatternMatcher>) {
          return pattern_holds(m.pattern, in.command, rule.verdict);
        } else if constexpr (std::is_same_v<M, sc::ImpactMatcher>) {
          return impact_matches(m, in.block);
        } else if constexpr (std::is_same_v<M, sc::ZoneMatcher>) {
          return zone_matches(m, declared, in.ctx);
        } else if constexpr (std::is_same_v<M, sc::IntentDivergenceMatcher>) {
          return divergence_matches(m, in.block);
        } else if constexpr (std::is_same_v<M, sc::RateLimitMatcher>) {
          // These filters come before `tick` so that blocks the rule does not concern leave its
          // window untouched.
          if (m.command_pattern && !pattern_holds(*m.command_pattern, in.command, rule.verdict)) return false;
          if (m.trust_tier && *m.trust_tier != in.ctx.trust_tier) return false;
          if (!rule.window) return false;
          const std::uint32_t count = in.rates.tick(
              context::WindowKey{rule.id, scope_key(rule.window->scope, in.block, in.ctx)}, in.ctx.now,
              rule.window->duration_seconds);
          // Strictly greater, so `max_count` itself is still allowed: with a limit of 3, a count
          // of 3 does not match and a count of 4 does.
          return count > rule.window->max_count;
        } else {
          // Makes a newly added matcher type fail to compile here instead of being treated as a
          // human-state rule.
          static_assert(std::is_same_v<M, sc::HumanStateMatcher>);
          // All the conditions that are set must hold, and the verdict must be equal, not merely
          // at least as strict. It reflects only the rules placed earlier in the file.
          if (m.verdict_so_far_is && grade_of(*m.verdict_so_far_is) != in.so_far) return false;
          if (m.local_hour_between &&
              !hour_in(local_hour(in.ctx.now, in.ctx.utc_offset_hours), m.local_hour_between->first,
                       m.local_hour_between->second))
            return false;
          if (m.command_pattern && !pattern_holds(*m.command_pattern, in.command, rule.verdict)) return false;
          return true;
        }
      },
      rule.matcher);
}

PolicyDecision decision(CapabilityGrade verdict, std::vector<std::string> fired, std::string reason,
                        std::string_view engine, const context::EvalContext& ctx) {
  PolicyDecision d;
  d.verdict = verdict;
  d.rules_fired = std::move(fired);
  d.reason = std::move(reason);
  d.decided_by = std::string(engine);
  // Uses the context's time, not the system clock, so the timestamp agrees with the time used for
  // rate windows and local hours.
  d.decided_at = zelk_blocks::block::Timestamp::from_utc(ctx.now);
  d.gate_reviewer = std::nullopt;
  return d;
}

}  // namespace

// Resolves a path by its text alone, without consulting the file system, and returns nothing if it
// lies outside the root. With root `/repo`, `/repo/src/../a` becomes `a`, while `src/../../x`
// climbs too far and is rejected. The root itself gives an empty string, which still counts as
// inside.
std::optional<std::string> normalize_repo_relative(std::string_view path, const std::filesystem::path& root) {
  std::vector<std::string_view> rest;
  const std::string root_text = root.generic_string();
  if (!path.empty() && path.front() == '/') {
    if (root_text.empty() || root_text.front() != '/') return std::nullopt;
    const auto root_parts = components(root_text);
    const auto parts = components(path);
    // Comparing whole components keeps `/repo2/x` from passing as a child of `/repo`, which a
    // plain string prefix test would allow.
    if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
      return std::nullopt;
    rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()), parts.end());
  } else {
    rest = components(path);
  }
  std::vector<std::string_view> kept;
  for (auto part : rest) {
    if (part == "..") {
      // Nothing is left to remove, so this `..` would step above the root. Rejecting at once also
      // covers paths that would come back in later.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

// Requires every path to normalize inside the root and to stay out of the two protected top-level
// directories. An empty list returns true.
bool is_reversible(const std::vector<std::string>& paths, const std::filesystem::path& root) {
  for (const auto& p : paths) {
    const auto normalized = normalize_repo_relative(p, root);
    if (!normalized) return false;
    // Takes the whole first component, so `.github/x` is not mistaken for `.git`. Without a slash,
    // `find` returns npos and the full string is used.
    const std::string_view first = std::string_view(*normalized).substr(0, normalized->find('/'));
    if (first == ".git" || first == zelk::repo::kZelkDir) return false;
  }
  return true;
}

PolicyDecision evaluate(const schema::CompiledPolicy& policy, const Block& block, const context::EvalContext& ctx,
                        context::RateState& rates) {
  std::vector<MatchedRule> matches;
  std::optional<std::string> agent_name;

  // 1. Agent grants.
  if (!policy.agents.empty()) {
    // The first grant in file order that matches the actor decides; later grants are not consulted
    // even if they would allow the kind.
    const auto grant = std::find_if(policy.agents.begin(), policy.agents.end(),
                                    [&](const sc::CompiledAgentGrant& g) { return g.did.matches(ctx.actor); });
    if (grant != policy.agents.end()) {
      const bool allowed = std::any_of(grant->can_propose_kinds.begin(), grant->can_propose_kinds.end(),
                                       [&](zelk_blocks::BlockKind k) { return k == block.kind; });
      if (!allowed)
        return decision(CapabilityGrade::Deny, {"agent-kind-capability"},
                        fmt::format("Agent {} not permitted to propose blocks of kind {}.", ctx.actor,
                                    block.kind.variant_name()),
                        kEngineV1, ctx);
      // Rules see the grant's id, not a piece of the actor's identity: `did:zelk:agent/gemini/x`
      // is known as `gemini-retrieval` under the built-in policy.
      agent_name = grant->id;
    } else {
      // This is added as an ordinary match, so evaluation continues and a denying rule can still
      // win. Its presence keeps a later Auto match from winning and also bypasses the structural
      // default.
      matches.push_back(MatchedRule{std::string(kGrantUnmatchedId), std::string(kGrantUnmatchedReason), 950,
                                    CapabilityGrade::Gate});
    }
  }
  if (!agent_name) {
    const auto pieces = split(ctx.actor, '/');
    // Without a grant, the name is the second slash-separated piece: `did:zelk:agent/codex/7`
    // gives `codex`. An actor without a slash gets an empty name.
    agent_name = pieces.size() > 1 ? std::string(pieces[1]) : std::string();
  }

  // 2. Cedar.
  if (policy.cedar) {
    // An error, an approval or a denial returns at once, so the rules are not run and no rate
    // window advances. Any other verdict falls through to the rules.
    const auto verdict = policy.cedar->evaluate_block(block);
    if (!verdict)
      return decision(CapabilityGrade::Deny, {"cedar-eval-error"},
                      fmt::format("Cedar evaluation failed: {}", verdict.error().message()), kEngineCedar, ctx);
    if (*verdict == cedar::CedarVerdict::Approve)
      return decision(CapabilityGrade::Auto, {"cedar-policy-pack"}, "Cedar policy explicitly approved the action.",
                      kEngineCedar, ctx);
    if (*verdict == cedar::CedarVerdict::Deny)
      return decision(CapabilityGrade::Deny, {"cedar-policy-pack"}, "Cedar policy explicitly denied the action.",
                      kEngineCedar, ctx);
  }

  // 3. The verdict so far.
  CapabilityGrade so_far = CapabilityGrade::Auto;
  // `std::max` relies on `CapabilityGrade` being ordered from Auto through Gate to Deny.
  for (const auto& m : matches) so_far = std::max(so_far, m.verdict);

  // 4. The rules, in file order.
  const std::optional<std::string> command = command_text(block);
  for (const auto& rule : policy.rules) {
    // An empty list means the rule applies to all agents. Skipping here also means a rate-limit
    // rule does not count blocks from agents it does not name.
    if (!rule.applies_to_agents.empty() && !contains(rule.applies_to_agents, *agent_name)) continue;
    RuleInput in{block, ctx, rates, command, so_far};
    if (!rule_matches(rule, in)) continue;
    const CapabilityGrade grade = grade_of(rule.verdict);
    matches.push_back(MatchedRule{rule.id, rule.reason, rule.priority, grade});
    // Updated after each match and never lowered, so moving a rule can change what a later
    // `verdict_so_far_is` condition sees.
    so_far = std::max(so_far, grade);
  }

  // 5. No match: the structural default.
  if (matches.empty()) {
    const auto& d = block.declared_impacts;
    // Declared network use, package installs, secret changes or deploys each rule out Auto here,
    // however harmless the written paths are. A block that only writes `src/a.cpp` passes.
    const bool reversible = d.network.empty() && d.installs_packages.empty() && d.mutates_secrets.empty() &&
                            d.deploys.empty() && is_reversible(d.writes_paths, ctx.repo_root);
    if (reversible) return decision(CapabilityGrade::Auto, {}, "Auto-approved by structural default.", kEngineV1, ctx);
    return decision(CapabilityGrade::Gate, {},
                    fmt::format("{} by structural default: {}", zelk_blocks::block::grade_diagnostic_name(CapabilityGrade::Gate),
                                "No rule matched and block is not structurally reversible."),
                    kEngineV1, ctx);
  }

  // 6. The winner: highest verdict, then highest priority, then smallest id.
  const MatchedRule* winner = &matches.front();
  for (const auto& m : matches) {
    if (m.verdict != winner->verdict) {
      if (m.verdict > winner->verdict) winner = &m;
    } else if (m.priority != winner->priority) {
      if (m.priority > winner->priority) winner = &m;
    } else if (m.id < winner->id) {
      winner = &m;
    }
  }
  std::string reason = fmt::format("{} (rule {}): {}", grade_label(winner->verdict), winner->id, winner->reason);
  if (matches.size() > 1) {
    std::string others;
    for (const auto& m : matches) {
      if (m.id == winner->id) continue;
      if (!others.empty()) others += ", ";
      others += fmt::format("{} ({})", m.id, zelk_blocks::block::grade_diagnostic_name(m.verdict));
    }
    reason = fmt::format("{} Other matches: {}.", reason, others);
  }
  std::vector<std::string> fired;
  fired.reserve(matches.size());
  // Lists every match, not just the winner, in the order found: an unmatched-grant entry first,
  // then the rules in file order.
  for (const auto& m : matches) fired.push_back(m.id);
  return decision(winner->verdict, std::move(fired), std::move(reason), kEngineV1, ctx);
}

}  // namespace zelk_policy::evaluator
