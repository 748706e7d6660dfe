/*
 * Runs the team knowledge calls against a stub server and checks both the requests they send and
 * how replies are read. One context and one server serve the whole test, and the server's status
 * and body are swapped between steps to move from success to refusal to an unreadable reply. The
 * token is removed last, because the earlier steps need it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "live/live_cmd/live_cmd.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_cmd;

TEST(TeamKnowledge, RequestsAndRefusedReplies) {
  std::mutex m;
  int status = 200;
  std::string body = R"({"id":"k1","results":[{"id":"k1","question":"Why?","answer":"Because\u001b[2J","category":"bug","username":"ann","upvotes":3}]})";
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    // The handler reads `status` and `body` under the same lock that the later steps take to
    // change them.
    std::lock_guard lock(m);
    return zelk_test::StubResponse{status, body, {}};
  });
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  ctx.home = dir.path();
  ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  std::ostringstream out, err;
  const lc::Io io{out, err, false};

  ASSERT_TRUE(lc::query_team_knowledge(ctx, std::nullopt, std::nullopt, 10));
  EXPECT_EQ(stub.requests().back().target, "/api/v1/live/knowledge?repo=local&limit=10");
  ASSERT_TRUE(lc::knowledge_query(ctx, std::string("a b&c"), std::string(""), 5, false, io));
  // An absent filter is left out of the query, but an empty one is still sent as `category=`. The
  // `&` must become `%26`, or it would start a new parameter.
  EXPECT_EQ(stub.requests().back().target, "/api/v1/live/knowledge?repo=local&limit=5&search=a%20b%26c&category=");
  // The three bytes are U+FFFD, put in place of the escape character, so the rest of the sequence
  // prints as plain text.
  EXPECT_EQ(out.str(), "  [bug] Why?\n    Because\xef\xbf\xbd[2J\n    — ann · 3 upvotes · k1\n");

  ASSERT_TRUE(lc::store_team_knowledge(ctx, "q", "a", std::nullopt, {}, "human"));
  // With no category given, "general" is sent.
  EXPECT_EQ(stub.requests().back().body,
            R"({"repo_full_name":"local","category":"general","question":"q","answer":"a","source":"human","tags":[]})");
  ASSERT_TRUE(lc::upvote_team_knowledge(ctx, "k1/../x"));
  const auto up = stub.requests().back();
  EXPECT_EQ(up.method, "POST");
  // The slashes and dots of the id are dropped, so "k1/../x" becomes "k1x" and cannot change the
  // request path.
  EXPECT_EQ(up.target, "/api/v1/live/knowledge/k1x/upvote");
  EXPECT_EQ(up.body, "");
  EXPECT_FALSE(up.headers.contains("content-type"));

  // A refusal with a JSON body is a refusal, not a counted upvote.
  {
    std::lock_guard lock(m);
    status = 401;
    body = R"({"error":"unauthorized"})";
  }
  auto refused = lc::upvote_team_knowledge(ctx, "k1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud returned 401 Unauthorized");
  {
    std::lock_guard lock(m);
    status = 200;
    body = "<html>";
  }
  EXPECT_TRUE(lc::query_team_knowledge(ctx, std::nullopt, std::nullopt, 1).error().message.starts_with("Invalid JSON response: "));
  ctx.env.erase("ZELK_CLOUD_TOKEN");
  // Counted before the calls without a token, so the final comparison shows that they failed
  // without sending a request.
  const std::size_t sent = stub.requests().size();
  EXPECT_EQ(lc::store_team_knowledge(ctx, "q", "a", std::nullopt, {}, "human").error().message, "No cloud token configured");
  EXPECT_EQ(lc::upvote_team_knowledge(ctx, "k").error().message, "No cloud token configured");
  EXPECT_EQ(stub.requests().size(), sent);
}

}  // namespace
