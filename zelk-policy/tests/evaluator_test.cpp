// Evaluation of blocks against compiled policies.
#include "zelk_policy/evaluator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

using namespace policy_test;
namespace ze = zelk_policy::evaluator;
namespace zs = zelk_policy::schema;
using Grade = zb::CapabilityGrade;
using M = zb::NetworkMethod::Kind;

namespace {

const std::string kClaude = "did:zelk:agent/claude-code/s1";

zb::PolicyDecision run(const zs::CompiledPolicy& p, const zb::Block& b, const zelk_policy::context::EvalContext& ctx) {
  zelk_policy::context::RateState rates;
  return ze::evaluate(p, b, ctx, rates);
}

}  // namespace

TEST(RepoPolicyEval, DefaultPolicyDecisions) {
  const auto policy = must_load(std::string(zs::default_policy_text()));
  struct Case {
    std::string name;
    std::string actor;
    zs::TrustTier tier;
    std::function<zb::Block()> block;
    Grade verdict;
    std::vector<std::string> fired;
    std::function<void(zelk_policy::context::EvalContext&)> adjust = nullptr;
  };
  const auto S = zs::TrustTier::Standard;
  const auto U = zs::TrustTier::Untrusted;
  const std::vector<Case> cases = {
      {"ordinary in-repo edit", kClaude, S, [] { return command_block("cargo build", writes({"src/main.rs"})); },
       Grade::Auto, {"in-repo-reversible-writes"}},
      {"supervisor state", kClaude, S, [] { return command_block("x", writes({".zelk/policy.toml"})); }, Grade::Deny,
       {"system-zelk-sanctity"}},
      {"ops-log folder is carved out", kClaude, S, [] { return command_block("x", writes({".zelk/blocks/b.json"})); },
       Grade::Gate, {}},
      {"git internals", kClaude, S, [] { return command_block("x", writes({"/repo/.git/config"})); }, Grade::Deny,
       {"system-git-internals"}},
      {"outside the repository", kClaude, S, [] { return command_block("x", writes({"/etc/hosts"})); }, Grade::Gate,
       {"out-of-repo-writes"}},
      {"climbing out with ..", kClaude, S, [] { return command_block("x", writes({"src/../../other"})); }, Grade::Gate,
       {"out-of-repo-writes"}},
      {"secret file", kClaude, S, [] { return command_block("x", writes({"config/secrets.yaml"})); }, Grade::Gate,
       {"secrets-files", "in-repo-reversible-writes"}},
      {"migration", kClaude, S, [] { return command_block("x", writes({"db/migrate/001.rb"})); }, Grade::Gate,
       {"migrations-dir", "in-repo-reversible-writes"}},
      {"recursive delete", kClaude, S, [] { return command_block("rm -rf build", writes({"build"})); }, Grade::Gate,
       {"in-repo-reversible-writes", "rm-rf-outside-snapshot"}},
      {"force push", kClaude, S, [] { return command_block("git push --force origin main", writes({"src/a"})); },
       Grade::Gate, {"in-repo-reversible-writes", "git-push", "git-force-operations"}},
      // A long text the pattern engine's interpreter gives up on is decided
      // by the machine code, as it always was.
      {"long push", kClaude, S,
       [] { return command_block("git push origin " + std::string(300'000, 'x'), writes({"src/a"})); }, Grade::Gate,
       {"in-repo-reversible-writes", "git-push"}},
      {"package install", "did:zelk:agent/codex/9", S,
       [] { return proposal_block("npm install left-pad", writes({"package.json"})); }, Grade::Gate,
       {"in-repo-reversible-writes", "package-install"}},
      {"deploy", "did:zelk:agent/gemini/1", S, [] { return command_block("kubectl apply -f k8s/", writes({"k8s/a"})); },
       Grade::Gate, {"deploy-commands"}},
      {"command without impacts", kClaude, S, [] { return command_block("make"); }, Grade::Gate, {"no-declared-impacts"}},
      {"proposal without impacts", kClaude, S, [] { return proposal_block("make"); }, Grade::Auto, {}},
      {"secret mutation", kClaude, S,
       [] {
         zb::DeclaredImpacts d;
         d.mutates_secrets = {"API_KEY"};
         return command_block("x", d);
       },
       Grade::Gate, {"mutates-secrets"}},
      {"registry read", kClaude, S,
       [] {
         zb::DeclaredImpacts d;
         d.network = {net("registry.npmjs.org", M::Get)};
         return command_block("npm view x", d);
       },
       Grade::Auto, {"network-allowlist-package-registries"}},
      {"post to an unknown host", kClaude, S,
       [] {
         zb::DeclaredImpacts d;
         d.network = {net("example.com", M::Post)};
         return command_block("curl -X POST example.com", d);
       },
       Grade::Gate, {"network-post-off-allowlist"}},
      {"untrusted agent on the network", "did:ext:acme/bot", U,
       [] {
         zb::DeclaredImpacts d;
         d.network = {net("registry.npmjs.org", M::Get)};
         return message_block("hello", d);
       },
       Grade::Deny, {"network-allowlist-package-registries", "network-untrusted-agents"}},
      {"untrusted agent may not run commands", "did:ext:acme/bot", U,
       [] { return command_block("ls", writes({"src/a"})); }, Grade::Deny, {"agent-kind-capability"}},
      {"review agent may not branch", "did:zelk:agent/review/2", zs::TrustTier::Privileged,
       [] {
         zb::Block b = message_block("x");
         b.kind = zelk_blocks::BlockKind::Branch;
         return b;
       },
       Grade::Deny, {"agent-kind-capability"}},
      {"unknown agent", "did:zelk:agent/newbot/1", S, [] { return command_block("ls", writes({"src/a"})); }, Grade::Gate,
       {"agent-grant-unmatched"}},
      {"zone owned by another actor", kClaude, S,
       [] {
         auto b = command_block("x", writes({"src/a"}));
         b.declared_impacts.touches_zones = {"billing"};
         return b;
       },
       Grade::Deny, {"in-repo-reversible-writes", "zone-conflict"},
       [](auto& ctx) { ctx.zone_owners = {{"billing", "did:zelk:human/ana"}}; }},
      {"actual impacts beyond the declared", kClaude, S,
       [] {
         auto b = command_block("x", writes({"src/a"}));
         b.actual_impacts = writes({"src/a", "src/b"});
         return b;
       },
       Grade::Gate, {"in-repo-reversible-writes", "intent-divergence"}},
  };
  for (const auto& c : cases) {
    auto ctx = context_for(c.actor, c.tier);
    if (c.adjust) c.adjust(ctx);
    const auto d = run(policy, c.block(), ctx);
    EXPECT_EQ(d.verdict, c.verdict) << c.name << ": " << d.reason;
    EXPECT_EQ(d.rules_fired, c.fired) << c.name << ": " << d.reason;
    EXPECT_EQ(d.decided_by, "did:zelk:policy-engine/v1") << c.name;
    EXPECT_EQ(d.decided_at, zb::Timestamp::from_utc(ctx.now)) << c.name;
    EXPECT_FALSE(d.gate_reviewer.has_value());
  }
}

TEST(RepoPolicyEval, ReasonTexts) {
  const auto policy = must_load(std::string(zs::default_policy_text()));
  auto d = run(policy, command_block("ls", writes({"src/a"})), context_for("did:ext:x", zs::TrustTier::Untrusted));
  EXPECT_EQ(d.reason, "Agent did:ext:x not permitted to propose blocks of kind Command.");

  d = run(policy, command_block("x", writes({"config/secrets.yaml"})), context_for(kClaude));
  EXPECT_EQ(d.reason,
            "Human approval required (rule secrets-files): Secret-adjacent files require human review. Other matches: "
            "in-repo-reversible-writes (Auto).");

  d = run(policy, command_block("x", writes({".git/HEAD"})), context_for(kClaude));
  EXPECT_EQ(d.reason, "Denied (rule system-git-internals): Direct .git/ mutation bypasses git's own safety. Use git "
                      "commands instead.");

  d = run(policy, command_block("x", writes({"src/a"})), context_for(kClaude));
  EXPECT_EQ(d.reason, "Approved (rule in-repo-reversible-writes): In-repo writes are reversible via zelk rewind. Agent "
                      "is trusted for implementation work.");

  d = run(policy, command_block("x", writes({".zelk/outbox/o"})), context_for(kClaude));
  EXPECT_EQ(d.reason, "Gate by structural default: No rule matched and block is not structurally reversible.");

  // No grant matches: the built-in entry, with an approving rule beside it.
  const auto custom = must_load(kPolicyHead +
                                "[[agents]]\nid = \"g\"\ndid_pattern = \"did:known\"\ntrust_tier = \"standard\"\n"
                                "can_propose_kinds = [\"command\"]\n" +
                                rule("ok-writes", "path-write", 100, "auto", "{ paths_inside_repo = true }"));
  d = run(custom, command_block("x"), context_for("did:zelk:agent/other/1"));
  EXPECT_EQ(d.verdict, Grade::Gate);
  EXPECT_EQ(d.rules_fired, std::vector<std::string>{"agent-grant-unmatched"});
  EXPECT_EQ(d.reason, "Human approval required (rule agent-grant-unmatched): No capability grant matches this actor; a "
                      "human must review its proposals.");
  d = run(custom, command_block("x", writes({"src/a"})), context_for("did:zelk:agent/other/1"));
  EXPECT_EQ(d.verdict, Grade::Gate);
  EXPECT_EQ(d.reason, "Human approval required (rule agent-grant-unmatched): No capability grant matches this actor; a "
                      "human must review its proposals. Other matches: ok-writes (Auto).");
}

TEST(RepoPolicyEval, WinnerByVerdictThenPriorityThenId) {
  const std::string all = "{ paths_inside_repo = true }";
  struct Case {
    std::string name;
    std::string rules;
    Grade verdict;
    std::string winner;
  };
  const std::vector<Case> cases = {
      {"deny beats a higher-priority gate",
       rule("g", "path-write", 1000, "gate", all) + rule("d", "path-write", 1, "deny", all), Grade::Deny, "d"},
      {"higher priority among gates",
       rule("g600", "path-write", 600, "gate", all) + rule("g700", "path-write", 700, "gate", all), Grade::Gate, "g700"},
      {"smallest id among equals",
       rule("b", "path-write", 700, "gate", all) + rule("a", "path-write", 700, "gate", all), Grade::Gate, "a"},
      {"negative priorities", rule("n", "path-write", -1, "auto", all) + rule("m", "path-write", -2, "auto", all),
       Grade::Auto, "n"},
  };
  for (const auto& c : cases) {
    const auto d = run(must_load(kPolicyHead + c.rules), command_block("x", writes({"src/a"})), context_for(kClaude));
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    EXPECT_NE(d.reason.find("(rule " + c.winner + ")"), std::string::npos) << c.name << ": " << d.reason;
    EXPECT_EQ(d.rules_fired.size(), 2u) << c.name;
  }
}

TEST(RepoPolicyEval, StructuralDefaultWithoutRules) {
  const auto empty = must_load(kPolicyHead);
  struct Case {
    std::string name;
    zb::DeclaredImpacts declared;
    Grade verdict;
  };
  zb::DeclaredImpacts reads_outside;
  reads_outside.reads_paths = {"/etc/passwd"};
  reads_outside.touches_zones = {"z"};
  zb::DeclaredImpacts installs = writes({"src/a"});
  installs.installs_packages = {"left-pad"};
  const std::vector<Case> cases = {
      {"writes inside", writes({"src/a", "./README.md", "/repo/docs/x"}), Grade::Auto},
      {"nothing declared", {}, Grade::Auto},
      {"reads outside only", reads_outside, Grade::Auto},
      {"git config", writes({".git/config"}), Grade::Gate},
      {"zelk state", writes({"a/../.zelk/x"}), Grade::Gate},
      {".gitignore is ordinary", writes({".gitignore"}), Grade::Auto},
      {"climbs above the root", writes({"src/../../x"}), Grade::Gate},
      {"absolute outside", writes({"/repo2/a"}), Grade::Gate},
      {"installs a package", installs, Grade::Gate},
  };
  for (const auto& c : cases) {
    const auto d = run(empty, command_block("x", c.declared), context_for(kClaude));
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    EXPECT_TRUE(d.rules_fired.empty()) << c.name;
    EXPECT_NE(d.reason.find("structural default"), std::string::npos) << c.name;
  }
}

TEST(RepoPolicyEval, NormalizesPathsAgainstTheRoot) {
  struct Case {
    std::string path;
    std::string root;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"./src/../README", "/repo", "README"},
      {"/repo/README", "/repo", "README"},
      {"/repo/README", "/repo/", "README"},
      {"/repo", "/repo", ""},
      {"/repo/./a//b/", "/repo", "a/b"},
      {"/repo2/a", "/repo", std::nullopt},
      {"/elsewhere", "/repo", std::nullopt},
      {"..", "/repo", std::nullopt},
      {"a/../../b", "/repo", std::nullopt},
      {"a/b/../c", "/repo", "a/c"},
      {"/repo/../repo/a", "/repo", std::nullopt},
      {".zelk/x", "relative-root", ".zelk/x"},
      {"/abs", "relative-root", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ze::normalize_repo_relative(c.path, c.root), c.expected) << c.path << " under " << c.root;

  EXPECT_TRUE(ze::is_reversible({}, "/repo"));
  EXPECT_TRUE(ze::is_reversible({"src/a", ".gitignore", ".zelkrc"}, "/repo"));
  EXPECT_FALSE(ze::is_reversible({"src/a", ".git"}, "/repo"));
  EXPECT_FALSE(ze::is_reversible({"/repo/.zelk/x"}, "/repo"));
  EXPECT_FALSE(ze::is_reversible({"/tmp/x"}, "/repo"));
}

TEST(RepoPolicyEval, PathWriteConditions) {
  struct Case {
    std::string name;
    std::string match;
    std::vector<std::string> writes;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"glob on the normalized path", "{ paths = [\"src/**\"] }", {"./lib/../src/a.rs"}, true},
      {"negated glob vetoes", "{ paths = [\"src/**\", \"!src/gen/**\"] }", {"src/gen/a.rs"}, false},
      {"only negated globs never pass", "{ paths = [\"!src/**\"] }", {"docs/a"}, false},
      {"first passing path decides", "{ paths = [\"docs/**\"] }", {"src/a", "docs/b"}, true},
      {"empty writes never match", "{ paths_inside_repo = true }", {}, false},
      {"outside tested as written", "{ paths = [\"/tmp/**\"] }", {"/tmp/x"}, true},
      {"outside without globs fails", "{ paths_inside_repo = true }", {"/tmp/x"}, false},
      {"outside flag", "{ paths_outside_repo = true }", {"/tmp/x"}, true},
      {"outside flag ignores inside", "{ paths_outside_repo = true }", {"src/a"}, false},
      {"inside with excludes", "{ paths_inside_repo = true, paths_exclude = [\"vendor/**\"] }", {"vendor/x"}, false},
      {"a ! on an exclude changes nothing", "{ paths_inside_repo = true, paths_exclude = [\"!vendor/**\"] }",
       {"vendor/x"}, false},
      {"excludes need paths_inside_repo", "{ paths = [\"vendor/**\"], paths_exclude = [\"vendor/**\"] }", {"vendor/x"},
       true},
      {"inside flag narrowed by paths", "{ paths_inside_repo = true, paths = [\"src/**\"] }", {"docs/a"}, false},
      {"no conditions", "{}", {"src/a"}, false},
  };
  for (const auto& c : cases) {
    const auto p = must_load(kPolicyHead + rule("r", "path-write", 1, "gate", c.match));
    const auto d = run(p, command_block("x", writes(c.writes)), context_for(kClaude));
    EXPECT_EQ(d.rules_fired == std::vector<std::string>{"r"}, c.matches) << c.name;
  }
}

TEST(RepoPolicyEval, NetworkImpactZoneAndCommandConditions) {
  auto with_net = [](std::vector<zb::NetworkIntent> n) {
    zb::DeclaredImpacts d;
    d.network = std::move(n);
    return command_block("x", d);
  };
  zb::DeclaredImpacts deploy;
  deploy.deploys = {"prod"};
  struct Case {
    std::string name;
    std::string kind;
    std::string match;
    zb::Block block;
    bool matches;
    std::function<void(zelk_policy::context::EvalContext&)> adjust = nullptr;
  };
  const std::vector<Case> cases = {
      {"tier alone matches without intents", "network", "{ trust_tier = \"standard\" }", command_block("x"), true},
      {"tier must equal the context's", "network", "{ trust_tier = \"untrusted\" }", command_block("x"), false},
      {"tier with hosts walks the intents", "network", "{ trust_tier = \"standard\", hosts = [\"a.io\"] }",
       with_net({net("b.io", M::Get)}), false},
      {"empty allow-list holds no host", "network", "{ hosts_not_in_allowlist = true }",
       with_net({net("registry.npmjs.org", M::Get)}), true},
      {"allow-listed host", "network", "{ hosts_not_in_allowlist = true }", with_net({net("ok.io", M::Get)}), false,
       [](auto& ctx) { ctx.host_allowlist = {"ok.io"}; }},
      {"method filter", "network", "{ hosts = [\"a.io\"], methods = [\"GET\"] }", with_net({net("a.io", M::Delete)}),
       false},
      {"custom method compared as written", "network", "{ hosts = [\"a.io\"], methods = [\"PURGE\"] }",
       [] {
         zb::DeclaredImpacts d;
         d.network = {zb::NetworkIntent{"a.io", zb::NetworkMethod::custom("PURGE"), "p"}};
         return command_block("x", d);
       }(),
       true},
      {"second intent matches", "network", "{ hosts = [\"a.io\"] }", with_net({net("b.io", M::Get), net("a.io", M::Put)}),
       true},
      {"pattern never matches a message", "command-pattern", "{ pattern = '.*' }", message_block("rm -rf /"), false},
      {"pattern searched anywhere", "command-pattern", "{ pattern = 'push' }", proposal_block("git push"), true},
      {"$ only at the very end", "command-pattern", "{ pattern = 'x$' }", command_block("x\n"), false},
      {"unicode word boundary", "command-pattern", "{ pattern = '\\bété\\b' }", command_block("un été chaud"), true},
      {"deploys declared", "declared-impact", "{ has_nonempty = \"deploys\" }", command_block("x", deploy), true},
      {"deploys empty", "declared-impact", "{ has_nonempty = \"deploys\" }", command_block("x"), false},
      {"unknown list names skipped", "declared-impact", "{ has_nonempty = [\"bogus\", \"deploys\"] }",
       command_block("x", deploy), true},
      {"kind filter", "declared-impact", "{ has_nonempty = \"deploys\", kind_is = \"proposal\" }",
       command_block("x", deploy), false},
      {"zone of the actor itself", "zone", "{ writes_into_other_actor_zone = true }",
       [] {
         auto b = command_block("x");
         b.declared_impacts.touches_zones = {"z"};
         return b;
       }(),
       false, [](auto& ctx) { ctx.zone_owners = {{"z", ctx.actor}}; }},
      {"unclaimed zone", "zone", "{ writes_into_other_actor_zone = true }",
       [] {
         auto b = command_block("x");
         b.declared_impacts.touches_zones = {"free"};
         return b;
       }(),
       false, [](auto& ctx) { ctx.zone_owners = {{"z", "did:other"}}; }},
      {"divergent host", "intent-divergence", "{ actual_exceeds_declared = true }",
       [] {
         auto b = command_block("x");
         b.declared_impacts.network = {net("a.io", M::Get)};
         zb::DeclaredImpacts actual;
         actual.network = {net("a.io", M::Post)};  // methods are not compared
         actual.reads_paths = {"anything"};       // nor are reads
         b.actual_impacts = actual;
         return b;
       }(),
       false},
      {"divergent zone", "intent-divergence", "{ actual_exceeds_declared = true }",
       [] {
         auto b = command_block("x");
         zb::DeclaredImpacts actual;
         actual.touches_zones = {"z"};
         b.actual_impacts = actual;
         return b;
       }(),
       true},
      {"no actual impacts", "intent-divergence", "{ actual_exceeds_declared = true }", command_block("x"), false},
  };
  for (const auto& c : cases) {
    const auto p = must_load(kPolicyHead + rule("r", c.kind, 1, "gate", c.match));
    auto ctx = context_for(kClaude);
    if (c.adjust) c.adjust(ctx);
    const auto d = run(p, c.block, ctx);
    EXPECT_EQ(d.rules_fired == std::vector<std::string>{"r"}, c.matches) << c.name << ": " << d.reason;
  }
}

TEST(RepoPolicyEval, HumanStateHoursAndVerdictSoFar) {
  const auto p = must_load(kPolicyHead + rule("late", "human-state", 1, "gate", "{ local_hour_between = [22, 6] }"));
  for (int hour = 0; hour < 24; ++hour) {
    auto ctx = context_for(kClaude);
    ctx.now = at_utc_hour(hour);
    const bool expected = hour >= 22 || hour < 6;
    EXPECT_EQ(run(p, command_block("x"), ctx).rules_fired.size() == 1, expected) << "hour " << hour;
  }
  const auto never = must_load(kPolicyHead + rule("never", "human-state", 1, "gate", "{ local_hour_between = [6, 6] }"));
  for (int hour = 0; hour < 24; ++hour) {
    auto ctx = context_for(kClaude);
    ctx.now = at_utc_hour(hour);
    EXPECT_TRUE(run(never, command_block("x"), ctx).rules_fired.empty()) << "hour " << hour;
  }
  // 03:30 UTC at five hours west is 22:30 local.
  const auto at22 = must_load(kPolicyHead + rule("at22", "human-state", 1, "gate", "{ local_hour_between = [22, 23] }"));
  auto ctx = context_for(kClaude);
  ctx.now = at_utc_hour(3);
  ctx.utc_offset_hours = -5;
  EXPECT_EQ(run(at22, command_block("x"), ctx).rules_fired, std::vector<std::string>{"at22"});
  ctx.utc_offset_hours = 0;
  EXPECT_TRUE(run(at22, command_block("x"), ctx).rules_fired.empty());

  // verdict_so_far_is sees the matches of earlier rules only.
  const std::string after_auto = rule("late-push", "human-state", 1, "gate",
                                      "{ verdict_so_far_is = \"auto\", command_pattern = '^git\\s+push' }");
  const auto before = must_load(kPolicyHead + after_auto + rule("g", "command-pattern", 1, "gate", "{ pattern = 'push' }"));
  EXPECT_EQ(run(before, command_block("git push"), context_for(kClaude)).rules_fired,
            (std::vector<std::string>{"late-push", "g"}));
  const auto after = must_load(kPolicyHead + rule("g", "command-pattern", 1, "gate", "{ pattern = 'push' }") + after_auto);
  EXPECT_EQ(run(after, command_block("git push"), context_for(kClaude)).rules_fired, std::vector<std::string>{"g"});
  // No conditions: always holds; a pattern needs a command text.
  const auto bare = must_load(kPolicyHead + rule("any", "human-state", 1, "gate", "{}"));
  EXPECT_EQ(run(bare, message_block("hi"), context_for(kClaude)).rules_fired, std::vector<std::string>{"any"});
  EXPECT_TRUE(run(before, message_block("git push"), context_for(kClaude)).rules_fired.empty());
}

TEST(RepoPolicyEval, AppliesToAgentsUsesGrantOrIdentityName) {
  const std::string limited = rule("only-codex", "human-state", 1, "gate", "{}", "applies_to_agents = [\"codex\"]\n");
  // Without grants the name is the second "/" piece of the identity.
  const auto no_grants = must_load(kPolicyHead + limited);
  EXPECT_EQ(run(no_grants, command_block("x"), context_for("did:zelk:agent/codex/7")).rules_fired.size(), 1u);
  EXPECT_TRUE(run(no_grants, command_block("x"), context_for("did:zelk:agent/claude-code/7")).rules_fired.empty());
  EXPECT_TRUE(run(no_grants, command_block("x"), context_for("did:codex")).rules_fired.empty());
  // With a matching grant, its id is the name.
  const auto granted = must_load(kPolicyHead +
                                 "[[agents]]\nid = \"codex\"\ndid_pattern = \"did:robot:*\"\ntrust_tier = \"standard\"\n"
                                 "can_propose_kinds = [\"command\"]\n" +
                                 limited);
  EXPECT_EQ(run(granted, command_block("x"), context_for("did:robot:1")).rules_fired, std::vector<std::string>{"only-codex"});
}

TEST(RepoPolicyEval, RateLimitRulesCountThroughTheState) {
  const auto every = must_load(kPolicyHead + rule("zero", "rate-limit", 1, "gate", "{}",
                                                  "window = { duration_seconds = 60, max_count = 0, scope = \"global\" }\n"));
  zelk_policy::context::RateState rates;
  auto ctx = context_for(kClaude);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ze::evaluate(every, command_block("x"), ctx, rates).rules_fired, std::vector<std::string>{"zero"});

  // The fourth deploy within the hour is the first to match; only matching
  // commands are counted.
  const auto deploys = must_load(
      kPolicyHead + rule("deploys", "rate-limit", 1, "gate", "{ command_pattern = '^kubectl\\s+apply' }",
                         "window = { duration_seconds = 3600, max_count = 3, scope = \"per_actor\" }\n"));
  zelk_policy::context::RateState state;
  std::vector<std::size_t> fired;
  for (int i = 0; i < 5; ++i) {
    ctx.now = at_utc_hour(10) + std::chrono::minutes(i);
    EXPECT_TRUE(ze::evaluate(deploys, command_block("ls"), ctx, state).rules_fired.empty());
    fired.push_back(ze::evaluate(deploys, command_block("kubectl apply -f x"), ctx, state).rules_fired.size());
  }
  EXPECT_EQ(fired, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
  // Another actor has a window of its own.
  auto other = context_for("did:zelk:agent/codex/1");
  other.now = ctx.now;
  EXPECT_TRUE(ze::evaluate(deploys, command_block("kubectl apply"), other, state).rules_fired.empty());
  // An hour and a bit later the old events have left.
  ctx.now = at_utc_hour(11) + std::chrono::minutes(10);
  EXPECT_TRUE(ze::evaluate(deploys, command_block("kubectl apply"), ctx, state).rules_fired.empty());

  // Per block kind: commands and proposals count apart.
  const auto per_kind = must_load(kPolicyHead + rule("k", "rate-limit", 1, "gate", "{}",
                                                     "window = { duration_seconds = 60, max_count = 1, scope = \"per_block_kind\" }\n"));
  zelk_policy::context::RateState kinds;
  ctx = context_for(kClaude);
  EXPECT_TRUE(ze::evaluate(per_kind, command_block("x"), ctx, kinds).rules_fired.empty());
  EXPECT_TRUE(ze::evaluate(per_kind, proposal_block("x"), ctx, kinds).rules_fired.empty());
  EXPECT_EQ(ze::evaluate(per_kind, command_block("y"), ctx, kinds).rules_fired.size(), 1u);
  EXPECT_EQ(kinds.window_count(), 2u);
}

TEST(RepoPolicyEval, UndecidablePatternNeverLoosensTheVerdict) {
  // Nested repetition that backtracks without end on a long failing text:
  // the engine's limits stop it, and the answer is the stricter one.
  const std::string evil = "{ pattern = '^(a+)+$' }";
  const std::string text = std::string(40, 'a') + "!";
  const auto gating = must_load(kPolicyHead + rule("evil-gate", "command-pattern", 1, "gate", evil));
  EXPECT_EQ(run(gating, command_block(text), context_for(kClaude)).verdict, Grade::Gate);
  const auto approving = must_load(kPolicyHead + rule("evil-auto", "command-pattern", 1, "auto", evil));
  const auto d = run(approving, command_block(text, writes({"/tmp/x"})), context_for(kClaude));
  EXPECT_TRUE(d.rules_fired.empty());
  EXPECT_EQ(d.verdict, Grade::Gate);
  // Ordinary texts are decided normally.
  EXPECT_TRUE(run(gating, command_block("aaa!"), context_for(kClaude)).rules_fired.empty());
  EXPECT_EQ(run(approving, command_block("aaa"), context_for(kClaude)).verdict, Grade::Auto);
}
