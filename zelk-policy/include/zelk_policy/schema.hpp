#pragma once
// The repository policy: the records that `.zelk/policy.toml` is read into,
// the compiled form that evaluation works on, and the load that turns text
// into the compiled form (reading, then compilation).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/regex.hpp"
#include "zelk_blocks/kind.hpp"

namespace zelk_policy::cedar {
class CedarEvaluator;
}

namespace zelk_policy::schema {

// ---- enumerations of the file ----------------------------------------------

enum class TrustTier { Untrusted, Standard, Privileged };
enum class RawVerdict { Auto, Gate, Deny };  // ordered: Auto < Gate < Deny
enum class RuleKind { PathWrite, Network, CommandPattern, DeclaredImpact, Zone, IntentDivergence, RateLimit, HumanState };
enum class RateScope { PerActor, PerBlockKind, Global };

// "untrusted", "standard", "privileged"
std::string_view trust_tier_name(TrustTier tier);
// "auto", "gate", "deny"
std::string_view verdict_name(RawVerdict verdict);
// "path-write", "network", ...
std::string_view rule_kind_name(RuleKind kind);
// "per_actor", "per_block_kind", "global"
std::string_view rate_scope_name(RateScope scope);

// ---- raw records -------------------------------------------------------------

// A TOML value as read, with where it started in the text (1-based; 0 when
// unknown). Tables keep their keys in the order of the file.
struct TomlValue {
  enum class Kind { String, Integer, Float, Boolean, DateTime, Array, Table };
  Kind kind = Kind::String;
  std::string text;  // String, or a DateTime in its TOML form
  std::int64_t integer = 0;
  double floating = 0.0;
  bool boolean = false;
  std::vector<TomlValue> array;
  std::vector<std::pair<std::string, TomlValue>> table;
  std::size_t line = 0;
  std::size_t column = 0;

  const TomlValue* find(std::string_view key) const;
  friend bool operator==(const TomlValue&, const TomlValue&) = default;
};

struct RateWindow {
  std::uint64_t duration_seconds = 0;
  std::uint32_t max_count = 0;
  RateScope scope = RateScope::PerActor;
  friend bool operator==(const RateWindow&, const RateWindow&) = default;
};

struct AdvisorConfig {
  std::uint32_t suggest_rule_threshold_approvals = 10;
  std::uint32_t suggest_rule_min_window_days = 7;
  friend bool operator==(const AdvisorConfig&, const AdvisorConfig&) = default;
};

struct RawAgentGrant {
  std::string id;
  std::string did_pattern;
  TrustTier trust_tier = TrustTier::Untrusted;
  std::vector<std::string> can_propose_kinds;
  friend bool operator==(const RawAgentGrant&, const RawAgentGrant&) = default;
};

struct RawRule {
  std::string id;
  RuleKind kind = RuleKind::PathWrite;
  std::int32_t priority = 0;
  RawVerdict verdict = RawVerdict::Auto;
  std::map<std::string, TomlValue> match;
  std::optional<RateWindow> window;
  std::vector<std::string> applies_to_agents;
  std::string reason;
  friend bool operator==(const RawRule&, const RawRule&) = default;
};

struct CompiledPolicy;
struct PolicyError;

struct RawPolicy {
  std::string version;
  std::uint32_t schema = 0;
  std::vector<RawAgentGrant> agents;
  std::vector<RawRule> rules;
  std::optional<AdvisorConfig> advisor;

  std::expected<CompiledPolicy, PolicyError> compile() &&;
  friend bool operator==(const RawPolicy&, const RawPolicy&) = default;
};

// Reads a policy text into the raw records. The error is the reader's
// message, naming the key and its place in the text.
zelk::Result<RawPolicy> read_raw_policy(std::string_view text);

// The raw records of the built-in policy text, places included, exactly as
// read_raw_policy reads that text: built from a table that a generator made
// from the same text when the library was built, without reading TOML.
RawPolicy default_raw_policy();

// ---- compiled records ----------------------------------------------------------

// An agent identity pattern: a DID, or a prefix written with one trailing `*`.
struct DidMatcher {
  std::string text;
  bool is_prefix = false;

