// Session summaries: the excerpt a model is sent, the reading of its reply,
// the request itself and the summary kept or built from the record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/session_store/session_store.hpp"
#include "session/session_summary/session_summary.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
namespace session = zelk::session;
namespace ss = zelk::session_summary;

const ss::Redact kSame = [](std::string_view t) { return std::string(t); };

session::TranscriptEntry entry(std::string content, std::string role = "user") {
  return {std::move(role), std::move(content), 1, "s-1"};
}

TEST(SessionSummaryExcerpt, FiftyEntriesEachCutAtThreeHundredBytes) {
  std::vector<session::TranscriptEntry> entries;
  for (int i = 0; i < 60; ++i) entries.push_back(entry("e" + std::to_string(i)));
  const std::string many = ss::transcript_excerpt(entries, kSame);
  EXPECT_NE(many.find("[user] e49\n"), std::string::npos);
  EXPECT_EQ(many.find("e50"), std::string::npos);

  const std::string accent = std::string(299, 'a') + "é";  // the two bytes of é straddle byte 300
  const std::pair<std::string, std::string> cases[] = {
      {std::string(300, 'x'), std::string(300, 'x')},
      {std::string(301, 'x'), std::string(300, 'x') + "..."},
      {accent, std::string(299, 'a') + "..."},
  };
  for (const auto& [content, sent] : cases)
    EXPECT_EQ(ss::transcript_excerpt({entry(content, "assistant")}, kSame), "[assistant] " + sent + "\n");
}

TEST(SessionSummaryExcerpt, RedactedBeforeTheCut) {
  // A credential across the cut: redacting after it would miss the part kept.
  const std::string secret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string content = std::string(280, 'a') + " " + secret;
  std::string seen;
  const std::string out = ss::transcript_excerpt({entry(content)}, [&](std::string_view t) {
    seen = std::string(t);
    std::string s(t);
    s.replace(s.find(secret), secret.size(), "[REDACTED:token]");
    return s;
  });
  EXPECT_EQ(seen, content);
  EXPECT_EQ(out.find("ghp_"), std::string::npos) << out;
  EXPECT_NE(out.find("[REDACTED:"), std::string::npos) << out;
}

TEST(SessionSummaryReply, FencesAndShapes) {
  auto body = [](const std::string& text) {
    return zelk::json::dump(
        Json{{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", text}}})}}}}})}});
  };
  const std::string summary = R"({"intent":"i","outcome":"o","files_changed":["f"],"learnings":[],"open_items":["x"]})";
  for (const std::string& text : {summary, "```json\n" + summary + "\n```", "  ```\n" + summary + "```  "}) {
    auto s = ss::parse_reply(body(text));
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->intent, "i");
    EXPECT_EQ(s->open_items, std::vector<std::string>{"x"});
  }
  for (const std::string& reply : {body(""), body("not json"), std::string(R"({"candidates":[]})"), std::string("{}"),
                                   std::string("nope"), body(R"({"intent":"i"})")})
    EXPECT_FALSE(ss::parse_reply(reply)) << reply;
}

struct Store {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  Store() {
    ctx.cwd = repo.root();
    ctx.home = repo.home();
  }
  session::SessionDerudur store() const { return session::SessionDerudur(ctx, 1); }
  void transcript(const std::string& id, const std::vector<session::TranscriptEntry>& entries) const {
    store().ensure_dirs();
    std::string text;
    for (const auto& e : entries) text += session::transcript_line(e) + "\n";
    zelk_test::write_text(store().transcript_path(id), text);
  }
  void record(const std::string& id) const {
    session::AgentSession s;
    s.session_id = id;
    s.agent_id = "claude";
    s.phase = session::SessionPhase::Ended;
    ASSERT_TRUE(store().save_session(s));
  }
};

TEST(SessionSummaryAsk, TheRequestCarriesTheKeyInAHeader) {
  Store st;
  st.record("s-1");
  st.transcript("s-1", {entry("hello")});
  std::string reply = R"({"intent":"i","outcome":"o","files_changed":[]})";
  zelk_test::StubHttpServer model([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{
        200, zelk::json::dump(Json{{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", reply}}})}}}}})}}), {}};
  });
  ss::ModelSettings settings;
  settings.key = "the-key";
  settings.base = model.origin();
  auto s = ss::summarize_session(st.store(), "s-1", settings, kSame);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->outcome, "o");
  const auto reqs = model.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(reqs[0].headers.at("x-goog-api-key"), "the-key");
  auto sent = zelk::json::parse(reqs[0].body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(zelk::json::dump((*sent)["generationConfig"]), R"({"temperature":0.1,"maxOutputTokens":500})");
  EXPECT_EQ((*sent)["contents"][0]["parts"][0]["text"], ss::prompt_of("[user] hello\n"));
  EXPECT_TRUE(ss::prompt_of("X").starts_with("Summarize this AI coding session in JSON format. Return ONLY valid JSON:\n{"));
  EXPECT_TRUE(ss::prompt_of("X").ends_with("\n\nSession transcript:\nX"));
  ASSERT_TRUE(st.store().list_sessions()[0].summary);
}

TEST(SessionSummaryAsk, WithoutAKeyTheRecordSpeaks) {
  Store st;
  st.record("s-1");
  st.transcript("s-1", {entry("hello")});
  st.transcript("s-orphan", {entry("hello")});
  const ss::ModelSettings none;
  auto s = ss::summarize_session(st.store(), "s-1", none, kSame);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->intent, "Unknown");
  EXPECT_EQ(s->outcome, "0 files modified, 0 checkpoints");
  EXPECT_FALSE(st.store().list_sessions()[0].summary);
  EXPECT_FALSE(ss::summarize_session(st.store(), "s-orphan", none, kSame)) << "a transcript without a record";
  EXPECT_FALSE(ss::summarize_session(st.store(), "s-none", none, kSame));
  // The key comes from the global configuration.
  zelk_test::write_text(st.repo.home() / ".zelk/credentials.json", R"({"gemini_api_key": "cfg-key"})");
  EXPECT_EQ(ss::settings_from(st.ctx).key, "cfg-key");
}

}  // namespace
