/*
 * Checks the conversions that the agents' command lines and listings rest on: effort to prompt
 * prefix, approval policy to flags, JSON to enum value and provider to JSON description. Tables
 * drive the first three, with one row per input and its expected outcome. Prefixes, flags and
 * serialised JSON are compared in full, so their wording and order are part of the contract, while
 * reader errors are matched by a fragment of the message. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents {
namespace {

using SV = std::vector<std::string>;

// Fast wins over effort, and without an effort the prompt comes back unchanged. Otherwise the
// prefix and a blank line are put in front even of an empty prompt: Low with "" gives "think\n\n".
TEST(SteeredPrompt, PrefixesByEffortAndStyle) {
  struct Case {
    std::optional<ReasoningEffort> effort;
    bool fast;
    // Chooses between short trigger words and full sentences for the same effort: Medium gives
    // "think hard" when true and "Think step by step before acting." when false.
    bool claude;
    std::string prompt;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, true, "do it", "do it"},
      {ReasoningEffort::Max, true, true, "do it", "do it"},
      {ReasoningEffort::Max, true, false, "do it", "do it"},
      {ReasoningEffort::Low, false, true, "", "think\n\n"},
      {ReasoningEffort::Medium, false, true, "P", "think hard\n\nP"},
      {ReasoningEffort::High, false, true, "P", "think harder\n\nP"},
      {ReasoningEffort::Max, false, true, "P", "ultrathink\n\nP"},
      {ReasoningEffort::Low, false, false, "P", "Think briefly, then act.\n\nP"},
      {ReasoningEffort::Medium, false, false, "P", "Think step by step before acting.\n\nP"},
      {ReasoningEffort::High, false, false, "P",
       "Think hard and reason carefully through edge cases before acting.\n\nP"},
      {ReasoningEffort::Max, false, false, "P",
       "Think as deeply as you can: exhaustively reason through every edge case, alternative, and failure mode "
       "before acting.\n\nP"},
  };
  for (const auto& c : cases) {
    InvokeRequest r;
    r.prompt = c.prompt;
    r.effort = c.effort;
    r.fast = c.fast;
    EXPECT_EQ(r.steered_prompt(c.claude), c.expected) << c.expected;
  }
}

TEST(ApprovalFlags, EveryAgentEveryPolicy) {
  using P = ApprovalPolicy;
  struct Row {
    P policy;
    SV claude, codex;
    // Optional, so that "no choice made" differs from "no flags". The Gemini command line needs
    // the difference: for Default it adds "--yolo" in the non-interactive default mode.
    std::optional<SV> gemini;
    // An empty list means the policy adds no flag. That is the case for AcceptEdits with opencode,
    // and for both AcceptEdits and Bypass with pi.
    SV opencode, antigravity, pi;
  };
  const std::vector<Row> rows = {
      {P::Default, {}, {}, std::nullopt, {}, {}, {}},
      {P::AcceptEdits,
       {"--permission-mode", "acceptEdits"},
       {"--sandbox", "workspace-write"},
       SV{"--approval-mode", "auto_edit"},
       {},
       {"--mode", "accept-edits"},
       {}},
      {P::Plan,
       {"--permission-mode", "plan"},
       {"--sandbox", "read-only"},
       SV{"--approval-mode", "plan"},
       {"--agent", "plan"},
       {"--mode", "plan"},
       {"--tools", "read,grep,find,ls"}},
      {P::Bypass,
       {"--permission-mode", "bypassPermissions"},
       {"--dangerously-bypass-approvals-and-sandbox"},
       SV{"--approval-mode", "yolo"},
       {"--auto"},
       {"--dangerously-skip-permissions"},
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(to_string(r.policy)));
    EXPECT_EQ(claude_args(r.policy), r.claude);
    EXPECT_EQ(codex_args(r.policy), r.codex);
    EXPECT_EQ(gemini_args(r.policy), r.gemini);
    EXPECT_EQ(opencode_args(r.policy), r.opencode);
    EXPECT_EQ(antigravity_args(r.policy), r.antigravity);
    EXPECT_EQ(pi_args(r.policy), r.pi);
  }
  // Pins the length in bytes, so an edit to the preamble that changes its size has to be made here
  // as well.
  EXPECT_EQ(kPlanPreamble.size(), 120u);
}

TEST(EnumReaders, AcceptExactNamesOnly) {
  struct Case {
    std::string json;
    std::optional<ApprovalPolicy> expected;
    // Read only when no value is expected. It is matched as a substring, so the rest of the
    // message may change freely.
    std::string error_part;
  };
  // A policy may be a bare string or a map with exactly one key whose value is null. Case and
  // spaces count, so "Plan" and " plan" are unknown, and {"plan":1} fails on its value rather than
  // its name.
  const std::vector<Case> cases = {
      {R"("plan")", ApprovalPolicy::Plan, ""},
      {R"("accept_edits")", ApprovalPolicy::AcceptEdits, ""},
      {R"({"plan":null})", ApprovalPolicy::Plan, ""},
      {R"("Plan")", std::nullopt, "unknown variant `Plan`"},
      {R"(" plan")", std::nullopt, "unknown variant"},
      {R"("PLAN")", std::nullopt, "unknown variant"},
      {R"({"plan":1})", std::nullopt, "invalid type"},
      {R"({})", std::nullopt, "map with a single key"},
      {R"({"plan":null,"bypass":null})", std::nullopt, "map with a single key"},
      {R"(2)", std::nullopt, "string or map"},
      {R"(null)", std::nullopt, "string or map"},
  };
  for (const auto& c : cases) {
    auto node = zelk::json::parse_node(c.json);
    ASSERT_TRUE(node) << c.json;
    auto v = approval_policy_from_json(*node);
    if (c.expected) {
      ASSERT_TRUE(v) << c.json << ": " << v.error().message;
      EXPECT_EQ(*v, *c.expected);
    } else {
      ASSERT_FALSE(v) << c.json;
      EXPECT_NE(v.error().message.find(c.error_part), std::string::npos) << v.error().message;
    }
  }
  auto effort = reasoning_effort_from_json(*zelk::json::parse_node(R"("max")"));
  ASSERT_TRUE(effort);
  EXPECT_EQ(*effort, ReasoningEffort::Max);
  // "minimal" appears as an output level in some command lines, but it is not an effort that can
  // be requested.
  EXPECT_FALSE(reasoning_effort_from_json(*zelk::json::parse_node(R"("minimal")")));
}

// A provider whose program does not exist anywhere.
class Missing final : public SimpleProvider {
 public:
  std::string id() const override { return "missing-agent"; }
  std::string label() const override { return "Missing"; }
  // No such program can be found, which is what gives "available":false and a null version below.
  std::string bin_name() const override { return "zelk-agents-no-such-program"; }
  // Only pty is false, so mixing it up with either neighbour would change the JSON.
  Capabilities capabilities() const override { return {true, false, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return std::nullopt; }
  ClassifierPrefs classifier_prefs() const override { return {}; }
  // An empty invocation is enough, since the description carries nothing of the command line.
  zelk::Result<Invocation> build_invocation(const InvokeRequest&) const override { return Invocation{}; }
};

TEST(Descriptor, SerialisesEveryKeyInOrder) {
  // The dump is compared as text, which pins the key order too. Absent values appear as null
  // instead of being left out.
  const auto missing = AgentDescriptor::from_provider(Missing());
  EXPECT_EQ(zelk::json::dump(missing.to_json()),
            R"({"id":"missing-agent","label":"Missing","bin":"zelk-agents-no-such-program","available":false,)"
            R"("version":null,"capabilities":{"stream":true,"pty":false,"resume":true},"cost_per_1k":null})");

  AgentDescriptor cursor;
  cursor.id = "cursor";
  cursor.cost_per_1k = Cursor().cost_per_1k();
  // A cost of zero is written as numbers, unlike the null of a provider that states no cost.
  EXPECT_EQ(zelk::json::dump(cursor.to_json()["cost_per_1k"]), R"({"input_usd":0.0,"output_usd":0.0})");
  EXPECT_FALSE(Pi().cost_per_1k());
  EXPECT_FALSE(OpenCode().cost_per_1k());
  EXPECT_FALSE(Antigravity().cost_per_1k());
  EXPECT_EQ(zelk::json::dump(to_json(*ClaudeCode().cost_per_1k())), R"({"input_usd":0.003,"output_usd":0.015})");
}

}  // namespace
}  // namespace zelk_agents
