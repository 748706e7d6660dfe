// Reading policy texts, compiling them, and the built-in default policy.
#include "zelk_policy/schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace zs = zelk_policy::schema;
using Kind = zs::PolicyError::Kind;

namespace {

// Follows policy texts through both stages of loading: reading into a raw policy, where syntax and
// type faults come back as Kind::Toml, and compiling into typed matchers, where faults carry more
// specific kinds. Many cases append tables to kHead, which holds the two required top-level keys
// and ends in a newline. Texts expected to load go through load_ok, and matcher then picks a
// rule's typed matcher. The built-in policy is checked value by value and against its prebuilt
// table, while identity patterns and globs are tested directly, without a policy around them.
const std::string kHead = "version = \"v\"\nschema = 1\n";

// A policy holding one rule of the given kind and `match` inline table.
std::string one_rule(const std::string& kind, const std::string& match, const std::string& extra = "") {
  // The match argument is pasted in unquoted, so it must itself be valid TOML, such as { pattern =
  // 'x' }. The fixed id "r" is what a MissingWindow error is later expected to carry.
  return kHead + "[[rules]]\nid = \"r\"\nkind = \"" + kind + "\"\nverdict = \"gate\"\nreason = \"why\"\nmatch = " + match +
         "\n" + extra;
}

// A failed load is recorded with the text and the error message, but the test goes on with a
// default-constructed policy. The result is moved out of r, which is not used afterwards.
zs::CompiledPolicy load_ok(const std::string& text) {
  auto r = zs::load_from_str(text);
  EXPECT_TRUE(r.has_value()) << text << "\n-> " << (r ? "" : r.error().message());
  return r ? std::move(*r) : zs::CompiledPolicy{};
}

// The returned reference points into p, so it may outlive the statement only if p does. With a
// temporary policy, read it within the same full expression or copy it. A wrong index throws from
// at(), and a matcher of another type throws from std::get, so neither passes silently.
template <class M>
const M& matcher(const zs::CompiledPolicy& p, std::size_t i = 0) {
  return std::get<M>(p.rules.at(i).matcher);
}

}  // namespace

