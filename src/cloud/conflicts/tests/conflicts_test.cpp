// The open conflicts of the cloud at the loopback stub: the request, the
// records' reading and every error text.

#include "cloud/conflicts/conflicts.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::conflicts;

// Members are destroyed in reverse order, so the stub goes before the mutex, status and body that
// its handler reaches through `this`. Keep those three declared above it. The mutex is needed
// because the handler reads the status and body that `answer` replaces between calls.
struct Cloud {
  std::mutex m;
  int status = 200;
  std::string body = "{}";
  zelk_test::StubHttpServer stub{[this](const zelk_test::StubRequest&) {
    std::lock_guard lock(m);
    return zelk_test::StubResponse{status, body, {}};
  }};
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  Cloud() {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    // The trailing slash is deliberate: the list test expects the target
    // `/api/v2/conflicts?resolved=false`, so joining address and path must not leave a double
    // slash.
    ctx.env["ZELK_CLOUD_URL"] = stub.origin() + "/";
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  }
  void answer(int s, std::string b) {
    std::lock_guard lock(m);
    status = s;
    body = std::move(b);
  }
};

TEST(Conflicts, ListOpenKeepsTheElementsThatRead) {
  Cloud c;
  // Seven elements go in and three come out. c2 is dropped for its missing `function_name`, c5 for
  // a numeric `created_at`, c6 for its repeated `id` key, and the last for being a string. c1
  // survives its unknown `extra` field, and c4 survives because a null `created_at` reads as
  // absent.
  c.answer(200, R"({"conflicts":[
    {"id":"c1","branch":"main","file_path":"a.rs","function_name":"f","resolved":false,"created_at":"2026-01-01T00:00:00Z","extra":1},
    {"id":"c2","branch":"main","file_path":"a.rs"},
    {"id":"c3","branch":"dev","file_path":"b.rs","function_name":"g"},
    {"id":"c4","branch":"dev","file_path":"b.rs","function_name":"h","created_at":null},
    {"id":"c5","branch":"dev","file_path":"b.rs","function_name":"k","created_at":7},
    {"id":"c6","id":"c6","branch":"dev","file_path":"b.rs","function_name":"k"},
    "not an object"]})");
  auto open = list_open(c.ctx);
  ASSERT_TRUE(open) << open.error().message;
  ASSERT_EQ(open->size(), 3u);
  EXPECT_EQ((*open)[0], (ConflictSummary{"c1", "main", "a.rs", "f", false, "2026-01-01T00:00:00Z"}));
  // c3 names neither `resolved` nor `created_at`, which pins their defaults: false and no value.
  EXPECT_EQ((*open)[1], (ConflictSummary{"c3", "dev", "b.rs", "g", false, std::nullopt}));
  EXPECT_EQ((*open)[2].id, "c4");
  EXPECT_FALSE((*open)[2].created_at);
  const auto reqs = c.stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v2/conflicts?resolved=false");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok");

  // Valid JSON without a usable `conflicts` array counts as no open conflicts, not as an error.
  // Only a body that fails to parse gives the `parse: ` error tested below.
  for (const char* body : {R"({"conflicts":[]})", "{}", R"({"conflicts":{}})", "[]"}) {
    c.answer(200, body);
    auto none = list_open(c.ctx);
    ASSERT_TRUE(none) << body;
    EXPECT_TRUE(none->empty()) << body;
  }
}

TEST(Conflicts, ErrorsAreWorded) {
  Cloud c;
  c.answer(401, "{}");
  auto denied = list_open(c.ctx);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "HTTP 401 Unauthorized");
  c.answer(200, "not json");
  auto garbled = list_open(c.ctx);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message.starts_with("parse: ")) << garbled.error().message;

  // No token: refused before any request.
  const auto before = c.stub.requests().size();
  // The address is still set here, so the missing token alone decides the error. The unchanged
  // request count shows that nothing was sent.
  c.ctx.env.erase("ZELK_CLOUD_TOKEN");
  auto no_token = list_open(c.ctx);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().message, "no cloud token");
  EXPECT_EQ(c.stub.requests().size(), before);
  // Now the reverse case: a token without an address has its own error text, which tells the user
  // to connect.
  c.ctx.env.erase("ZELK_CLOUD_URL");
  c.ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  auto no_cloud = list_open(c.ctx);
  ASSERT_FALSE(no_cloud);
  EXPECT_EQ(no_cloud.error().message, "not connected — run `zelk connect`");

  // Nobody listening.
  Client gone{"http://127.0.0.1:9", "tok", std::chrono::milliseconds(2000)};
  auto unreachable = list_open(gone);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("network: ")) << unreachable.error().message;
}

// The slash in the id must arrive as `%2F`, otherwise `a/b` would be read as two path segments. A
// null `local_hash` and a field left out altogether both read as no value.
TEST(Conflicts, DetailOfOneConflict) {
  Cloud c;
  c.answer(200, R"({"id":"a/b","branch":"main","file_path":"a.rs","function_name":"f","local_body":"fn f() {}",)"
                R"("remote_body":"fn f() { 1 }","local_hash":null})");
  auto cl = client(c.ctx);
  ASSERT_TRUE(cl) << cl.error().message;
  auto d = fetch_detail(*cl, "a/b");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(*d, (ConflictDetail{"a/b", "main", "a.rs", "f", "fn f() {}", "fn f() { 1 }", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.stub.requests().back().target, "/api/v2/conflicts/a%2Fb");
  // Unlike the list, which skips an element it can't read, a single detail fails as a whole and
  // names the field that is missing.
  c.answer(200, R"({"id":"x","branch":"main","file_path":"a.rs","function_name":"f","local_body":"b"})");
  auto missing = fetch_detail(*cl, "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `remote_body`"), std::string::npos) << missing.error().message;
}

}  // namespace
