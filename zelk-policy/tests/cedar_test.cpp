// Cedar checks of blocks, alone and inside an evaluation.
#include "zelk_policy/cedar.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support.hpp"
#include "zelk_policy/evaluator.hpp"

using namespace policy_test;
namespace zpc = zelk_policy::cedar;
namespace ze = zelk_policy::evaluator;
using Grade = zb::CapabilityGrade;

namespace {

std::shared_ptr<const zpc::CedarEvaluator> evaluator(const std::string& policies, const std::string& entities = "") {
  auto e = zpc::CedarEvaluator::from_texts(policies, entities);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return e ? std::make_shared<const zpc::CedarEvaluator>(std::move(*e)) : nullptr;
}

zb::Block by(const std::string& actor, zb::Block b) {
  b.provenance.actor = actor;
  return b;
}

}  // namespace

TEST(RepoPolicyCedar, ChecksMapBlocksOntoRequests) {
  const auto cedar = evaluator(R"(
    permit(principal, action == Action::"Command", resource == Resource::"zelk_workspace");
    permit(principal in Team::"core", action, resource);
    forbid(principal == User::"did:zelk:agent/rogue/1", action, resource);
  )",
                               R"([{"uid": {"type": "User", "id": "did:zelk:human/ana"}, "parents": [{"type": "Team", "id": "core"}]}])");
  ASSERT_NE(cedar, nullptr);
  struct Case {
    std::string actor;
    zb::Block block;
    zpc::CedarVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"did:zelk:agent/x/1", command_block("ls"), zpc::CedarVerdict::Approve},
      {"did:zelk:agent/x/1", proposal_block("ls"), zpc::CedarVerdict::Deny},  // nothing permits Proposal
      {"did:zelk:human/ana", proposal_block("ls"), zpc::CedarVerdict::Approve},
      {"did:zelk:agent/rogue/1", command_block("ls"), zpc::CedarVerdict::Deny},  // forbid wins
  };
  for (const auto& c : cases) {
    const auto v = cedar->evaluate_block(by(c.actor, c.block));
    ASSERT_TRUE(v.has_value()) << c.actor << ": " << v.error().message();
    EXPECT_EQ(*v, c.verdict) << c.actor;
  }
}

TEST(RepoPolicyCedar, EvaluationUsesTheCheckInPlaceOfRules) {
  namespace zs = zelk_policy::schema;
  auto policy = must_load(std::string(zs::default_policy_text()));
  policy.cedar = evaluator(R"(permit(principal, action == Action::"Command", resource);)");
  zelk_policy::context::RateState rates;
  const std::string claude = "did:zelk:agent/claude-code/1";

  // A write that the rules would deny is approved: no rule is consulted.
  auto d = ze::evaluate(policy, by(claude, command_block("x", writes({".git/config"}))), context_for(claude), rates);
  EXPECT_EQ(d.verdict, Grade::Auto);
  EXPECT_EQ(d.rules_fired, std::vector<std::string>{"cedar-policy-pack"});
  EXPECT_EQ(d.reason, "Cedar policy explicitly approved the action.");
  EXPECT_EQ(d.decided_by, "did:zelk:policy-engine/v2-cedar");
  EXPECT_EQ(rates.window_count(), 0u);

  // Nothing permits a proposal: denied.
  d = ze::evaluate(policy, by(claude, proposal_block("x")), context_for(claude), rates);
  EXPECT_EQ(d.verdict, Grade::Deny);
  EXPECT_EQ(d.rules_fired, std::vector<std::string>{"cedar-policy-pack"});
  EXPECT_EQ(d.reason, "Cedar policy explicitly denied the action.");

  // An unmatched actor's grant entry is dropped once Cedar decides.
  d = ze::evaluate(policy, by("did:zelk:agent/new/1", command_block("x")), context_for("did:zelk:agent/new/1"), rates);
  EXPECT_EQ(d.rules_fired, std::vector<std::string>{"cedar-policy-pack"});

  // The grant check still comes first.
  d = ze::evaluate(policy, by("did:ext:o", command_block("x")), context_for("did:ext:o"), rates);
  EXPECT_EQ(d.rules_fired, std::vector<std::string>{"agent-kind-capability"});
  EXPECT_EQ(d.decided_by, "did:zelk:policy-engine/v1");

  // An empty policy set denies everything.
  policy.cedar = evaluator("");
  d = ze::evaluate(policy, by(claude, command_block("x")), context_for(claude), rates);
  EXPECT_EQ(d.verdict, Grade::Deny);
  EXPECT_EQ(d.reason, "Cedar policy explicitly denied the action.");
}

TEST(RepoPolicyCedar, UnreadableActorIdsAreDeniedWithTheError) {
  namespace zs = zelk_policy::schema;
  auto policy = must_load(kPolicyHead);
  policy.cedar = evaluator(R"(permit(principal, action, resource);)");
  struct Case {
    std::string actor;
    std::string detail_part;
  };
  const std::vector<Case> cases = {
      {"did:zelk:agent/a\"b", "unterminated string"},
      // An escape would turn the id into another principal's.
      {R"(did:zelk:agent\u{2f}admin)", "does not read back as itself"},
      {R"(did:x\q)", "unknown escape"},
  };
  for (const auto& c : cases) {
    zelk_policy::context::RateState rates;
    const auto d = ze::evaluate(policy, by(c.actor, command_block("x")), context_for(c.actor), rates);
    EXPECT_EQ(d.verdict, Grade::Deny) << c.actor;
    EXPECT_EQ(d.rules_fired, std::vector<std::string>{"cedar-eval-error"}) << c.actor;
    EXPECT_EQ(d.decided_by, "did:zelk:policy-engine/v2-cedar");
    EXPECT_TRUE(d.reason.starts_with("Cedar evaluation failed: Evaluation error: ")) << d.reason;
    EXPECT_NE(d.reason.find(c.detail_part), std::string::npos) << d.reason;
  }
}

TEST(RepoPolicyCedar, LoadingErrorsAndTheirTexts) {
  auto bad_policy = zpc::CedarEvaluator::from_texts("permit(principal, action, resource) when { true };", "");
  ASSERT_FALSE(bad_policy.has_value());
  EXPECT_EQ(bad_policy.error().kind, zpc::CedarError::Kind::PolicyParse);
  EXPECT_TRUE(bad_policy.error().message().starts_with("Failed to parse Cedar policy: "));
  EXPECT_NE(bad_policy.error().message().find("not supported"), std::string::npos);

  auto bad_entities = zpc::CedarEvaluator::from_texts("", R"([{"uid": 1}])");
  ASSERT_FALSE(bad_entities.has_value());
  EXPECT_EQ(bad_entities.error().kind, zpc::CedarError::Kind::EntityParse);
  EXPECT_TRUE(bad_entities.error().message().starts_with("Failed to parse Cedar entities: "));

  EXPECT_EQ((zpc::CedarError{zpc::CedarError::Kind::Evaluation, "x"}).message(), "Evaluation error: x");
  EXPECT_EQ((zpc::CedarError{zpc::CedarError::Kind::Io, "gone"}).message(), "IO error: gone");
}