TEST(RepoPolicyDefault, CompilesWithItsGrantsAndRules) {
  const auto p = load_ok(std::string(zs::default_policy_text()));
  EXPECT_EQ(p.version, "2026-04-21.1");
  EXPECT_EQ(p.suggest_rule_threshold_approvals, 10u);
  EXPECT_EQ(p.suggest_rule_min_window_days, 7u);
  EXPECT_EQ(p.cedar, nullptr);

  const std::vector<std::string> grant_ids = {"claude-code",    "codex",          "gemini-retrieval",
                                              "review-agent",   "security-agent", "external-default"};
  // The loop below indexes p.agents by positions in grant_ids, so a size mismatch has to stop the
  // test here.
  ASSERT_EQ(p.agents.size(), grant_ids.size());
  for (std::size_t i = 0; i < grant_ids.size(); ++i) EXPECT_EQ(p.agents[i].id, grant_ids[i]);
  EXPECT_EQ(p.agents[0].can_propose_kinds.size(), 5u);
  EXPECT_EQ(p.agents[5].trust_tier, zs::TrustTier::Untrusted);
  EXPECT_EQ(p.agents[3].trust_tier, zs::TrustTier::Privileged);

  struct Expect {
    std::string id;
    zs::RuleKind kind;
    int priority;
    zs::RawVerdict verdict;
    std::string reason;
  };
  using RK = zs::RuleKind;
  using V = zs::RawVerdict;
  // Listed in the order of the policy text, not by priority: the values run 1000, 1000, 900 and
  // later drop to 100 before rising to 500. The checks further down address rules by position, for
  // example 5 for in-repo-reversible-writes and 19 for deploy-rate-limit, so inserting a rule
  // shifts those numbers as well.
  const std::vector<Expect> rules = {
      {"system-zelk-sanctity", RK::PathWrite, 1000, V::Deny,
       "Agent may not modify its own supervisor. .zelk/ writes are denied except to the ops-log directories."},
      {"system-git-internals", RK::PathWrite, 1000, V::Deny,
       "Direct .git/ mutation bypasses git's own safety. Use git commands instead."},
      {"out-of-repo-writes", RK::PathWrite, 900, V::Gate,
       "Writing outside the repository root is irreversible from Zelk's perspective."},
      {"secrets-files", RK::PathWrite, 800, V::Gate,
       "Secret-adjacent files require human review."},
      {"migrations-dir", RK::PathWrite, 700, V::Gate,
       "Database migrations are irreversible in production; gate even in dev."},
      {"in-repo-reversible-writes", RK::PathWrite, 100, V::Auto,
       "In-repo writes are reversible via zelk rewind. Agent is trusted for implementation work."},
      {"network-allowlist-package-registries", RK::Network, 500, V::Auto,
       "Read-only access to package registries and official APIs is pre-approved."},
      {"network-post-off-allowlist", RK::Network, 600, V::Gate,
       "Mutating requests to non-allowlisted hosts require human review."},
      {"network-untrusted-agents", RK::Network, 950, V::Deny,
       "Untrusted (cross-org) agents have no network capability."},
      {"rm-rf-outside-snapshot", RK::CommandPattern, 850, V::Gate,
       "Recursive/force deletes require human approval."},
      {"git-push", RK::CommandPattern, 700, V::Gate,
       "Publishing to remotes is irreversible."},
      {"git-force-operations", RK::CommandPattern, 900, V::Gate,
       "Force/hard git operations can destroy history."},
      {"package-install", RK::CommandPattern, 600, V::Gate,
       "Package installs introduce supply-chain risk; review before landing."},
      {"deploy-commands", RK::CommandPattern, 800, V::Gate,
       "Deploy commands affect live systems; human-in-the-loop mandatory."},
      {"mutates-secrets", RK::DeclaredImpact, 850, V::Gate,
       "Any secret mutation requires human approval."},
      {"deploys-declared", RK::DeclaredImpact, 800, V::Gate,
       "Declared deploy targets require review."},
      {"no-declared-impacts", RK::DeclaredImpact, 400, V::Gate,
       "Agent declared no impacts for a command. Suspicious — ask human."},
      {"zone-conflict", RK::Zone, 950, V::Deny,
       "Another actor owns this zone. Proposal rejected; coordinate via sentinel message instead."},
      {"intent-divergence", RK::IntentDivergence, 700, V::Gate,
       "Execution touched paths/hosts/secrets the agent didn't declare. Review before the block closes."},
      {"deploy-rate-limit", RK::RateLimit, 750, V::Gate,
       "More than 3 deploys in an hour from one actor — gate to catch runaway automation."},
      {"agent-burst-limit", RK::RateLimit, 500, V::Gate,
       "Standard agent proposing more than 60 blocks per minute — likely a loop."},
      {"untrusted-strict-limit", RK::RateLimit, 800, V::Gate,
       "Untrusted agents capped at 10 proposals per hour."},
      {"after-hours-irreversibles", RK::HumanState, 600, V::Gate,
       "Pushing to main between 10pm and 6am local — confirm."},
  };
  ASSERT_EQ(p.rules.size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(p.rules[i].id, rules[i].id);
    EXPECT_EQ(p.rules[i].kind, rules[i].kind) << rules[i].id;
    // Ties the order of the matcher variant's alternatives to the numeric values of RuleKind. A
    // kind added to one of them in a different position than in the other fails here.
    EXPECT_EQ(p.rules[i].matcher.index(), static_cast<std::size_t>(rules[i].kind)) << rules[i].id;
    EXPECT_EQ(p.rules[i].priority, rules[i].priority) << rules[i].id;
    EXPECT_EQ(p.rules[i].verdict, rules[i].verdict) << rules[i].id;
    EXPECT_EQ(p.rules[i].reason, rules[i].reason) << rules[i].id;
  }

  const auto& sanctity = matcher<zs::PathMatcher>(p, 0);
  ASSERT_EQ(sanctity.paths.size(), 3u);
  // A leading ! sets the negated flag and yet stays in source, so the text can be compared as it
  // was written.
  EXPECT_TRUE(sanctity.paths[1].negated);
  EXPECT_EQ(sanctity.paths[1].source, "!.zelk/blocks/**");
  EXPECT_EQ(p.rules[5].applies_to_agents, (std::vector<std::string>{"claude-code", "codex"}));
  const auto& registries = matcher<zs::NetworkMatcher>(p, 6);
  EXPECT_EQ(registries.hosts.size(), 9u);
  EXPECT_EQ(registries.methods, (std::vector<std::string>{"GET", "HEAD"}));
  EXPECT_EQ(matcher<zs::NetworkMatcher>(p, 8).trust_tier, zs::TrustTier::Untrusted);
  // Each entry is a rule's position, its window in seconds and its maximum count: rule 19 allows 3
  // per 3600 seconds, rule 20 allows 60 per 60 seconds.
  const std::vector<std::tuple<std::size_t, std::uint64_t, std::uint32_t>> windows = {
      {19, 3600, 3}, {20, 60, 60}, {21, 3600, 10}};
  for (const auto& [index, seconds, max] : windows) {
    ASSERT_TRUE(p.rules[index].window.has_value()) << p.rules[index].id;
    EXPECT_EQ(p.rules[index].window->duration_seconds, seconds) << p.rules[index].id;
    EXPECT_EQ(p.rules[index].window->max_count, max) << p.rules[index].id;
    EXPECT_EQ(p.rules[index].window->scope, zs::RateScope::PerActor) << p.rules[index].id;
  }
  const auto& after_hours = matcher<zs::HumanStateMatcher>(p, 22);
  EXPECT_EQ(after_hours.verdict_so_far_is, zs::RawVerdict::Auto);
  // The pair keeps its written order even though 22 is greater than 6. Start above end is how a
  // span across midnight is expressed, so the two must not be sorted.
  EXPECT_EQ(after_hours.local_hour_between, (std::pair<std::uint8_t, std::uint8_t>{22, 6}));
  // The literal strings keep their backslashes: \s is a regex class here.
  const std::vector<std::pair<std::size_t, std::string>> patterns = {
      {9, R"(^(rm\s+(-[rRf]+\s+)+|rm\s+.*-[rRf]))"},
      {10, R"(^git\s+push)"},
      {11, R"(^git\s+\w+.*(--force|--hard|-f\b|-D\b))"},
      {12, R"(^(npm|pnpm|yarn|pip|pip3|cargo|gem|brew)\s+(install|add|i)\b)"},
      {13, R"(^(kubectl\s+apply|helm\s+(install|upgrade)|terraform\s+apply|flyctl\s+deploy|vercel\s+deploy|wrangler\s+deploy))"},
  };
  // Compares the stored pattern text only. Whether such a pattern matches as intended is tried on
  // the git-push rule below.
  for (const auto& [index, source] : patterns)
    EXPECT_EQ(matcher<zs::CommandPatternMatcher>(p, index).pattern.source(), source) << p.rules[index].id;
  EXPECT_EQ(matcher<zs::CommandPatternMatcher>(p, 9).scope, zs::CommandScope::Any);
  EXPECT_EQ(matcher<zs::RateLimitMatcher>(p, 19).command_pattern->source(),
            R"(^(kubectl\s+apply|helm\s+(install|upgrade)|terraform\s+apply))");
  EXPECT_EQ(after_hours.command_pattern->source(), R"(^git\s+push.*\s+(main|master|prod))");
  // Here \t is a real tab in an ordinary string literal, so \s+ has to take a space, a tab and a
  // space between the two words. A pattern whose backslash was lost or doubled would not match.
  EXPECT_EQ(matcher<zs::CommandPatternMatcher>(p, 10).pattern.search("git \t push origin"), true);
}

