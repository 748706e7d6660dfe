// The model call against a loopback stub that records every request: each provider's method,
// path, headers and body, and the reading of the reply.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "orchestrate/vuv/vuv.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using zelk::vuv::ModelRole;

struct Provider {
  zelk_test::TempDir home{"zelk-vuv"};
  zelk::repo::Context ctx;
  explicit Provider(const std::string& credentials, const std::string& origin,
                 std::map<std::string, std::string, std::less<>> env = {}) {
    zelk_test::write_text(home / ".zelk/credentials.json", credentials);
    ctx.cwd = home.path();
    ctx.home = home.path();
    ctx.env = std::move(env);
    for (const char* var : {"ZELK_ANTHROPIC_URL", "ZELK_OPENAI_URL", "ZELK_MERCURY_URL", "ZELK_GEMINI_URL"}) {
      ctx.env[var] = origin;
    }
  }
};

TEST(VuvGenerate, EachProvidersRequestForm) {
  struct Case {
    std::string credentials;
    std::map<std::string, std::string, std::less<>> env;
    ModelRole role;
    float temperature;
    std::string user;
    std::string target;
    std::map<std::string, std::string> headers;  // expected among the request's
    std::string body;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"ai_provider":"anthropic","anthropic_api_key":"sk-ant-1"})", {}, ModelRole::Researcher, 0.3f, "",
       "/v1/messages",
       {{"x-api-key", "sk-ant-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
       R"({"model":"claude-3-5-haiku-20241022","max_tokens":8192,"temperature":0.3,"system":"SYS",)"
       R"("messages":[{"role":"user","content":""}]})",
       R"({"content":[{"type":"text","text":"OUT"},{"text":"later"}]})"},
      {R"({"ai_provider":"openai","openai_api_key":"sk-oa"})", {}, ModelRole::Architect, 0.0f, "U",
       "/v1/chat/completions", {{"authorization", "Bearer sk-oa"}},
       R"({"model":"gpt-4o","temperature":0.0,"messages":[{"role":"system","content":"SYS"},)"
       R"({"role":"user","content":"U"}]})",
       R"({"choices":[{"message":{"content":"OUT"}}]})"},
      // A configured "mercury-2" routes to Mercury whatever the provider says, with Mercury's key.
      {R"({"ai_provider":"openai","openai_api_key":"sk-oa","mercury_api_key":"mk","model_researcher":"mercury-2"})",
       {}, ModelRole::Researcher, 0.1f, "U", "/v1/generate", {{"authorization", "Bearer mk"}},
       R"({"model":"mercury-2","prompt":"SYS\n\nU","max_tokens":4096,"stream":false})", R"({"output":"OUT"})"},
      // Any other name is Gemini; the key travels in a header, never in the address.
      {R"({"ai_provider":"OpenAI"})", {{"GEMINI_API_KEY", "gk-env"}}, ModelRole::Auditor, 0.2f, "",
       "/v1beta/models/gemini-2.5-pro:generateContent", {{"x-goog-api-key", "gk-env"}},
       R"({"contents":[{"parts":[{"text":"SYS"}]}],"generationConfig":{"temperature":0.2}})",
       R"({"candidates":[{"content":{"parts":[{"text":"OUT"}]}},{"content":{"parts":[{"text":"no"}]}}]})"},
  };
  for (const Case& c : cases) {
    zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, c.reply, {}}; });
    Provider s(c.credentials, stub.origin(), c.env);
    std::ostringstream err;
    auto text = zelk::vuv::generate_content(s.ctx, "SYS", c.user, c.role, c.temperature, {err});
    EXPECT_EQ(text, "OUT") << c.target;
    EXPECT_EQ(err.str(), "");
    const auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.target;
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, c.target);
    for (const auto& [k, v] : c.headers) {
      auto it = reqs[0].headers.find(k);
      ASSERT_NE(it, reqs[0].headers.end()) << k;
      EXPECT_EQ(it->second, v) << k;
    }
    EXPECT_EQ(reqs[0].body, c.body) << c.target;
  }
}

TEST(VuvGenerate, RepliesWithoutTextAndMissingKeys) {
  struct Case {
    std::string credentials;
    int status;
    std::string reply;
    std::string err;  // expected warning text, "" for none
  };
  const std::vector<Case> cases = {
      {R"({"gemini_api_key":"gk"})", 400, R"({"error":{"code":400,"message":"bad"}})",
       "\xE2\x9A\xA0\xEF\xB8\x8F API Error: {\"code\":400,\"message\":\"bad\"}\n"},
      {R"({"gemini_api_key":"gk"})", 200, R"({"candidates":[{"content":{"parts":[{"inline":1},{"text":"x"}]}}]})", ""},
      {R"({"ai_provider":"anthropic","anthropic_api_key":"k"})", 429, R"({"error":{"type":"rate"}})", ""},
      {R"({"ai_provider":"openai","openai_api_key":"k"})", 200, R"({"choices":[{"message":{"content":5}}]})", ""},
      {R"({"ai_provider":"openai","openai_api_key":"k"})", 200, "<html>", ""},
  };
  for (const Case& c : cases) {
    zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{c.status, c.reply, {}}; });
    Provider s(c.credentials, stub.origin());
    std::ostringstream err;
    EXPECT_FALSE(zelk::vuv::generate_content(s.ctx, "S", "U", ModelRole::Auditor, 0.1f, {err})) << c.reply;
    EXPECT_EQ(err.str(), c.err);
  }
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; });
  Provider s(R"({"ai_provider":"anthropic"})", stub.origin());
  std::ostringstream err;
  EXPECT_FALSE(zelk::vuv::generate_content(s.ctx, "S", "U", ModelRole::Auditor, 0.1f, {err}));
  EXPECT_EQ(err.str(), "\xE2\x9A\xA0\xEF\xB8\x8F Missing API key for provider: anthropic\n");
  EXPECT_TRUE(stub.requests().empty());
}

TEST(VuvGenerate, DefaultModelsAndTheRealHosts) {
  EXPECT_EQ(zelk::vuv::default_model("openai", ModelRole::Arbitrator), "o3-mini");
  EXPECT_EQ(zelk::vuv::default_model("anthropic", ModelRole::Auditor), "claude-3-7-sonnet-20250219");
  EXPECT_EQ(zelk::vuv::default_model("ollama", ModelRole::Arbitrator), "gemini-2.5-flash");
  zelk::repo::Context ctx;
  const auto e = zelk::vuv::Endpoints::from(ctx);
  EXPECT_EQ(e.gemini, "https://generativelanguage.googleapis.com");
  EXPECT_EQ(e.anthropic, "https://api.anthropic.com");
}

}  // namespace
