/*
 * Checks the request helpers from three sides: decoding of hand-made responses, text building for
 * queries and output, and real requests against a local stub server. Many expectations are whole
 * strings, so wording, spacing and key order are pinned with them. The helpers with_env and
 * decoded reduce inputs and outcomes to a form that fits in tables. Credentials are resolved
 * without a server, from an environment and a configuration built in the test.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_request/cloud_request.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

namespace cr = zelk::cloud_request;
using zelk::Json;

zelk::repo::Context with_env(std::initializer_list<std::pair<const char*, const char*>> vars) {
  zelk::repo::Context ctx;
  for (auto [k, v] : vars) ctx.env[k] = v;
  return ctx;
}

// Folds both outcomes into one string, "ok " and compact JSON for a value or the bare error
// message, so a table row needs a single expectation.
std::string decoded(long status, const std::string& body) {
  zelk::http::Response reply;
  reply.status = status;
  reply.body = body;
  auto r = cr::recall_decode(reply);
  return r ? "ok " + zelk::json::dump(*r) : r.error().message;
}

TEST(CloudRequest, DecodeTurnsEveryReplyIntoAValueOrOneLine) {
  const std::string a250(250, 'a');
  // Exactly at the limit of 200, so it must come back whole, while a250 is cut to 199 and "…".
  const std::string b200(200, 'b');
  const std::string e199(199, 'e');
  // "é" takes two bytes in UTF-8, so these 250 characters are 500 bytes. The expected 199 of them
  // plus "…" shows that the limit counts characters and that none is cut in half.
  const std::string u250 = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "é";
    return s;
  }();
  std::string u199;
  for (int i = 0; i < 199; ++i) u199 += "é";
  // Longer than the limit: a string taken from "error" is given in full, and only a quoted body is
  // shortened.
  const std::string long_error(300, 'x');
  struct Case {
    long status;
    std::string body, want;
  };
  const std::vector<Case> cases = {
      {204, "", "ok {}"},
      {200, " \n\t ", "ok {}"},
      {200, R"({"b":1,"a":[true]})", R"(ok {"b":1,"a":[true]})"},
      {201, "[1]", "ok [1]"},
      {404, R"({"error":"not found"})", "HTTP 404 Not Found: not found"},
      {400, R"({"error":"  ","message":" bad input "})", "HTTP 400 Bad Request: bad input"},
      {400, R"({"error":7,"message":null,"detail":"why"})", "HTTP 400 Bad Request: why"},
      {409, R"({"error":7})", R"(HTTP 409 Conflict: {"error":7})"},
      {422, "[\"error\"]", "HTTP 422 Unprocessable Entity: [\"error\"]"},
      {500, "{\"error\":\"" + long_error + "\"}", "HTTP 500 Internal Server Error: " + long_error},
      {502, "<html><body>bad gateway</body></html>", "HTTP 502 Bad Gateway"},
      {503, "   ", "HTTP 503 Service Unavailable"},
      {403, "  no entry  ", "HTTP 403 Forbidden: no entry"},
      {403, a250, "HTTP 403 Forbidden: " + std::string(199, 'a') + "…"},
      {403, b200, "HTTP 403 Forbidden: " + b200},
      {403, u250, "HTTP 403 Forbidden: " + u199 + "…"},
      {599, "", "HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.status, c.body), c.want) << c.status << " " << c.body.substr(0, 30);

  // A success that is not JSON names the parser's reason and at most 200 characters of the body.
  std::string msg = decoded(200, "  " + e199 + "zz  ");
  // The trimmed body is 199 + 2 = 201 characters, one over the limit, so both z's give way to "…".
  // The parser's reason between prefix and suffix is left open.
  EXPECT_TRUE(msg.starts_with("HTTP 200 OK: reply was not JSON: ")) << msg;
  EXPECT_TRUE(msg.ends_with(" — body: " + e199 + "…")) << msg;
  msg = decoded(200, "nope");
  EXPECT_TRUE(msg.ends_with(" — body: nope")) << msg;
}

TEST(CloudRequest, QueryParametersAppendOnlyPresentValues) {
  std::string url = "/api/v2/memory";
  char sep = '?';
  cr::recall_push_i64(url, sep, "page", 2);
  // Neither the blank text nor the absent values may append anything or disturb `sep`, which is
  // already '&' after "page".
  cr::recall_push_str(url, sep, "q", std::string(" \t"));
  cr::recall_push_str(url, sep, "none", std::nullopt);
  cr::recall_push_i64(url, sep, "skip", std::nullopt);
  cr::recall_push_i64(url, sep, "limit", 10);
  EXPECT_EQ(url, "/api/v2/memory?page=2&limit=10");
  url = "/x";
  sep = '?';
  cr::recall_push_str(url, sep, "q", std::string("a b/c"));
  cr::recall_push_i64(url, sep, "since", -5);
  cr::recall_push_str(url, sep, "t", std::string(" é&~ "));
  EXPECT_EQ(url, "/x?q=a%20b%2Fc&since=-5&t=%20%C3%A9%26~%20");
}

TEST(CloudRequest, CredentialsFollowTheEnvironmentOverTheStoredValues) {
  zelk::config::ZelkConfig stored;
  // The trailing slash here and the whitespace around the token below are expected to be gone from
  // the result.
  stored.cloud_url = "https://stored.test/";
  stored.cloud_api_token = " stored-token\n";
  struct Case {
    const char* name;
    zelk::repo::Context ctx;
    std::string want;  // "base token" or the error
  };
  const std::vector<Case> cases = {
      {"stored values", with_env({}), "https://stored.test stored-token"},
      {"env token to the stored address", with_env({{"ZELK_CLOUD_TOKEN", "env"}}), "https://stored.test env"},
      {"env address never gets the stored token", with_env({{"ZELK_CLOUD_URL", "http://env.test//"}}),
       std::string(cr::kNoToken)},
      {"both from the env", with_env({{"ZELK_CLOUD_URL", "http://env.test/"}, {"ZELK_CLOUD_TOKEN", " t "}}),
       "http://env.test t"},
  };
  for (const Case& c : cases) {
    auto r = cr::recall_cloud_creds(c.ctx, stored);
    EXPECT_EQ(r ? r->base + " " + r->token : r.error().message, c.want) << c.name;
  }
  zelk::config::ZelkConfig empty;
  auto none = cr::recall_cloud_creds(with_env({{"ZELK_CLOUD_TOKEN", "t"}}), empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->base, zelk::cloud_endpoint::kPublicApiOrigin);
  auto missing = cr::recall_cloud_creds(with_env({}), empty);
  ASSERT_FALSE(missing);
  // The length of kNoToken, so a wording of another length fails here even though the other cases
  // compare with the constant.
  EXPECT_EQ(missing.error().message.size(), 74u);
}

TEST(CloudRequest, EachHelperSendsOneAuthenticatedRequest) {
  // Echoes the method so that a result can be traced to its request; "/empty" answers without a
  // body to reach the blank-reply rule.
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    if (r.target.starts_with("/empty")) return zelk_test::StubResponse{204, "", {}};
    return zelk_test::StubResponse{200, R"({"seen":")" + r.method + "\"}", {}};
  });
  const cr::CloudCreds creds{stub.origin(), "sekret"};
  const auto client = zelk::cloud_endpoint::CloudClient{};
  const Json body = {{"z", 1}, {"a", "b"}};
  const std::string url = creds.base + "/api/v2/memory?page=2&q=a%20b";

  auto get = cr::recall_get(client, url, creds.token);
  auto post = cr::recall_post(client, url, creds.token, body);
  auto patch = cr::recall_patch(client, url, creds.token, body);
  auto del = cr::recall_delete(client, creds.base + "/empty", creds.token);
  ASSERT_TRUE(get && post && patch && del);
  EXPECT_EQ(get->at("seen"), "GET");
  EXPECT_EQ(patch->at("seen"), "PATCH");
  EXPECT_EQ(*del, Json::object());

  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* methods[] = {"GET", "POST", "PATCH", "DELETE"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, methods[i]);
    EXPECT_EQ(seen[i].headers["authorization"], "Bearer sekret");
    EXPECT_EQ(seen[i].headers.count("x-zelk-org"), 0u);
    // Positions 1 and 2 are POST and PATCH, in the order of the calls above.
    bool has_body = i == 1 || i == 2;
    EXPECT_EQ(seen[i].headers.count("content-type"), has_body ? 1u : 0u) << methods[i];
    // "z" before "a" shows that keys are sent in insertion order.
    EXPECT_EQ(seen[i].body, has_body ? R"({"z":1,"a":"b"})" : "") << methods[i];
  }
  EXPECT_EQ(seen[0].target, "/api/v2/memory?page=2&q=a%20b");
  EXPECT_EQ(seen[1].headers["content-type"], "application/json");

  // No response at all: the client's own description, and never the token.
  std::string closed = stub.origin();
  {
    // The inner scope ends the server, leaving an address where nothing is expected to answer.
    zelk_test::StubHttpServer gone([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{}; });
    closed = gone.origin();
  }
  auto refused = cr::recall_get(client, closed + "/x", creds.token);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("request failed: ")) << refused.error().message;
  EXPECT_EQ(refused.error().message.find("sekret"), std::string::npos);
}

TEST(CloudRequest, ReplyTextIsPrettyInReceivedOrder) {
  auto v = zelk::json::parse(R"({"b":[1,{"c":null}],"a":{}})");
  ASSERT_TRUE(v);
  // The keys stay in received order, "b" before "a", and an empty object takes no line break
  // inside.
  EXPECT_EQ(cr::reply_json_text(*v), "{\n  \"b\": [\n    1,\n    {\n      \"c\": null\n    }\n  ],\n  \"a\": {}\n}");
}

}  // namespace
