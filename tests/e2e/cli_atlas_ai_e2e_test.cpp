// zelk atlas --ai against a loopback model stub: the structural summaries go to the configured
// provider in one request and come back as plain sentences; without a key nothing is asked.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using nlohmann::json;

class AtlasAiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    zelk_test::write_text(repo.root() / "auth.py",
                          "def login(user):\n    return check(user)\n\ndef check(user):\n    return True\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "auth"});
    zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"ai_provider":"anthropic"})");
  }
  zelk_test::GitRepo repo;
  // Every symbol the request names gets "Plain words for <name>." back.
  zelk_test::StubHttpServer stub{[](const zelk_test::StubRequest& r) {
    json sentences = json::object();
    for (const json& symbol : json::parse(json::parse(r.body)["messages"][0]["content"].get<std::string>()))
      sentences[symbol["key"].get<std::string>()] = "  Plain words for " + symbol["name"].get<std::string>() + ".  ";
    const std::string text = "Here they are:\n" + sentences.dump();
    return zelk_test::StubResponse{200, json{{"content", json::array({{{"type", "text"}, {"text", text}}})}}.dump(), {}};
  }};
};

TEST_F(AtlasAiE2E, SummariesAreRefinedThroughTheConfiguredProvider) {
  const zelk_e2e::Env env = {{"ZELK_ANTHROPIC_URL", stub.origin()}, {"ANTHROPIC_API_KEY", "sk-ant-atlas"}};
  auto ran = zelk_e2e::run_zelk({"atlas", "--ai", "--json"}, repo.root(), repo.home(), env);
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.err.find("sk-ant-atlas"), std::string::npos);

  const auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].headers.at("x-api-key"), "sk-ant-atlas");
  const json body = json::parse(reqs[0].body);
  EXPECT_EQ(body["model"], "claude-3-5-haiku-20241022");  // the researcher's model
  EXPECT_EQ(body["temperature"].dump(), "0.3");
  EXPECT_TRUE(body["system"].get<std::string>().starts_with("You are writing a plain-English code directory"));
  // Features and components are asked about; the leaf helper is not.
  const json asked = json::parse(body["messages"][0]["content"].get<std::string>());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["name"], "login");

  const json atlas = json::parse(ran.out);
  EXPECT_EQ(atlas["summarySource"], "ai");
  ASSERT_EQ(atlas["components"].size(), 1u);
  EXPECT_EQ(atlas["components"][0]["summary"], "Plain words for login.");
  EXPECT_EQ(atlas["components"][0]["summarySource"], "ai");
  EXPECT_EQ(atlas["atoms"][0]["summarySource"], "structural");

  auto text = zelk_e2e::run_zelk({"atlas", "--ai"}, repo.root(), repo.home(), env);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("1 summaries refined\n"), std::string::npos) << text.out;
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(AtlasAiE2E, WithoutAKeyTheStructuralSummariesStayAndNothingIsAsked) {
  auto ran = zelk_e2e::run_zelk({"atlas", "--ai"}, repo.root(), repo.home(), {{"ZELK_ANTHROPIC_URL", stub.origin()}});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_NE(ran.out.find("no AI provider configured — keeping structural summaries"), std::string::npos) << ran.out;
  EXPECT_TRUE(stub.requests().empty());
  const json atlas = json::parse(zelk_test::read_text(repo.root() / ".zelk/atlas.json"));
  EXPECT_EQ(atlas["summarySource"], "structural");
}

}  // namespace
