#include <gtest/gtest.h>

#include "live/transport/transport.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace transport = zelk::transport;

constexpr const char* kEvent =
    R"({"id":"e1","actor":"ana","is_agent":false,"kind":"editing","repo":"local","branch":"main","ts":5})";

struct Fixture {
  zelk_test::TempDir dir{"zelk-transport"};
  zelk::repo::Context context;
  std::string reply;
  int status = 200;
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = status;
    r.body = reply;
    return r;
  }};
  Fixture() {
    context.cwd = dir.path();
    context.home = dir.path();
    zelk_test::write_file(dir / ".zelk" / "credentials.json",
                          zelk::json::dump(zelk::Json{{"cloud_url", server.origin()}, {"cloud_api_token", "tok"}}));
  }
};

TEST(LiveTransport, PullReadsEventsUnderTheirKeyAndKeepsTheCursorWhenTheReplyHasNone) {
  Fixture f;
  transport::CloudTransport t(f.context);
  f.reply = R"({"cursor":42,"events":[]})";
  auto empty = t.pull_awareness(7);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->events.empty());
  EXPECT_EQ(empty->cursor, 42);
  EXPECT_EQ(f.server.requests().back().target, "/api/v2/awareness/pull?repo=local&since=7");

  f.reply = std::string(R"({"events":[{"event":)") + kEvent + R"(},{"other":1},{"event":{"id":"broken"}}]})";
  auto one = t.pull_awareness(7);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->events.size(), 1u);
  EXPECT_EQ(one->events[0].actor, "ana");
  EXPECT_EQ(one->cursor, 7);

  for (const std::string odd : {R"({"cursor":1.5})", R"({"cursor":"9"})", R"({"cursor":9223372036854775808})"}) {
    f.reply = odd;
    EXPECT_EQ(t.pull_awareness(7)->cursor, 7) << odd;
  }
  f.status = 401;
  EXPECT_EQ(t.pull_awareness(7).error().message, "HTTP 401 Unauthorized");
  f.status = 200;
  f.reply = "<html>";
  EXPECT_TRUE(t.pull_awareness(7).error().message.starts_with("parse: "));
}

TEST(LiveTransport, PushSendsRepoThenEventsAndTakesANoContentReply) {
  Fixture f;
  f.status = 204;
  transport::CloudTransport t(f.context);
  auto event = zelk::radar::read_event(zelk::json::parse(kEvent).value());
  ASSERT_TRUE(event);
  ASSERT_TRUE(t.push_awareness({*event}));
  auto req = f.server.requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v2/awareness/push");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(req.body, std::string(R"({"repo":"local","events":[)") + kEvent + "]}");
  ASSERT_TRUE(t.push_awareness({}));
  EXPECT_EQ(f.server.requests().back().body, R"({"repo":"local","events":[]})");
}

TEST(LiveTransport, AnAddressFromTheEnvironmentAloneSendsNothing) {
  Fixture f;
  f.context.env["ZELK_CLOUD_URL"] = f.server.origin();
  transport::CloudTransport t(f.context);
  EXPECT_EQ(t.pull_awareness(0).error().message, "no cloud token");
  EXPECT_EQ(t.push_awareness({}).error().message, "no cloud token");
  EXPECT_EQ(t.pull_crdt("main", 0).error().message, "no cloud token");
  EXPECT_EQ(t.push_crdt("main", {}).error().message, "no cloud token");
  EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
