#include <gtest/gtest.h>

#include <future>

#include "zelk/http.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

using zelk::http::Request;

TEST(Http, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    return zelk_test::StubResponse{r.target == "/missing" ? 404 : 200, "{\"echo\":\"" + r.body + "\"}", {}};
  });
  Request req;
  req.method = "POST";
  req.url = stub.origin() + "/api/v2/ask";
  req.headers = {{"Authorization", "Bearer s3cret", true}, {"Content-Type", "application/json", false}};
  req.body = "hi";
  auto res = zelk::http::send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"echo\":\"hi\"}");
  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer s3cret");
  req.url = stub.origin() + "/missing";
  req.method = "GET";
  req.body.reset();
  EXPECT_EQ(zelk::http::send(req)->status, 404);
}

TEST(Http, RedirectsAreNotFollowed) {
  zelk_test::StubHttpServer other([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "x", {}}; });
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{302, "", {{"Location", other.origin() + "/steal"}}};
  });
  Request req;
  req.url = stub.origin() + "/";
  req.headers = {{"Authorization", "Bearer s3cret", true}};
  auto res = zelk::http::send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_TRUE(other.requests().empty());
}

TEST(Http, FailuresNameNoHeaderAndTimeOutsHold) {
  // A server that never answers within the time-out.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  zelk_test::StubHttpServer slow([gate](const zelk_test::StubRequest&) {
    gate.wait();
    return zelk_test::StubResponse{200, "late", {}};
  });
  Request req;
  req.url = slow.origin() + "/";
  req.headers = {{"Authorization", "Bearer s3cret", true}};
  req.timeout = std::chrono::milliseconds(200);
  auto res = zelk::http::send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().reason, "timeout");
  EXPECT_EQ(res.error().message.find("s3cret"), std::string::npos);
  // Cancelled while waiting.
  std::atomic<bool> cancel{true};
  req.timeout = std::chrono::seconds(20);
  req.cancel = &cancel;
  auto cancelled = zelk::http::send(req);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().reason, "cancelled");
  release.set_value();
  // Other schemes are refused.
  Request file;
  file.url = "file:///etc/passwd";
  EXPECT_FALSE(zelk::http::send(file));
}

TEST(Http, PercentEncodingAndStatusText) {
  EXPECT_EQ(zelk::http::percent_encode_unreserved("a b/ü~._-"), "a%20b%2F%C3%BC~._-");
  EXPECT_EQ(zelk::http::status_text(404), "404 Not Found");
  EXPECT_EQ(zelk::http::status_text(299), "299");
}

}  // namespace