  static DidMatcher parse(std::string_view pattern);
  bool matches(std::string_view identity) const;
};

// A compiled path glob (see parse_glob for the language). Matching is
// case-sensitive and always against the whole text.
class Glob {
 public:
  static zelk::Result<Glob> compile(std::string_view glob);
  bool matches(std::string_view text) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

struct GlobPattern {
  std::string source;  // as written, a leading `!` included
  Glob pattern;
  bool negated = false;
};

// A regular expression of a rule, compiled once by compile_rule: UTF-8,
// Unicode-aware classes and `\b`, `^`/`$` at the ends of the whole text,
// searched anywhere in a text, with match and depth limits so that no pattern
// can run away (`search` gives nullopt when the engine gave up).
using Regex = zelk::regex::Regex;

enum class CommandScope { Any, HumanOnly, AgentOnly };

struct PathMatcher {
  std::vector<GlobPattern> paths;
  std::vector<GlobPattern> paths_exclude;
  bool paths_outside_repo = false;
  bool paths_inside_repo = false;
};

struct NetworkMatcher {
  std::vector<std::string> hosts;
  bool hosts_not_in_allowlist = false;
  std::vector<std::string> methods;
  std::optional<TrustTier> trust_tier;
};

struct CommandPatternMatcher {
  Regex pattern;
  CommandScope scope = CommandScope::Any;
};

struct ImpactMatcher {
  std::vector<std::string> has_nonempty;
  bool empty_declared_impacts = false;
  std::optional<zelk_blocks::BlockKind> kind_is;
};

struct ZoneMatcher {
  bool writes_into_other_actor_zone = false;
};

struct IntentDivergenceMatcher {
  bool actual_exceeds_declared = false;
};

struct RateLimitMatcher {
  std::optional<Regex> command_pattern;
  std::optional<TrustTier> trust_tier;
};

struct HumanStateMatcher {
  std::optional<RawVerdict> verdict_so_far_is;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> local_hour_between;
  std::optional<Regex> command_pattern;
};

// One variant per rule kind, in the kind order.
using RuleMatcher = std::variant<PathMatcher, NetworkMatcher, CommandPatternMatcher, ImpactMatcher, ZoneMatcher,
                                 IntentDivergenceMatcher, RateLimitMatcher, HumanStateMatcher>;

struct CompiledWindow {
  std::uint64_t duration_seconds = 0;
  std::uint32_t max_count = 0;
  RateScope scope = RateScope::PerActor;
};

struct CompiledRule {
  std::string id;
  std::vector<std::string> applies_to_agents;
  std::string reason;
  std::optional<CompiledWindow> window;
  RuleMatcher matcher;
  std::int32_t priority = 0;
  RawVerdict verdict = RawVerdict::Auto;
  RuleKind kind = RuleKind::PathWrite;
};

struct CompiledAgentGrant {
  std::string id;
  DidMatcher did;
  std::vector<zelk_blocks::BlockKind> can_propose_kinds;
  TrustTier trust_tier = TrustTier::Untrusted;
};

struct CompiledPolicy {
  std::string version;
  std::vector<CompiledAgentGrant> agents;
  std::vector<CompiledRule> rules;
  std::uint32_t suggest_rule_threshold_approvals = 10;
  std::uint32_t suggest_rule_min_window_days = 7;
  // Cedar checks of blocks; compilation always leaves this empty.
  std::shared_ptr<const cedar::CedarEvaluator> cedar;
};

// ---- errors ------------------------------------------------------------------------

struct PolicyError {
  enum class Kind { Toml, UnsupportedSchema, DuplicateRuleId, UnknownBlockKind, MissingWindow, InvalidMatch, InvalidGlob, InvalidRegex };
  Kind kind = Kind::Toml;
  // The carried value: the reader's message, the repeated id, the unknown
  // name, the rule id, the match message, the glob (without `!`) or the
  // engine's message. UnsupportedSchema carries `schema` instead.
  std::string text;
  std::uint32_t schema = 0;

  static PolicyError make(Kind kind, std::string text);
  static PolicyError unsupported_schema(std::uint32_t schema);

  // The whole error as one sentence, for people.
  std::string message() const;
};

template <class T>
using PolicyResult = std::expected<T, PolicyError>;

// ---- operations ----------------------------------------------------------------------

// Reads and compiles a policy text. A reading failure is `Toml`. The
// built-in policy's text is not read again: its records come from
// default_raw_policy, which are the ones reading it gives.
PolicyResult<CompiledPolicy> load_from_str(std::string_view text);

// The policy that applies when a repository has no usable policy file.
std::string_view default_policy_text();

// What governs a repository: `.zelk/policy.toml` under the root when it can
// be read and compiled, otherwise the built-in default policy. The file is
// read afresh on every call.
struct RepoPolicy {
  CompiledPolicy policy;
  bool from_file = false;
  // Why an existing file was passed over, for callers that want to tell.
  std::optional<std::string> file_error;
};
RepoPolicy load_for_repo(const std::filesystem::path& repo_root);

PolicyResult<CompiledAgentGrant> compile_agent(RawAgentGrant grant);
PolicyResult<CompiledRule> compile_rule(RawRule rule);
PolicyResult<NetworkMatcher> parse_network_match(const std::map<std::string, TomlValue>& match);
// A leading `!` sets `negated` and is not part of the glob.
PolicyResult<GlobPattern> parse_glob(std::string_view text);
// Exactly "untrusted", "standard", "privileged"; else InvalidMatch.
PolicyResult<TrustTier> parse_trust_tier(std::string_view text);

}  // namespace zelk_policy::schema
