// zelk plan headless against a loopback model stub, then zelk execute over the plan it left.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

TEST(CliPlanE2E, HeadlessPlanWritesItsFilesAndExecuteHandsTheWavesOver) {
  zelk_test::GitRepo repo;
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    const std::string system = json::parse(r.body)["system"];
    std::string text = "insight";
    if (system.find("Discovery Mode") != std::string::npos) text = "Q1?\nA\nB\n";
    else if (system.find("Plan Checker") != std::string::npos) text = "- wave 2 depends on nothing";
    else if (system.find("Zelk Architect.") != std::string::npos)
      text = "intro\n<plan>\n<action>Write the policy table</action>\n<verify>ctest -R policy</verify>\n</plan>\n"
             "===ZELK_SPLIT===\n### Wave 1: policy\n- table";
    return zelk_test::StubResponse{200, json{{"content", json::array({{{"text", text}}})}}.dump(), {}};
  });
  zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"ai_provider":"anthropic"})");
  const zelk_e2e::Env env = {{"ZELK_ANTHROPIC_URL", stub.origin()}, {"ANTHROPIC_API_KEY", "sk-ant-e2e"}};

  auto plan = zelk_e2e::run_zelk({"plan", "Add RBAC"}, repo.root(), repo.home(), env, "");
  EXPECT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out, "");
  EXPECT_NE(plan.err.find("Plan Auditor found issues:\n- wave 2 depends on nothing\n"), std::string::npos) << plan.err;
  EXPECT_NE(plan.err.find("Plan saved."), std::string::npos);
  EXPECT_EQ(plan.err.find("sk-ant-e2e"), std::string::npos);

  const auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 7u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.headers.at("x-api-key"), "sk-ant-e2e");
    EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
    const json body = json::parse(r.body);
    EXPECT_EQ(body["messages"], json::array({{{"role", "user"}, {"content", ""}}}));
    EXPECT_EQ(body["max_tokens"], 8192);
  }
  // The audit goes to the auditor's model at 0.1, after the plan at 0.2.
  EXPECT_EQ(json::parse(reqs[6].body)["temperature"].dump(), "0.1");
  EXPECT_EQ(json::parse(reqs[5].body)["temperature"].dump(), "0.2");

  const stdfs::path plans = repo.root() / ".zelk/plans";
  EXPECT_EQ(zelk_test::read_text(plans / "CONTEXT.md"),
            "# Phase Context\n\n**Objective:** Add RBAC\n\n## Implementation Decisions\n"
            "Question: Q1?\nDecision: A (AI discretion — headless run)\n\n");
  EXPECT_EQ(zelk_test::read_text(plans / "ACTIVE_MILESTONE.xml"),
            "<milestone>\n<plan>\n<action>Write the policy table</action>\n<verify>ctest -R policy</verify>\n</plan>\n"
            "</milestone>");
  EXPECT_EQ(zelk_test::read_text(plans / "PLAN.md"), "# Zelk Execution Plan\n\n### Wave 1: policy\n- table");
  EXPECT_NE(plan.err.find("### Wave 1: policy\n- table\n"), std::string::npos);

  auto run = zelk_e2e::run_zelk({"execute"}, repo.root(), repo.home(), {}, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Wave 1/1\n  Action: Write the policy table\n  Verification: ctest -R policy\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("verified."), std::string::npos) << run.err;
  EXPECT_FALSE(stdfs::exists(plans / "ACTIVE_MILESTONE.xml"));
  EXPECT_TRUE(stdfs::exists(plans / "PLAN.md"));
  auto again = zelk_e2e::run_zelk({"execute"}, repo.root(), repo.home(), {}, "");
  EXPECT_NE(again.err.find("No active milestone found."), std::string::npos);
}

}  // namespace
