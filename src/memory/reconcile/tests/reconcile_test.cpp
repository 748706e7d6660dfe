// Reconciled writes with the model answering from a loopback stub, edits and supersession links.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/reconcile/reconcile.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::memory {
namespace {

using reconcile::Op;

// Answers for both providers from one loopback server, telling them apart by the request target.
// The handler keeps a pointer to this object, so it must not be copied or moved.
struct ModelStub {
  std::string reply_text;
  int status = 200;
  std::string raw;  // a whole body instead of a reply envelope
  // Declared last so that the fields its handler reads are built before the server and destroyed
  // after it.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    if (!raw.empty()) return zelk_test::StubResponse{status, raw, {}};
    Json body = r.target.find("generateContent") != std::string::npos
                    ? Json{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", reply_text}}})}}}}})}}
                    : Json{{"content", Json::array({Json{{"type", "text"}, {"text", reply_text}}})}};
    return zelk_test::StubResponse{status, body.dump(), {{"Content-Type", "application/json"}}};
  }};
  ModelSettings settings(std::string provider) const {
    ModelSettings s;
    s.provider = std::move(provider);
    s.anthropic_key = "ant-secret";
    s.gemini_key = "gem-secret";
    s.anthropic_base = server.origin();
    s.gemini_base = server.origin();
    return s;
  }
};

// Checks the exact requests sent to each provider, then how bad replies and an absent key are
// reported.
TEST(MemoryModelCall, AnthropicAndGeminiRequestsAndReplies) {
  ModelStub stub;
  stub.reply_text = "hello";
  auto a = call_ai("the prompt", stub.settings("anthropic"));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, "hello");
  auto g = call_ai("the prompt", stub.settings("openai"));  // any other provider asks Gemini
  ASSERT_TRUE(g) << g.error().message;
  // Taken before the error cases below send more requests, which is why exactly two are expected.
  const auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].headers.at("x-api-key"), "ant-secret");
  EXPECT_EQ(reqs[0].headers.at("anthropic-version"), "2023-06-01");
  // Compared as text, so the order of the keys and the spacing matter as well as the values.
  EXPECT_EQ(reqs[0].body, R"({"model":"claude-haiku-4-5-20251001","max_tokens":1024,"messages":[{"role":"user","content":"the prompt"}]})");
  // The Gemini key travels in a header, never in the address.
  EXPECT_EQ(reqs[1].target, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(reqs[1].headers.at("x-goog-api-key"), "gem-secret");
  EXPECT_EQ(reqs[1].body, R"({"contents":[{"parts":[{"text":"the prompt"}]}],"generationConfig":{"temperature":0.1,"maxOutputTokens":1024}})");

  struct Case {
    const char* name;
    std::string raw;
    std::string provider;
    std::string error;
  };
  const Case cases[] = {
      {"error reply", R"({"type":"error","error":{"message":"invalid x-api-key"}})", "anthropic", "Empty Anthropic response"},
      {"not json", "<html>", "gemini", "Gemini parse error: "},
  };
  for (const auto& c : cases) {
    stub.raw = c.raw;
    // The status alone does not decide the message: with the same 401, a JSON body without content
    // reports an empty response and a body that is not JSON reports a parse error.
    stub.status = 401;
    auto r = call_ai("p", stub.settings(c.provider));
    ASSERT_FALSE(r) << c.name;
    // rfind with position 0 tests for a prefix, since the parser's own wording may follow it.
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << c.name << ": " << r.error().message;
  }
  auto keyless = stub.settings("gemini");
  keyless.gemini_key.reset();
  // The stub would still answer "<html>" here, so getting this message rather than a parse error
  // shows that the key is checked before any reply is read.
  EXPECT_EQ(call_ai("p", keyless).error().message,
            "No Gemini API key found. Configure via `zelk config` or install Gemini CLI.");
}