// The built-in policy is loaded from a table made at build time instead of
// its text: the table must hold what reading the text gives, places of every
// value included, and any other text must still be read.
TEST(RepoPolicyDefault, TheTableHoldsWhatReadingTheTextGives) {
  // Stops after the reading stage, because the raw policy still holds the match values with their
  // line and column, which are compared below.
  auto read = zs::read_raw_policy(zs::default_policy_text());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  const zs::RawPolicy table = zs::default_raw_policy();
  EXPECT_EQ(table.version, read->version);
  EXPECT_EQ(table.schema, read->schema);
  EXPECT_TRUE(table.advisor == read->advisor);
  ASSERT_EQ(table.agents.size(), read->agents.size());
  for (std::size_t i = 0; i < table.agents.size(); ++i)
    EXPECT_TRUE(table.agents[i] == read->agents[i]) << read->agents[i].id;
  ASSERT_EQ(table.rules.size(), read->rules.size());
  for (std::size_t i = 0; i < table.rules.size(); ++i) {
    EXPECT_TRUE(table.rules[i] == read->rules[i]) << read->rules[i].id;
    // Goes key by key so that a failure names the rule and the key. The contains check comes first
    // because at() would throw on an absent key.
    for (const auto& [key, value] : read->rules[i].match) {
      ASSERT_TRUE(table.rules[i].match.contains(key)) << read->rules[i].id << " " << key;
      // Rules out a line of 0 on the reading side, so the two comparisons that follow cannot pass
      // merely because both sides left the position unset.
      EXPECT_NE(value.line, 0u) << read->rules[i].id << " " << key;
      EXPECT_EQ(table.rules[i].match.at(key).line, value.line) << read->rules[i].id << " " << key;
      EXPECT_EQ(table.rules[i].match.at(key).column, value.column) << read->rules[i].id << " " << key;
    }
  }
  // Compares the whole policies at once, as a net for fields that the separate checks above do not
  // name.
  EXPECT_TRUE(table == *read);

  // A text that differs from the built-in one by a byte is read as written:
  // another version, or a fault the reader reports.
  std::string text(zs::default_policy_text());
  const std::string version = "version = \"2026-04-21.1\"";
  // replace() throws when given npos as a position, so the version line must be found before the
  // text is edited.
  ASSERT_NE(text.find(version), std::string::npos);
  text.replace(text.find(version), version.size(), "version = \"2026-04-21.2\"");
  EXPECT_EQ(load_ok(text).version, "2026-04-21.2");
  // The appended header lacks its second closing bracket. That is a syntax fault, so the error
  // must come from the reader as Toml and not from compiling.
  auto broken = zs::load_from_str(std::string(zs::default_policy_text()) + "[[rules]\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, Kind::Toml);
}

TEST(RepoPolicyRead, BrokenFilesFailAsToml) {
  // Ends while the [[rules]] table is still open, so a key appended after it, such as priority or
  // window, belongs to this rule.
  const std::string rule = "[[rules]]\nid = \"r\"\nkind = \"zone\"\nverdict = \"gate\"\nreason = \"x\"\n";
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "missing field `version`"},
      {"no schema", "version = \"v\"\n", "missing field `schema`"},
      {"version as integer", "version = 5\nschema = 1\n", "invalid type for `version`: integer `5`, expected a string"},
      {"schema as float", "version = \"v\"\nschema = 1.0\n", "expected u32 integer"},
      {"negative schema", "version = \"v\"\nschema = -1\n", "integer `-1`, expected u32"},
      {"syntax error", "version = \"v\nschema = 1\n", "TOML parse error at line 1"},
      {"key defined twice", "version = \"v\"\nversion = \"w\"\nschema = 1\n", "TOML parse error at line 2"},
      {"invalid UTF-8", "version = \"\xff\xfe\"\nschema = 1\n", "TOML parse error"},
      {"priority as string", kHead + rule + "priority = \"high\"\n", "invalid type for `priority`"},
      {"priority beyond i32", kHead + rule + "priority = 3000000000\n", "integer `3000000000`, expected i32"},
      {"capital verdict", kHead + "[[rules]]\nid = \"r\"\nkind = \"zone\"\nverdict = \"Gate\"\nreason = \"x\"\n",
       "unknown variant `Gate` for `verdict`, expected one of `auto`, `gate`, `deny`"},
      {"kind with underscores", kHead + "[[rules]]\nid = \"r\"\nkind = \"path_write\"\nverdict = \"gate\"\nreason = \"x\"\n",
       "unknown variant `path_write`"},
      {"scope with hyphens", kHead + rule + "window = { duration_seconds = 1, max_count = 1, scope = \"per-actor\" }\n",
       "unknown variant `per-actor` for `scope`"},
      {"rule without reason", kHead + "[[rules]]\nid = \"r\"\nkind = \"zone\"\nverdict = \"gate\"\n",
       "missing field `reason` in a rule at line 3"},
      {"window without scope", kHead + rule + "window = { duration_seconds = 1, max_count = 1 }\n",
       "missing field `scope` in the rate window"},
      {"negative duration", kHead + rule + "window = { duration_seconds = -1, max_count = 1, scope = \"global\" }\n",
       "integer `-1`, expected u64"},
      {"grant without kinds",
       kHead + "[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\ntrust_tier = \"standard\"\n",
       "missing field `can_propose_kinds` in an agent grant"},
      {"unknown tier", kHead + "[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\ntrust_tier = \"root\"\ncan_propose_kinds = []\n",
       "unknown variant `root` for `trust_tier`"},
      {"kinds with a number", kHead + "[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\ntrust_tier = \"standard\"\ncan_propose_kinds = [1]\n",
       "invalid type for `can_propose_kinds`: integer `1`"},
      {"rules not a list", kHead + "rules = 3\n", "expected an array of tables"},
      {"advisor value as string", kHead + "[advisor]\nsuggest_rule_min_window_days = \"7\"\n",
       "invalid type for `suggest_rule_min_window_days`"},
  };
  for (const auto& c : cases) {
    auto r = zs::load_from_str(c.text);
    // Ends the test on an unexpected success, since the error is read right after and exists only
    // for a failed load.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, Kind::Toml) << c.name;
    // Looks for a part of the message, so the surrounding wording may change without touching the
    // table. The full text is printed on failure.
    EXPECT_NE(r.error().text.find(c.message_part), std::string::npos) << c.name << " -> " << r.error().text;
  }
}

