#include "worklog/embeddings/embeddings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "zelk/repo.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::embeddings {
namespace {

double length(const std::vector<float>& v) {
  double s = 0;
  for (const float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

TEST(Embeddings, SipHashVectors) {
  // Reference values of SipHash-1-3 with zero keys.
  EXPECT_EQ(siphash13("ab\xff"), 7391266126405785627ULL);
  EXPECT_EQ(siphash13("hello world, this is longer\xff"), 6527147895942538524ULL);
}

TEST(Embeddings, LocalVectorProperties) {
  const Settings none;  // no keys: never remote
  EXPECT_FALSE(embed(" \t\n ", none));

  const auto a = embed("Refactor the Parser's token stream", none);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->second, kLocalModel);
  ASSERT_EQ(a->first.size(), kLocalDimensions);
  EXPECT_NEAR(length(a->first), 1.0, 1e-5);
  // Case of ASCII letters and surrounding space do not matter.
  EXPECT_EQ(embed("  REFACTOR the parser'S TOKEN stream ", none)->first, a->first);
  // Single ASCII letters are no tokens: all zeros, not normalised.
  EXPECT_EQ(embed("a b c d", none)->first, std::vector<float>(kLocalDimensions, 0.0f));
  // An apostrophe splits, and the one-letter piece after it is skipped.
  EXPECT_EQ(embed_local("parser's").first, embed_local("parser").first);
  // One two-byte letter is a token; a three-letter token lands its sign twice in one bucket.
  const auto e = embed_local("é").first;
  EXPECT_NEAR(length(e), 1.0, 1e-6);
  const auto abc = embed_local("abc").first;
  float biggest = 0.0f;
  for (const float x : abc) biggest = std::max(biggest, std::fabs(x));
  const auto nonzero = std::count_if(abc.begin(), abc.end(), [](float x) { return x != 0.0f; });
  EXPECT_EQ(nonzero, 1);
  EXPECT_FLOAT_EQ(biggest, 1.0f);
  EXPECT_NE(embed_local("parser").first, embed_local("render").first);
}

TEST(Embeddings, SettingsFromTheConfiguration) {
  zelk_test::ScopedHome home;
  // The process's own variables are decoys: only the context counts.
  zelk_test::ScopedEnv openai("OPENAI_API_KEY", "sk-process");
  zelk_test::ScopedEnv gemini("GEMINI_API_KEY", "gem-process");
  repo::Context given;
  given.home = home.path();
  given.env["OPENAI_API_KEY"] = "sk-env";
  auto keyed = from_config(given);
  EXPECT_FALSE(keyed.use_local_embeddings);
  EXPECT_EQ(keyed.openai_key, "sk-env");
  EXPECT_FALSE(keyed.gemini_key);
  repo::Context elsewhere;
  elsewhere.home = home.path() / "elsewhere";
  elsewhere.env["GEMINI_API_KEY"] = "gem-given";
  auto from_given = from_config(elsewhere);
  EXPECT_FALSE(from_given.openai_key);
  EXPECT_EQ(from_given.gemini_key, "gem-given");
  // Local embeddings asked for: no key is even looked up.
  zelk_test::write_text(home.path() / ".zelk/credentials.json", R"({"use_local_embeddings": true})");
  auto local = from_config(given);
  EXPECT_TRUE(local.use_local_embeddings);
  EXPECT_FALSE(local.openai_key);
  EXPECT_EQ(embed("text", local)->second, kLocalModel);
}

class EmbeddingsRemote : public ::testing::Test {
 protected:
  Settings settings(bool openai, bool gemini) const {
    Settings s;
    if (openai) s.openai_key = "sk-open";
    if (gemini) s.gemini_key = "g-key";
    s.openai_base = openai_server.origin();
    s.gemini_base = gemini_server.origin();
    return s;
  }
  std::string openai_reply = R"({"data":[{"embedding":[0.5, 1, "x", -2]}]})";
  std::string gemini_reply = R"({"embedding":{"values":[0.25, 0.75]}})";
  zelk_test::StubHttpServer openai_server{[this](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, openai_reply, {}};
  }};
  zelk_test::StubHttpServer gemini_server{[this](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, gemini_reply, {}};
  }};
};

TEST_F(EmbeddingsRemote, OpenAiFirstThenGeminiThenLocal) {
  auto open = embed("  why this changed ", settings(true, true));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->second, kOpenAiModel);
  EXPECT_EQ(open->first, (std::vector<float>{0.5f, 1.0f, -2.0f}));
  const auto reqs = openai_server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/embeddings");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer sk-open");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"model":"text-embedding-3-small","input":"why this changed"})");
  EXPECT_TRUE(gemini_server.requests().empty());

  // An empty "data" falls through to Gemini, whose key travels in a header and never in the URL.
  openai_reply = R"({"data":[]})";
  auto gem = embed("why", settings(true, true));
  ASSERT_TRUE(gem);
  EXPECT_EQ(gem->second, kGeminiModel);
  EXPECT_EQ(gem->first, (std::vector<float>{0.25f, 0.75f}));
  const auto g = gemini_server.requests();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].target, "/v1beta/models/gemini-embedding-001:embedContent");
  EXPECT_EQ(g[0].target.find("key"), std::string::npos);
  EXPECT_EQ(g[0].headers.at("x-goog-api-key"), "g-key");
  EXPECT_EQ(g[0].body, R"({"model":"models/gemini-embedding-001","content":{"parts":[{"text":"why"}]}})");

  // Error objects everywhere: the local vector.
  openai_reply = R"({"error":{"message":"no"}})";
  gemini_reply = "not json";
  auto local = embed("why", settings(true, true));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->second, kLocalModel);
  EXPECT_EQ(local->first, embed_local("why").first);
}

TEST_F(EmbeddingsRemote, NoRequestWhenLocalOrKeyless) {
  auto s = settings(true, true);
  s.use_local_embeddings = true;
  EXPECT_EQ(embed("text", s)->second, kLocalModel);
  EXPECT_EQ(embed("text", settings(false, false))->second, kLocalModel);
  EXPECT_FALSE(embed("   ", settings(true, true)));
  EXPECT_TRUE(openai_server.requests().empty());
  EXPECT_TRUE(gemini_server.requests().empty());
}

}  // namespace
}  // namespace zelk::embeddings