// A temporary git repository plus write services whose model call goes through the real client to
// the stub. The model callback captures this, so the fixture has to stay where it was built.
struct Fixture {
  zelk_test::TempDir dir;
  ModelStub stub;
  std::vector<std::string> prompts;
  reconcile::WriteServices services;
  Fixture() {
    zelk_test::git_init(dir.path());
    const auto settings = stub.settings("anthropic");
    services.model = [this, settings](std::string_view prompt) {
      // Recorded before the call, so a prompt is counted even when the model then fails.
      prompts.emplace_back(prompt);
      return call_ai(prompt, settings);
    };
    // No vector and no signing key, so these tests rank without an embedding and need no key set
    // up.
    services.embed = [](std::string_view) -> std::optional<std::vector<float>> { return std::nullopt; };
    services.key = [] { return std::optional<zelk_attestation::SigningKey>(); };
  }
  repo::Context context() const { return repo::Context::at(dir.path()); }
  // Writes with no tags, no anchor and a fixed time of 100, leaving the section and the content as
  // the only variables.
  reconcile::ReconcileOutcome write(ProjectMemory& m, std::string section, std::string content) {
    return reconcile::reconcile_write(context(), m, section, content, {}, "t", std::nullopt, 100, services);
  }
};

TEST(MemoryReconcile, DuplicatesAndSectionNames) {
  Fixture f;
  ProjectMemory m;
  auto first = f.write(m, "gotcha", "Deploy  with MAKE release");
  EXPECT_EQ(first.op, Op::added);
  EXPECT_EQ(first.reason, "no similar live entries");
  ASSERT_EQ(m.gotchas.size(), 1u);
  // Differs in spacing, case and section alias, yet must find the first entry: both aliases share
  // one list and both texts normalize to the same words.
  auto dup = f.write(m, "gotchas", "deploy with make\trelease");
  EXPECT_EQ(dup.op, Op::noop);
  EXPECT_EQ(dup.id, first.id);
  EXPECT_EQ(dup.reason, "exact duplicate (normalized content hash match)");
  for (const char* s : {"Gotcha", "decision", ""}) {
    ProjectMemory other;
    f.write(other, s, "fact");
    EXPECT_EQ(other.context.size(), 1u) << s;
  }
  // The model was never needed: each write met either an empty section or an exact duplicate.
  EXPECT_TRUE(f.prompts.empty());
  EXPECT_DOUBLE_EQ(reconcile::jaccard_similarity("deploy with make release", "deploy with make"), 0.75);
  // One shared word, "release", among 4 + 5 - 1 = 8 distinct ones.
  EXPECT_DOUBLE_EQ(reconcile::jaccard_similarity("deploy with make release", "release notes go in changes"), 1.0 / 8);
}