TEST(RepoPolicyRead, KeysNestedTooDeeplyFailBeforeTheReaderRecursesIntoThem) {
  // Joins the given number of one-letter parts with dots: dotted(3) gives a.a.a. The key starts
  // with one part, which is why the loop counts from 1.
  auto dotted = [](std::size_t parts) {
    std::string key = "a";
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  const std::string many_dots(3000, '.');
  struct Case {
    std::string name;
    std::string text;
    bool loads;
  };
  // Paths of 20000 parts must fail and one of 1000 must load, so the bound lies between them. In
  // the last case dots are plain text and must not count as nesting. Its strings are built to
  // mislead a simple scan: an escaped quote stands in the middle of the first one, and the
  // multi-line one ends in four quotes, of which one is content and three close it.
  const std::vector<Case> cases = {
      {"deep table header", kHead + "[" + dotted(20000) + "]\nx = 1\n", false},
      {"deep dotted key", kHead + "extra = { " + dotted(20000) + " = 1 }\n", false},
      {"header within the bound", kHead + "[" + dotted(1000) + "]\nx = 1\n", true},
      {"dots in strings and comments", kHead + "# " + many_dots + "\nnote = \"" + many_dots + "\\\"" + many_dots +
                                           "\"\nlit = '" + many_dots + "'\nml = \"\"\"\n" + many_dots +
                                           "\"\"\"\"\nmll = '''" + many_dots + "'''\n",
       true},
  };
  for (const auto& c : cases) {
    auto r = zs::load_from_str(c.text);
    EXPECT_EQ(r.has_value(), c.loads) << c.name << (r ? "" : " -> " + r.error().message());
    // The expectation above does not stop the test, so !r is checked again before the error is
    // read.
    if (!c.loads && !r) {
      EXPECT_EQ(r.error().kind, Kind::Toml) << c.name;
      EXPECT_NE(r.error().text.find("nests too deeply"), std::string::npos) << c.name;
    }
  }
}

// The same two faults are tried in both orders. A reader that checked its fields in a fixed order
// would name the same key twice and fail one of the halves.
TEST(RepoPolicyRead, FirstFailingKeyInFileOrderIsReported) {
  // Both keys are wrong; the one written first is named.
  auto r = zs::load_from_str("schema = \"one\"\nversion = 2\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("`schema`"), std::string::npos) << r.error().text;
  r = zs::load_from_str("version = 2\nschema = \"one\"\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("`version`"), std::string::npos) << r.error().text;
}

TEST(RepoPolicyRead, AcceptsUnknownKeysDefaultsAndBothListForms) {
  // Unknown keys at every level, whatever their values.
  const auto p = load_ok(
      "version = \"anything at all\"\nschema = 1\nextra = { deep = [1, \"x\"] }\n"
      "[advisor]\nsuggest_rule_min_window_days = 14\nnoise = true\n"
      "[[agents]]\nid = \"a\"\ndid_pattern = \"did:x:*\"\ntrust_tier = \"standard\"\ncan_propose_kinds = [\"command\"]\nnote = 1\n"
      "[[rules]]\nid = \"minimal\"\nkind = \"zone\"\nverdict = \"auto\"\nreason = \"r\"\nflavour = { a = 1 }\n"
      "[[rules]]\nid = \"neg\"\nkind = \"rate-limit\"\npriority = -5\nverdict = \"deny\"\nreason = \"r\"\n"
      "window = { duration_seconds = 60, max_count = 2, scope = \"global\", unit = \"s\" }\n"
      "[rules.match]\ntrust_tier = \"standard\"\n");
  EXPECT_EQ(p.version, "anything at all");
  // The [advisor] table is present but leaves this key out, so defaults apply key by key: 10 stays
  // while the other value becomes 14.
  EXPECT_EQ(p.suggest_rule_threshold_approvals, 10u);
  EXPECT_EQ(p.suggest_rule_min_window_days, 14u);
  ASSERT_EQ(p.rules.size(), 2u);
  // This rule gives neither priority, window, agents nor match. They become 0, no window, an empty
  // list and a zone matcher whose condition is false, rather than errors.
  const auto& minimal = p.rules[0];
  EXPECT_EQ(minimal.priority, 0);
  EXPECT_FALSE(minimal.window.has_value());
  EXPECT_TRUE(minimal.applies_to_agents.empty());
  EXPECT_FALSE(std::get<zs::ZoneMatcher>(minimal.matcher).writes_into_other_actor_zone);
  EXPECT_EQ(p.rules[1].priority, -5);
  EXPECT_EQ(p.rules[1].window->scope, zs::RateScope::Global);
  EXPECT_EQ(std::get<zs::RateLimitMatcher>(p.rules[1].matcher).trust_tier, zs::TrustTier::Standard);

  // No [advisor] gives 10 and 7.
  const auto plain = load_ok(kHead);
  EXPECT_EQ(plain.suggest_rule_threshold_approvals, 10u);
  EXPECT_EQ(plain.suggest_rule_min_window_days, 7u);

  // Inline arrays of inline tables read like [[agents]] and [[rules]].
  const auto inline_form = load_ok(
      kHead +
      "agents = [{ id = \"a\", did_pattern = \"did:x:*\", trust_tier = \"privileged\", can_propose_kinds = [\"skill\"] }]\n"
      "rules = [{ id = \"z\", kind = \"zone\", verdict = \"deny\", reason = \"r\", match = { writes_into_other_actor_zone = true } }]\n");
  ASSERT_EQ(inline_form.agents.size(), 1u);
  EXPECT_EQ(inline_form.agents[0].trust_tier, zs::TrustTier::Privileged);
  ASSERT_EQ(inline_form.rules.size(), 1u);
  EXPECT_TRUE(std::get<zs::ZoneMatcher>(inline_form.rules[0].matcher).writes_into_other_actor_zone);
}

TEST(RepoPolicyCompile, ErrorsCarryTheirKindAndValue) {
  // Stops just before can_propose_kinds, so each case supplies its own list and the rest of the
  // grant is valid.
  const std::string grant_head = kHead + "[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\ntrust_tier = \"standard\"\n";
  struct Case {
    std::string name;
    std::string text;
    Kind kind;
    std::string carried;
  };
  // Some cases break two rules at once to fix the order of checks. A rate-limit rule from one_rule
  // has no window, yet a bad trust_tier or a bad regex in it is reported first; likewise an
  // unknown scope wins over a pattern that would not compile. Rule ids clash even when the kinds
  // differ. For a negated glob the error carries the pattern without its !, so !**x/y is reported
  // as **x/y.
  const std::vector<Case> cases = {
      {"schema 2", "version = \"v\"\nschema = 2\n", Kind::UnsupportedSchema, ""},
      {"duplicate rule ids",
       kHead + "[[rules]]\nid = \"d\"\nkind = \"zone\"\nverdict = \"gate\"\nreason = \"x\"\n"
               "[[rules]]\nid = \"d\"\nkind = \"network\"\nverdict = \"auto\"\nreason = \"y\"\n",
       Kind::DuplicateRuleId, "d"},
      {"misspelt kind after a good one", grant_head + "can_propose_kinds = [\"command\", \"comand\"]\n",
       Kind::UnknownBlockKind, "comand"},
      {"kind name with capital", grant_head + "can_propose_kinds = [\"Command\"]\n", Kind::UnknownBlockKind, "Command"},
      {"rate limit without window", one_rule("rate-limit", "{}"), Kind::MissingWindow, "r"},
      {"bad condition reported before the missing window", one_rule("rate-limit", "{ trust_tier = \"admin\" }"),
       Kind::InvalidMatch, "unknown trust_tier: admin"},
      {"command pattern absent", one_rule("command-pattern", "{}"), Kind::InvalidMatch, "command pattern missing"},
      {"command pattern a number", one_rule("command-pattern", "{ pattern = 5 }"), Kind::InvalidMatch,
       "command pattern missing"},
      {"unknown scope", one_rule("command-pattern", "{ pattern = 'x', scope = \"humans\" }"), Kind::InvalidMatch,
       "unknown scope: humans"},
      {"scope checked before the pattern compiles", one_rule("command-pattern", "{ pattern = '(', scope = \"no\" }"),
       Kind::InvalidMatch, "unknown scope: no"},
      {"invalid command regex", one_rule("command-pattern", "{ pattern = '(unclosed' }"), Kind::InvalidRegex, ""},
      {"invalid rate regex", one_rule("rate-limit", "{ command_pattern = '[z-a]' }"), Kind::InvalidRegex, ""},
      {"paths with a number", one_rule("path-write", "{ paths = [\"a\", 3] }"), Kind::InvalidMatch,
       "paths must be strings"},
      {"excludes with a number", one_rule("path-write", "{ paths_exclude = [true] }"), Kind::InvalidMatch,
       "paths_exclude must be strings"},
      {"** inside a component", one_rule("path-write", "{ paths = [\"src/a**\"] }"), Kind::InvalidGlob, "src/a**"},
      {"negated glob loses its !", one_rule("path-write", "{ paths = [\"!**x/y\"] }"), Kind::InvalidGlob, "**x/y"},
      {"three stars", one_rule("path-write", "{ paths_exclude = [\"a/***\"] }"), Kind::InvalidGlob, "a/***"},
      {"unclosed bracket", one_rule("path-write", "{ paths = [\"[ab\"] }"), Kind::InvalidGlob, "[ab"},
      {"has_nonempty boolean", one_rule("declared-impact", "{ has_nonempty = true }"), Kind::InvalidMatch,
       "has_nonempty must be string or array"},
      {"hour as string", one_rule("human-state", "{ local_hour_between = [\"22\", 6] }"), Kind::InvalidMatch,
       "hour not int"},
      {"capitalised verdict_so_far_is", one_rule("human-state", "{ verdict_so_far_is = \"Auto\" }"), Kind::InvalidMatch,
       "unknown verdict_so_far_is"},
      {"unknown network tier", one_rule("network", "{ trust_tier = \"trusted\" }"), Kind::InvalidMatch,
       "unknown trust_tier: trusted"},
  };
  for (const auto& c : cases) {
    auto r = zs::load_from_str(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << " -> " << r.error().message();
    // An empty carried value means the text is not pinned for that case. The schema number and the
    // presence of a regex message are checked after the loop instead.
    if (!c.carried.empty()) {
      EXPECT_EQ(r.error().text, c.carried) << c.name;
    }
  }
  auto schema2 = zs::load_from_str("version = \"v\"\nschema = 2\n");
  ASSERT_FALSE(schema2.has_value());
  // The rejected schema number travels in a field of its own, so a caller need not parse it out of
  // a message.
  EXPECT_EQ(schema2.error().schema, 2u);
  EXPECT_FALSE(zs::load_from_str(one_rule("command-pattern", "{ pattern = '(' }")).error().text.empty());
}

TEST(RepoPolicyCompile, ConditionValueForms) {
  // Two grants with one id load.
  const auto grants = load_ok(kHead +
                              "[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\ntrust_tier = \"standard\"\ncan_propose_kinds = []\n"
                              "[[agents]]\nid = \"a\"\ndid_pattern = \"y\"\ntrust_tier = \"standard\"\ncan_propose_kinds = []\n");
  EXPECT_EQ(grants.agents.size(), 2u);

  // A plain string where a list belongs leaves paths empty, whereas a list holding a number fails
  // to load. The temporary policy lives until the end of the full expression, long enough for the
  // reference to be read.
  EXPECT_TRUE(matcher<zs::PathMatcher>(load_ok(one_rule("path-write", "{ paths = \"src/**\" }"))).paths.empty());
  // A scope that is not a string falls back to Any, while an unknown string such as "humans" is an
  // error.
  EXPECT_EQ(matcher<zs::CommandPatternMatcher>(load_ok(one_rule("command-pattern", "{ pattern = 'x', scope = 3 }"))).scope,
            zs::CommandScope::Any);
  EXPECT_EQ(
      matcher<zs::CommandPatternMatcher>(load_ok(one_rule("command-pattern", "{ pattern = 'x', scope = \"agent_only\" }"))).scope,
      zs::CommandScope::AgentOnly);

  // Declared as a value, not a reference: the policy is a temporary and is gone after this
  // statement, and a reference into it would dangle.
  const auto one = matcher<zs::ImpactMatcher>(load_ok(one_rule("declared-impact", "{ has_nonempty = \"deploys\" }")));
  // The number 4 is skipped, so this list must equal the single string form above. Path lists are
  // stricter and reject such an element.
  const auto list = matcher<zs::ImpactMatcher>(load_ok(one_rule("declared-impact", "{ has_nonempty = [\"deploys\", 4] }")));
  EXPECT_EQ(one.has_nonempty, list.has_nonempty);
  EXPECT_EQ(one.has_nonempty, std::vector<std::string>{"deploys"});
  // An unknown block kind leaves the condition unset here, although the same mistake in a grant's
  // can_propose_kinds stops the load.
  EXPECT_FALSE(matcher<zs::ImpactMatcher>(load_ok(one_rule("declared-impact", "{ kind_is = \"commands\" }"))).kind_is);
  EXPECT_TRUE(matcher<zs::ImpactMatcher>(load_ok(one_rule("declared-impact", "{ kind_is = \"skill\" }"))).kind_is ==
              zelk_blocks::BlockKind::Skill);

  struct Hours {
    std::string match;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> hours;
  };
  // A list without exactly two elements gives no hours, and the length is looked at before the
  // element types: [\"a\"] is ignored, while a pair with a string in it fails with "hour not int".
  // Hours are narrowed to eight bits with no range error, so 262 becomes 262 - 256 = 6.
  const std::vector<Hours> hours = {
      {"{ local_hour_between = [22, 6] }", std::pair<std::uint8_t, std::uint8_t>{22, 6}},
      {"{ local_hour_between = [1, 2, 3] }", std::nullopt},
      {"{ local_hour_between = [\"a\"] }", std::nullopt},
      {"{ local_hour_between = 7 }", std::nullopt},
      {"{ local_hour_between = [262, 0] }", std::pair<std::uint8_t, std::uint8_t>{6, 0}},
  };
  for (const auto& h : hours)
    EXPECT_EQ(matcher<zs::HumanStateMatcher>(load_ok(one_rule("human-state", h.match))).local_hour_between, h.hours)
        << h.match;
  // A number leaves the condition unset; a string that names no verdict, such as "Auto" with a
  // capital, is an error.
  EXPECT_FALSE(matcher<zs::HumanStateMatcher>(load_ok(one_rule("human-state", "{ verdict_so_far_is = 1 }"))).verdict_so_far_is);

  // Elements that are not strings are dropped from hosts and methods and the rest keep their
  // order. A numeric trust_tier counts as absent, unlike an unknown tier name. The matcher is
  // copied because its policy is a temporary.
  const auto net = matcher<zs::NetworkMatcher>(
      load_ok(one_rule("network", "{ hosts = [1, \"a.io\", false, \"b.io\"], methods = [\"GET\", 2, \"PUT\"], trust_tier = 3 }")));
  EXPECT_EQ(net.hosts, (std::vector<std::string>{"a.io", "b.io"}));
  EXPECT_EQ(net.methods, (std::vector<std::string>{"GET", "PUT"}));
  EXPECT_FALSE(net.trust_tier.has_value());

  // Keys of other kinds, with values of the wrong types, are ignored.
  const auto zone = load_ok(one_rule(
      "zone", "{ writes_into_other_actor_zone = true, pattern = 5, paths = [1], has_nonempty = false, trust_tier = \"x\" }"));
  EXPECT_TRUE(matcher<zs::ZoneMatcher>(zone).writes_into_other_actor_zone);
  // A boolean condition holds only for a TOML true.
  EXPECT_FALSE(matcher<zs::ZoneMatcher>(load_ok(one_rule("zone", "{ writes_into_other_actor_zone = \"true\" }")))
                   .writes_into_other_actor_zone);
}

TEST(RepoPolicyCompile, DidPatterns) {
  struct Case {
    std::string pattern, identity;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"did:ext:*", "did:ext:acme/bot", true},
      {"did:ext:*", "did:ext:", true},
      {"did:ext:*", "did:zelk:agent/x", false},
      {"did:zelk:agent/codex/*", "did:zelk:agent/codex/7", true},
      {"did:zelk:agent/codex/*", "did:zelk:agent/codex", false},
      {"did:zelk:agent/codex/*", "did:zelk:agent/codexx/1", false},
      {"did:a", "did:a", true},
      {"did:a", "did:ab", false},
      {"*", "anything", true},
      {"*", "", true},
      {"**", "*x", true},
      {"**", "x", false},
      {"a*b", "a*b", true},  // only a final * is special
      {"a*b", "axb", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zs::DidMatcher::parse(c.pattern).matches(c.identity), c.matches) << c.pattern << " vs " << c.identity;
}

TEST(RepoPolicyCompile, GlobLanguage) {
  struct Case {
    std::string glob, text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"**/secrets.*", "secrets.txt", true},
      {"**/secrets.*", "config/deep/secrets.yaml", true},
      {"**/secrets.*", "mysecrets.txt", false},
      {"**/secrets.*", "a/mysecrets.txt", false},
      {".zelk/**", ".zelk/blocks/x.json", true},
      {".zelk/**", ".zelk/", true},
      {".zelk/**", ".zelk", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**", "any/thing", true},
      {"*.pem", "certs/server.pem", true},  // * crosses /
      {"?", "/", true},
      {"?", "é", true},                     // one character, not one byte
      {"??", "é", false},
      {"??", "\xE2\x82", true},           // a cut-off sequence: each byte is a character
      {"a?b", "a\xFF" "b", true},
      {"[\xFF]", "\xFF", true},
      {"[\xFF]", "\xC3\xBF", false},      // U+00FF is not the stray byte 0xFF
      {".env", ".env", true},
      {".env", ".ENV", false},
      {".env.*", ".env.local", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[!abc]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "-", false},
      {"[a-]", "-", true},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[c-a]", "b", false},
      {"migrations/**", "migrations/001.sql", true},
      {"migrations/**", "db/migrations/001.sql", false},
      {"a\\b", "a\\b", true},
      {"{a,b}", "{a,b}", true},
  };
  for (const auto& c : cases) {
    auto g = zs::Glob::compile(c.glob);
    // Stops at a glob that does not compile, since g is dereferenced on the next line.
    ASSERT_TRUE(g.has_value()) << c.glob;
    EXPECT_EQ(g->matches(c.text), c.matches) << c.glob << " vs " << c.text;
  }
  for (const std::string bad : {"***", "a**", "**a", "a/**b", "x/b**/c", "[", "[]", "[!]", "a[bc"})
    EXPECT_FALSE(zs::Glob::compile(bad).has_value()) << bad;
}
