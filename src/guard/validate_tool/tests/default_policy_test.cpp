/*
 * Checks the built-in policy text twice: as plain TOML, where chosen values are read by key and
 * position, and through the policy schema loader, which has to accept it. Agents and rules are
 * compared as ordered lists of ids, and later checks index into the same order, so adding,
 * removing or moving an entry means updating the lists, the indexes and the counts together.
 */
#include "guard/validate_tool/default_policy.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "zelk_policy/schema.hpp"

namespace zelk::validate_tool {
namespace {

TEST(GateDefaultPolicy, DocumentShape) {
  EXPECT_TRUE(kDefaultPolicyToml.starts_with("# Zelk work surface \u2014 policy configuration\n"));
  toml::table doc;
  // FAIL returns from the test, so the checks below do not run on an empty document.
  try {
    doc = toml::parse(kDefaultPolicyToml);
  } catch (const toml::parse_error& e) {
    FAIL() << e.description();
  }
  // value_or gives its fallback when a key is missing, and the fallbacks here differ from the
  // expected values, so a lost key shows up as a mismatch.
  EXPECT_EQ(doc["version"].value_or(std::string()), "2026-04-21.1");
  EXPECT_EQ(doc["schema"].value_or(0), 1);
  EXPECT_EQ(doc["advisor"]["suggest_rule_threshold_approvals"].value_or(0), 10);
  EXPECT_EQ(doc["advisor"]["suggest_rule_min_window_days"].value_or(0), 7);

  auto* agents = doc["agents"].as_array();
  ASSERT_NE(agents, nullptr);
  std::vector<std::string> agent_ids;
  // A missing id becomes an empty string and then fails the list comparison at its own position.
  for (auto& a : *agents) agent_ids.push_back((*a.as_table())["id"].value_or(std::string()));
  EXPECT_EQ(agent_ids, (std::vector<std::string>{"claude-code", "codex", "gemini-retrieval", "review-agent",
                                                 "security-agent", "external-default"}));
  // Index 5 is `external-default`, the last id in the list above, and index 0 is `claude-code`.
  EXPECT_EQ(doc["agents"][5]["did_pattern"].value_or(std::string()), "did:ext:*");
  EXPECT_EQ(doc["agents"][0]["can_propose_kinds"].as_array()->size(), 5u);

  auto* rules = doc["rules"].as_array();
  ASSERT_NE(rules, nullptr);
  std::vector<std::string> ids;
  for (auto& r : *rules) ids.push_back((*r.as_table())["id"].value_or(std::string()));
  EXPECT_EQ(ids, (std::vector<std::string>{"system-zelk-sanctity",
                                           "system-git-internals",
                                           "out-of-repo-writes",
                                           "secrets-files",
                                           "migrations-dir",
                                           "in-repo-reversible-writes",
                                           "network-allowlist-package-registries",
                                           "network-post-off-allowlist",
                                           "network-untrusted-agents",
                                           "rm-rf-outside-snapshot",
                                           "git-push",
                                           "git-force-operations",
                                           "package-install",
                                           "deploy-commands",
                                           "mutates-secrets",
                                           "deploys-declared",
                                           "no-declared-impacts",
                                           "zone-conflict",
                                           "intent-divergence",
                                           "deploy-rate-limit",
                                           "agent-burst-limit",
                                           "untrusted-strict-limit",
                                           "after-hours-irreversibles"}));

  // Indexes follow the id list above: 5 is in-repo-reversible-writes, 9 is rm-rf-outside-snapshot,
  // 11 is git-force-operations, 19 is deploy-rate-limit and 22 is after-hours-irreversibles.
  auto rule = [&](std::size_t i) -> toml::table& { return *(*rules)[i].as_table(); };
  // The gate tests quote this reason inside their expected denials, so rewording it changes those
  // texts too.
  EXPECT_EQ(rule(0)["reason"].value_or(std::string()),
            "Agent may not modify its own supervisor. .zelk/ writes are denied except to the ops-log directories.");
  EXPECT_EQ(rule(0)["priority"].value_or(0), 1000);
  EXPECT_EQ(rule(0)["verdict"].value_or(std::string()), "deny");
  auto* sanctity = rule(0)["match"]["paths"].as_array();
  ASSERT_NE(sanctity, nullptr);
  EXPECT_EQ(sanctity->size(), 3u);
  // The exclamation mark takes a path back out of the rule, which is how a delete below
  // .zelk/blocks gets past the denial in the gate tests.
  EXPECT_EQ((*sanctity)[1].value_or(std::string()), "!.zelk/blocks/**");
  EXPECT_EQ(rule(6)["match"]["hosts"].as_array()->size(), 9u);
  // Literal strings: one backslash per regular-expression escape.
  EXPECT_EQ(rule(9)["match"]["pattern"].value_or(std::string()), R"(^(rm\s+(-[rRf]+\s+)+|rm\s+.*-[rRf]))");
  EXPECT_EQ(rule(11)["match"]["pattern"].value_or(std::string()), R"(^git\s+\w+.*(--force|--hard|-f\b|-D\b))");
  EXPECT_EQ(rule(19)["window"]["max_count"].value_or(0), 3);
  EXPECT_EQ(rule(22)["match"]["local_hour_between"].as_array()->size(), 2u);
  EXPECT_EQ(rule(5)["applies_to_agents"].as_array()->size(), 2u);
}

TEST(GateDefaultPolicy, CompilesWithThePolicySchema) {
  auto compiled = zelk_policy::schema::load_from_str(kDefaultPolicyToml);
  ASSERT_TRUE(compiled) << compiled.error().message();
  EXPECT_EQ(compiled->version, "2026-04-21.1");
  // Six agents and 23 rules match the lengths of the id lists in the test above, so the loader has
  // dropped no entry.
  EXPECT_EQ(compiled->agents.size(), 6u);
  EXPECT_EQ(compiled->rules.size(), 23u);
}

}  // namespace
}  // namespace zelk::validate_tool