TEST(MemoryReconcile, ModelRepliesDecideTheWrite) {
  struct Case {
    const char* name;
    std::string reply;  // "%T" stands for the first candidate's id
    Op op;
    std::string reason;
  };
  const Case cases[] = {
      {"fenced lower-case update", "```json\n{\"op\":\"update\",\"target_id\":\"%T\",\"reason\":\"newer\"}\n```", Op::updated, "newer"},
      {"delete", R"({"op":"DELETE","target_id":"%T","reason":"wrong now"})", Op::deleted, "wrong now"},
      {"noop without target", R"({"op":"NOOP","reason":"covered"})", Op::noop, "covered"},
      {"update of a stranger", R"({"op":"UPDATE","target_id":"mem-ffffffff","reason":"x"})", Op::added,
       "unparseable reconcile reply — defaulted to add"},
      {"text after the object", R"({"op":"ADD","reason":"x"} thanks)", Op::added,
       "unparseable reconcile reply — defaulted to add"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ProjectMemory m;
    // Later steps resemble earlier ones, so the model may be asked during this setup. No reply is
    // set yet, and a failed call and an unreadable reply both end in an add, which gives the five
    // entries.
    for (int i = 0; i < 5; ++i) f.write(m, "context", "deploy with make release step" + std::to_string(i));
    ASSERT_EQ(m.context.size(), 5u);
    // The update and delete cases rely on this entry being among the candidates offered; otherwise
    // its id would be a stranger's and the write would become an add.
    const std::string target = m.context.front().id;
    std::string reply = c.reply;
    if (auto at = reply.find("%T"); at != std::string::npos) reply.replace(at, 2, target);
    f.stub.reply_text = reply;
    // Drops the prompts of the setup, so the count below covers the deciding write alone.
    f.prompts.clear();
    const std::size_t before = m.context.size();
    auto o = f.write(m, "context", "deploy with make release");
    EXPECT_EQ(o.op, c.op) << c.name;
    EXPECT_EQ(o.reason, c.reason) << c.name;
    ASSERT_EQ(f.prompts.size(), 1u) << c.name;
    // At most three candidates are shown.
    std::size_t shown = 0;
    // Counts the candidate lines by the prefix that reconcile_write puts before each one.
    for (std::size_t at = 0; (at = f.prompts[0].find("  - id=", at)) != std::string::npos; ++at) ++shown;
    EXPECT_LE(shown, 3u) << c.name;
    EXPECT_NE(f.prompts[0].find("A new fact is being written to the 'context' section.\nNEW FACT: \"deploy with make release\""),
              std::string::npos);
    if (c.op == Op::updated) {
      EXPECT_EQ(o.superseded, target);
      // The replacement is appended at the end, while the old entry keeps its place at the front
      // with an end time.
      EXPECT_EQ(m.context.back().supersedes, target);
      EXPECT_TRUE(m.context.front().valid_to.has_value());
    }
    if (c.op == Op::deleted) {
      EXPECT_EQ(o.id, target);
      EXPECT_EQ(m.context.size(), before);
      EXPECT_TRUE(m.context.front().valid_to.has_value());
    }
    if (c.op == Op::noop) {
      EXPECT_FALSE(o.changed);
      EXPECT_EQ(m.context.size(), before);
    }
  }
}

// The first write has nothing to compare with and skips the model. The second resembles it, so the
// model is asked, its body fails to parse, and the error ends up in the reason of the add.
TEST(MemoryReconcile, AModelThatFailsStillAddsTheFact) {
  Fixture f;
  f.stub.raw = "not json";
  ProjectMemory m;
  f.write(m, "context", "deploy with make release");
  auto o = f.write(m, "context", "deploy with make release now");
  EXPECT_EQ(o.op, Op::added);
  EXPECT_EQ(o.reason.rfind("no reconcile model available (Anthropic parse error: ", 0), 0u) << o.reason;
  EXPECT_EQ(m.context.size(), 2u);
}

TEST(MemoryReconcile, EditsSupersedeAndChainsStopAtLoops) {
  Fixture f;
  ProjectMemory m;
  auto a = f.write(m, "convention", "first wording");
  auto b = reconcile::apply_edit(f.context(), m, a.id, "second wording", std::nullopt, "t", 101, f.services);
  ASSERT_TRUE(b);
  auto c = reconcile::apply_edit(f.context(), m, b->id, "third wording", std::vector<std::string>{}, "t", 102, f.services);
  ASSERT_TRUE(c);
  // The first version was closed by the edit above, and closed entries cannot be edited again.
  EXPECT_EQ(reconcile::apply_edit(f.context(), m, a.id, "again", std::nullopt, "t", 103, f.services).error().message,
            "no live memory entry with id '" + a.id + "'");
  const std::vector<std::string> chain{a.id, b->id, c->id};
  for (const auto& id : chain) EXPECT_EQ(reconcile::supersession_chain(m, id), chain) << id;
  m.conventions.front().supersedes = c->id;  // a loop back to a later version
  // From b the backward walk finds a, then c, and stops because c supersedes b, which was already
  // seen. The forward walk stops at once, leaving three ids.
  EXPECT_EQ(reconcile::supersession_chain(m, b->id).size(), 3u);
  EXPECT_TRUE(reconcile::close_entry(m, c->id, "2026-01-01T00:00:00+00:00"));
  // The second close finds no live entry with this id, so it reports false.
  EXPECT_FALSE(reconcile::close_entry(m, c->id, "2026-01-02T00:00:00+00:00"));
  EXPECT_EQ(cut_text(std::string(1000, 'a')).size(), 1000u);
  EXPECT_EQ(cut_text(std::string(1001, 'a')), std::string(1000, 'a') + "...");
  // The last letter takes two bytes in UTF-8, making 1001 in all. A cut at byte 1000 would split
  // it, so the whole letter goes and 999 bytes remain before the dots.
  EXPECT_EQ(cut_text(std::string(999, 'a') + "é"), std::string(999, 'a') + "...");
}

}  // namespace
}  // namespace zelk::memory
