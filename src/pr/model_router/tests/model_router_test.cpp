/*
 * Runs generate_content against a local stub server, so no real provider is contacted. One test
 * sends a request per provider name and then reads the recorded requests back to check headers and
 * bodies; the other feeds it a missing key and bad replies, all of which must give nothing. The
 * recorded requests stand in sending order, so their indexes follow the case table.
 */
#include "pr/model_router/model_router.hpp"

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

using zelk::model_router::Settings;

zelk_test::StubResponse answer(int status, std::string body) {
  zelk_test::StubResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(ModelRouter, EachProviderIsAskedInItsOwnFormAndAnswered) {
  // The path alone picks the answer. A request to any other path gets 404, which generate_content
  // turns into nothing, and the comparison fails.
  zelk_test::StubHttpServer server([](const zelk_test::StubRequest& r) {
    if (r.target == "/v1/messages") return answer(200, R"({"content":[{"type":"text","text":"from anthropic"}]})");
    if (r.target == "/v1/chat/completions") return answer(200, R"({"choices":[{"message":{"content":"from openai"}}]})");
    if (r.target == "/v1/generate") return answer(200, R"({"output":"from mercury"})");
    if (r.target == "/v1beta/models/gemini-2.5-flash:generateContent")
      return answer(200, R"({"candidates":[{"content":{"parts":[{"text":"from gemini"}]}}]})");
    return answer(404, "{}");
  });
  struct Case {
    std::string provider, reply;
  };
  // The unknown name "other" expects Gemini's reply: default_model gives the arbitrator
  // gemini-2.5-flash for it, the very model in the stub's path.
  const Case cases[] = {{"anthropic", "from anthropic"}, {"openai", "from openai"}, {"mercury", "from mercury"}, {"gemini", "from gemini"}, {"other", "from gemini"}};
  for (const auto& c : cases) {
    Settings s;
    s.provider = c.provider;
    s.key = "sk-secret";
    s.model = zelk::model_router::default_model(c.provider, zelk::model_router::Role::arbitrator);
    s.anthropic_base = s.openai_base = s.mercury_base = s.gemini_base = server.origin();
    EXPECT_EQ(zelk::model_router::generate_content(s, "SYS", "USER", 0.2f), c.reply) << c.provider;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].headers["x-api-key"], "sk-secret");
  auto anthropic = zelk::json::parse(seen[0].body);
  ASSERT_TRUE(anthropic);
  EXPECT_EQ((*anthropic)["system"], "SYS");
  EXPECT_EQ((*anthropic)["messages"][0]["content"], "USER");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer sk-secret");
  // Mercury has one prompt field, so both texts must arrive joined by a blank line.
  EXPECT_EQ(zelk::json::parse(seen[2].body).value_or(zelk::Json())["prompt"], "SYS\n\nUSER");
  // The Gemini key is a header; the address carries none.
  EXPECT_EQ(seen[3].headers["x-goog-api-key"], "sk-secret");
  EXPECT_EQ(seen[3].target.find("sk-secret"), std::string::npos);
  EXPECT_EQ(zelk::json::parse(seen[3].body).value_or(zelk::Json())["contents"][0]["parts"][0]["text"], "SYS\n\nUSER");
}

TEST(ModelRouter, FailuresGiveNothing) {
  zelk_test::StubHttpServer server([](const zelk_test::StubRequest& r) {
    // The quotes belong to the search: with an empty user text the prompt is sent as exactly
    // "refuse", so the quoted word appears in the body. The 429 reply has a valid shape, which
    // leaves the status as the only reason to reject it.
    if (r.body.find("\"refuse\"") != std::string::npos) return answer(429, R"({"output":"x"})");
    if (r.body.find("\"shape\"") != std::string::npos) return answer(200, R"({"output":7})");
    return answer(200, "not json");
  });
  Settings s;
  s.provider = "mercury";
  s.mercury_base = server.origin();
  EXPECT_FALSE(zelk::model_router::generate_content(s, "any", "", 0.1f)) << "no key";
  s.key = "k";
  for (const char* prompt : {"refuse", "shape", "garbage"}) EXPECT_FALSE(zelk::model_router::generate_content(s, prompt, "", 0.1f)) << prompt;
  // Three requests for four calls, since the call without a key returns before sending.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(zelk::model_router::default_model("anthropic", zelk::model_router::Role::researcher), "claude-3-5-haiku-20241022");
  EXPECT_EQ(zelk::model_router::default_model("openai", zelk::model_router::Role::auditor), "o3-mini");
}

}  // namespace
