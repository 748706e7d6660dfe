// Compiling raw policy records: grants to identity matchers, each rule's
// `match` table to the matcher of its kind, and the whole-policy checks.
#include "zelk_policy/schema.hpp"

#include <fmt/format.h>

#include <set>

namespace zelk_policy::schema {
namespace {

using Kind = TomlValue::Kind;
using Match = std::map<std::string, TomlValue>;

// The message is only the detail: PolicyError::message() later puts "invalid match: " in front, so
// callers leave that prefix out.
PolicyError invalid_match(std::string message) {
  return PolicyError::make(PolicyError::Kind::InvalidMatch, std::move(message));
}

// Hands back a pointer into the match table, so it holds only while that table lives unchanged.
// Null means the key is absent; a present value of the wrong kind is still returned, and each
// caller decides whether that is an error or counts as unset.
const TomlValue* get(const Match& match, const char* key) {
  const auto it = match.find(key);
  return it == match.end() ? nullptr : &it->second;
}

// A boolean condition: the TOML boolean's value; anything else is false.
bool flag(const Match& match, const char* key) {
  const TomlValue* v = get(match, key);
  return v != nullptr && v->kind == Kind::Boolean && v->boolean;
}

// A string-list condition: the string elements of an array, in order.
std::vector<std::string> string_list(const Match& match, const char* key) {
  std::vector<std::string> out;
  const TomlValue* v = get(match, key);
  // An absent key and a value that is no array give the same empty list, so callers cannot tell
  // them apart.
  if (v == nullptr || v->kind != Kind::Array) return out;
  // Elements of other kinds are passed over without an error: `["GET", 5, "POST"]` gives GET and
  // POST. glob_list is the strict counterpart, where the 5 would fail the whole policy.
  for (const auto& item : v->array)
    if (item.kind == Kind::String) out.push_back(item.text);
  return out;
}

// Null stands both for an absent key and for a value that is no string, so for most callers a
// mistyped value leaves the condition unset. The pointer refers into the match table and must not
// outlive it.
const std::string* string_value(const Match& match, const char* key) {
  const TomlValue* v = get(match, key);
  return v != nullptr && v->kind == Kind::String ? &v->text : nullptr;
}

// An absent key or a value that is no array yields an empty list, but inside an array the reading
// is strict: the first element that is no string, or that parse_glob refuses, ends it with an
// error. `not_strings` is the text for the first case, so that the error names the key at fault.
PolicyResult<std::vector<GlobPattern>> glob_list(const Match& match, const char* key, const char* not_strings) {
  std::vector<GlobPattern> out;
  const TomlValue* v = get(match, key);
  if (v == nullptr || v->kind != Kind::Array) return out;
  for (const auto& item : v->array) {
    if (item.kind != Kind::String) return std::unexpected(invalid_match(not_strings));
    auto glob = parse_glob(item.text);
    if (!glob) return std::unexpected(glob.error());
    out.push_back(std::move(*glob));
  }
  return out;
}

// Rule patterns: `$` anchors only at the very end of the text (a trailing
// newline is no end), and invalid UTF-8 in a command simply does not match.
// A policy is compiled for the evaluation of one block, so each pattern is
// searched once or not at all: compiling it to machine code up front would
// cost more than the interpreter's one search (it was most of the compile
// time). A subject the interpreter gives up on goes to the machine code.
PolicyResult<Regex> regex(const std::string& pattern) {
  zelk::regex::Options options;
  options.dollar_endonly = true;
  options.invalid_utf_ok = true;
  options.jit_on_demand = true;
  auto r = Regex::compile(pattern, options);
  if (!r) return std::unexpected(PolicyError::make(PolicyError::Kind::InvalidRegex, r.error().message));
  return std::move(*r);
}

// Keeps three outcomes apart: no string under the key is a success holding an empty optional, a
// pattern that compiles is a success holding the Regex, and a pattern that does not compile is an
// error. Merging the first and last would turn a broken pattern into a condition that is not
// there.
PolicyResult<std::optional<Regex>> optional_regex(const Match& match, const char* key) {
  const std::string* s = string_value(match, key);
  if (s == nullptr) return std::optional<Regex>{};
  auto r = regex(*s);
  if (!r) return std::unexpected(r.error());
  return std::optional<Regex>(std::move(*r));
}

// Follows the same three outcomes as optional_regex: unset is an empty optional, and a name
// parse_trust_tier does not know is an error, never a default tier.
PolicyResult<std::optional<TrustTier>> optional_tier(const Match& match, const char* key) {
  const std::string* s = string_value(match, key);
  if (s == nullptr) return std::optional<TrustTier>{};
  auto tier = parse_trust_tier(*s);
  if (!tier) return std::unexpected(tier.error());
  return std::optional<TrustTier>(*tier);
}

// Both glob lists are optional and the two flags are false unless set, so no condition is demanded
// here. The error text given to glob_list tells `paths` from `paths_exclude`.
PolicyResult<RuleMatcher> path_matcher(const Match& match) {
  PathMatcher m;
  auto paths = glob_list(match, "paths", "paths must be strings");
  if (!paths) return std::unexpected(paths.error());
  m.paths = std::move(*paths);
  auto exclude = glob_list(match, "paths_exclude", "paths_exclude must be strings");
  if (!exclude) return std::unexpected(exclude.error());
  m.paths_exclude = std::move(*exclude);
  m.paths_outside_repo = flag(match, "paths_outside_repo");
  m.paths_inside_repo = flag(match, "paths_inside_repo");
  return m;
}

// The only matcher whose match table has a mandatory key: a `pattern` that is absent or no string
// is refused. The scope is optional and falls back to Any, but a string that is none of the three
// names is an error.
PolicyResult<RuleMatcher> command_matcher(const Match& match) {
  const std::string* pattern = string_value(match, "pattern");
  if (pattern == nullptr) return std::unexpected(invalid_match("command pattern missing"));
  CommandScope scope = CommandScope::Any;
  if (const std::string* s = string_value(match, "scope")) {
    if (*s == "any") {
      scope = CommandScope::Any;
    } else if (*s == "human_only") {
      scope = CommandScope::HumanOnly;
    } else if (*s == "agent_only") {
      scope = CommandScope::AgentOnly;
    } else {
      return std::unexpected(invalid_match(fmt::format("unknown scope: {}", *s)));
    }
  }
  // The pattern is compiled last, so a rule with both an unknown scope and a bad pattern reports
  // the scope.
  auto compiled = regex(*pattern);
  if (!compiled) return std::unexpected(compiled.error());
  return CommandPatternMatcher{std::move(*compiled), scope};
}

PolicyResult<RuleMatcher> impact_matcher(const Match& match) {
  ImpactMatcher m;
  // Reads the raw value instead of using string_value, because a wrong kind is an error here and
  // must be told from an absent key. A single string is shorthand for a list of one: `"writes"`
  // and `["writes"]` give the same result.
  if (const TomlValue* v = get(match, "has_nonempty")) {
    if (v->kind == Kind::String) {
      m.has_nonempty.push_back(v->text);
    } else if (v->kind == Kind::Array) {
      m.has_nonempty = string_list(match, "has_nonempty");
    } else {
      return std::unexpected(invalid_match("has_nonempty must be string or array"));
    }
  }
  m.empty_declared_impacts = flag(match, "empty_declared_impacts");
  if (const std::string* s = string_value(match, "kind_is")) m.kind_is = zelk_blocks::BlockKind::from_serde_name(*s);
  return m;
}

// Holds only the conditions that select commands. The limit itself, its duration, count and scope,
// travels in CompiledRule::window, and compile_rule refuses a rate-limit rule without one.
PolicyResult<RuleMatcher> rate_matcher(const Match& match) {
  RateLimitMatcher m;
  auto pattern = optional_regex(match, "command_pattern");
  if (!pattern) return std::unexpected(pattern.error());
  m.command_pattern = std::move(*pattern);
  auto tier = optional_tier(match, "trust_tier");
  if (!tier) return std::unexpected(tier.error());
  m.trust_tier = *tier;
  return m;
}

// Every condition is optional: an empty match table gives a matcher with nothing set, the same as
// the default-constructed one.
PolicyResult<RuleMatcher> human_matcher(const Match& match) {
  HumanStateMatcher m;
  if (const std::string* s = string_value(match, "verdict_so_far_is")) {
    if (*s == "auto") {
      m.verdict_so_far_is = RawVerdict::Auto;
    } else if (*s == "gate") {
      m.verdict_so_far_is = RawVerdict::Gate;
    } else if (*s == "deny") {
      m.verdict_so_far_is = RawVerdict::Deny;
    } else {
      return std::unexpected(invalid_match("unknown verdict_so_far_is"));
    }
  }
  // Only an array of exactly two elements is read; any other shape leaves the hours unset. The
  // pair keeps the written order, so `[22, 6]` becomes (22, 6) and is not sorted.
  if (const TomlValue* v = get(match, "local_hour_between"); v != nullptr && v->kind == Kind::Array && v->array.size() == 2) {
    std::uint8_t hours[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
      if (v->array[i].kind != Kind::Integer) return std::unexpected(invalid_match("hour not int"));
      // Kept as the low eight bits, as the field is one unsigned byte.
      hours[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v->array[i].integer) & 0xFF);
    }
    m.local_hour_between = std::pair(hours[0], hours[1]);
  }
  auto pattern = optional_regex(match, "command_pattern");
  if (!pattern) return std::unexpected(pattern.error());
  m.command_pattern = std::move(*pattern);
  return m;
}

// Picks the parser by rule kind, and that parser alone decides which keys of the match table
// matter; keys it does not look up have no effect. Zone and intent divergence have one flag each
// and are built in place.
PolicyResult<RuleMatcher> matcher_for(RuleKind kind, const Match& match) {
  switch (kind) {
    case RuleKind::PathWrite:
      return path_matcher(match);
    case RuleKind::Network: {
      auto m = parse_network_match(match);
      if (!m) return std::unexpected(m.error());
      // parse_network_match returns a result of the concrete matcher type, so its value has to be
      // wrapped in the RuleMatcher variant before it can be returned.
      return RuleMatcher(std::move(*m));
    }
    case RuleKind::CommandPattern:
      return command_matcher(match);
    case RuleKind::DeclaredImpact:
      return impact_matcher(match);
    case RuleKind::Zone:
      return ZoneMatcher{flag(match, "writes_into_other_actor_zone")};
    case RuleKind::IntentDivergence:
      return IntentDivergenceMatcher{flag(match, "actual_exceeds_declared")};
    case RuleKind::RateLimit:
      return rate_matcher(match);
    case RuleKind::HumanState:
      return human_matcher(match);
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler that checks switches can point at a newly added kind.
  return std::unexpected(invalid_match("unknown rule kind"));
}

}  // namespace

// These spellings must stay equal to those in parse_trust_tier and in the kTiers table of the
// reader, or a printed tier could not be read back. A value outside the enumerators is shown as
// "untrusted".
std::string_view trust_tier_name(TrustTier tier) {
  switch (tier) {
    case TrustTier::Untrusted: return "untrusted";
    case TrustTier::Standard: return "standard";
    case TrustTier::Privileged: return "privileged";
  }
  return "untrusted";
}

// Spelled as in the policy text; human_matcher and the reader's kVerdicts table accept the same
// three words. A value outside the enumerators is shown as "deny".
std::string_view verdict_name(RawVerdict verdict) {
  switch (verdict) {
    case RawVerdict::Auto: return "auto";
    case RawVerdict::Gate: return "gate";
    case RawVerdict::Deny: return "deny";
  }
  return "deny";
}

std::string_view rule_kind_name(RuleKind kind) {
  switch (kind) {
    case RuleKind::PathWrite: return "path-write";
    case RuleKind::Network: return "network";
    case RuleKind::CommandPattern: return "command-pattern";
    case RuleKind::DeclaredImpact: return "declared-impact";
    case RuleKind::Zone: return "zone";
    case RuleKind::IntentDivergence: return "intent-divergence";
    case RuleKind::RateLimit: return "rate-limit";
    case RuleKind::HumanState: return "human-state";
  }
  return "path-write";
}

std::string_view rate_scope_name(RateScope scope) {
  switch (scope) {
    case RateScope::PerActor: return "per_actor";
    case RateScope::PerBlockKind: return "per_block_kind";
    case RateScope::Global: return "global";
  }
  return "global";
}

// For the kinds whose detail is text. UnsupportedSchema carries a number instead and is built by
// unsupported_schema.
PolicyError PolicyError::make(Kind kind, std::string text) {
  PolicyError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

PolicyError PolicyError::unsupported_schema(std::uint32_t schema) {
  PolicyError e;
  e.kind = Kind::UnsupportedSchema;
  e.schema = schema;
  return e;
}

// What `text` holds depends on the kind: a rule id for DuplicateRuleId and MissingWindow, the
// unknown name for UnknownBlockKind, and a ready explanation for the others. UnsupportedSchema
// ignores it and prints `schema`.
std::string PolicyError::message() const {
  switch (kind) {
    case Kind::Toml: return fmt::format("policy TOML error: {}", text);
    case Kind::UnsupportedSchema: return fmt::format("unsupported policy schema version {}", schema);
    case Kind::DuplicateRuleId: return fmt::format("duplicate rule id: {}", text);
    case Kind::UnknownBlockKind: return fmt::format("unknown block kind in can_propose_kinds: {}", text);
    case Kind::MissingWindow: return fmt::format("rate-limit rule {} has no window", text);
    case Kind::InvalidMatch: return fmt::format("invalid match: {}", text);
    case Kind::InvalidGlob: return fmt::format("invalid glob: {}", text);
    case Kind::InvalidRegex: return fmt::format("invalid regex: {}", text);
  }
  return text;
}

// Only a final `*` is special. `did:key:*` becomes the prefix `did:key:`, a lone `*` becomes an
// empty prefix that matches every identity, and `a*b` is compared literally.
DidMatcher DidMatcher::parse(std::string_view pattern) {
  DidMatcher m;
  // The emptiness test has to come first, since back() on an empty view is undefined. An empty
  // pattern thus becomes an exact match for the empty identity.
  if (!pattern.empty() && pattern.back() == '*') {
    m.text = std::string(pattern.substr(0, pattern.size() - 1));
    m.is_prefix = true;
  } else {
    m.text = std::string(pattern);
  }
  return m;
}

bool DidMatcher::matches(std::string_view identity) const {
  return is_prefix ? identity.starts_with(text) : identity == text;
}

PolicyResult<TrustTier> parse_trust_tier(std::string_view text) {
  if (text == "untrusted") return TrustTier::Untrusted;
  if (text == "standard") return TrustTier::Standard;
  if (text == "privileged") return TrustTier::Privileged;
  return std::unexpected(invalid_match(fmt::format("unknown trust_tier: {}", text)));
}

// The host and method lists are kept as written, without parsing or changing case. Only the trust
// tier can fail; an absent one leaves the condition unset.
PolicyResult<NetworkMatcher> parse_network_match(const std::map<std::string, TomlValue>& match) {
  NetworkMatcher m;
  m.hosts = string_list(match, "hosts");
  m.hosts_not_in_allowlist = flag(match, "hosts_not_in_allowlist");
  m.methods = string_list(match, "methods");
  auto tier = optional_tier(match, "trust_tier");
  if (!tier) return std::unexpected(tier.error());
  m.trust_tier = *tier;
  return m;
}

// Takes the grant by value so that its id can be moved out. One unknown block kind fails the whole
// grant instead of being dropped, and the error carries the name as written.
PolicyResult<CompiledAgentGrant> compile_agent(RawAgentGrant grant) {
  CompiledAgentGrant out;
  for (const auto& name : grant.can_propose_kinds) {
    const auto kind = zelk_blocks::BlockKind::from_serde_name(name);
    if (!kind) return std::unexpected(PolicyError::make(PolicyError::Kind::UnknownBlockKind, name));
    out.can_propose_kinds.push_back(*kind);
  }
  out.did = DidMatcher::parse(grant.did_pattern);
  out.id = std::move(grant.id);
  out.trust_tier = grant.trust_tier;
  return out;
}

PolicyResult<CompiledRule> compile_rule(RawRule rule) {
  auto matcher = matcher_for(rule.kind, rule.match);
  if (!matcher) return std::unexpected(matcher.error());
  // Checked here and not in the reader, because the need for a window depends on the rule's kind.
  // It must stay ahead of the moves below, as the error still needs rule.id.
  if (rule.kind == RuleKind::RateLimit && !rule.window)
    return std::unexpected(PolicyError::make(PolicyError::Kind::MissingWindow, rule.id));
  // Designated initializers must follow the order in which CompiledRule declares its fields, so
  // reordering them there means reordering them here.
  CompiledRule out{
      .id = std::move(rule.id),
      .applies_to_agents = std::move(rule.applies_to_agents),
      .reason = std::move(rule.reason),
      .window = std::nullopt,
      .matcher = std::move(*matcher),
      .priority = rule.priority,
      .verdict = rule.verdict,
      .kind = rule.kind,
  };
  if (rule.window) out.window = CompiledWindow{rule.window->duration_seconds, rule.window->max_count, rule.window->scope};
  return out;
}

// Callable only on an rvalue, because it moves the grants, rules and version out and leaves the
// raw policy spent. The first error ends the compile, so a caller gets a complete policy or none.
PolicyResult<CompiledPolicy> RawPolicy::compile() && {
  // Comes before everything else, so a policy with another schema number is reported as such and
  // not through some rule it happens to contain.
  if (schema != 1) return std::unexpected(PolicyError::unsupported_schema(schema));
  CompiledPolicy out;
  for (auto& grant : agents) {
    auto compiled = compile_agent(std::move(grant));
    if (!compiled) return std::unexpected(compiled.error());
    out.agents.push_back(std::move(*compiled));
  }
  // Rules keep the order of the text. The priority is only copied along; nothing is sorted by it
  // here.
  for (auto& rule : rules) {
    auto compiled = compile_rule(std::move(rule));
    if (!compiled) return std::unexpected(compiled.error());
    out.rules.push_back(std::move(*compiled));
  }
  // Looks at the compiled rules because the raw ids have been moved away by now. It follows that
  // an error inside a rule is reported before a duplicate id.
  std::set<std::string> seen;
  for (const auto& rule : out.rules)
    if (!seen.insert(rule.id).second) return std::unexpected(PolicyError::make(PolicyError::Kind::DuplicateRuleId, rule.id));
  out.version = std::move(version);
  // Without an advisor table the two thresholds keep the defaults of CompiledPolicy.
  if (advisor) {
    out.suggest_rule_threshold_approvals = advisor->suggest_rule_threshold_approvals;
    out.suggest_rule_min_window_days = advisor->suggest_rule_min_window_days;
  }
  return out;
}

PolicyResult<CompiledPolicy> load_from_str(std::string_view text) {
  // Every call of the gate and of a repository without a policy file
  // compiles the built-in text; reading its TOML was most of that work.
  if (text == default_policy_text()) return default_raw_policy().compile();
  // Failures of syntax and of shape, such as a missing field or a wrong type, all come back from
  // the reader as one error and are given the kind Toml. Errors from compile() keep their own
  // kinds.
  auto raw = read_raw_policy(text);
  if (!raw) return std::unexpected(PolicyError::make(PolicyError::Kind::Toml, raw.error().message));
  return std::move(*raw).compile();
}

}  // namespace zelk_policy::schema
