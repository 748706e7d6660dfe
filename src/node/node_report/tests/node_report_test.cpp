// The inventory rows and the read API that serves them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "node/node_auth/auth.hpp"
#include "node/node_report/report.hpp"
#include "node/node_tokens/tokens.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_report {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;

const std::string kZero(node_store::kZeroId);

// Holds a store, its key and a router with the read routes. Tokens minted here are signed with the
// key given to the store, which is why the routes accept them. The clock lambda reads `now`
// through `this`, so the object must not be moved.
struct Api {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  std::shared_ptr<node_store::NodeStore> store = std::make_shared<node_store::NodeStore>(dir.path(), key, true, true);
  std::int64_t now = 2'000'000'000;
  httpd::Router router;
  Api() { add_read_routes(router, store, {[this] { return now; }, "0.19.55"}); }
  // Issues a token and records it in the ledger, so that it can be listed and revoked. An exp of 0
  // means it does not expire.
  std::string mint(const std::string& repo, std::vector<std::string> caps, std::int64_t exp = 0) {
    node_auth::CapabilityToken t;
    t.repo_id = repo;
    t.caps = std::move(caps);
    // Each mint goes one second further back (2000000000, then 1999999999), so two tokens with the
    // same repository and capabilities still differ in text and therefore in id.
    t.iat = now - static_cast<std::int64_t>(router_calls++);
    t.exp = exp;
    std::string text = *node_auth::CapabilityToken::issue(t, key);
    EXPECT_TRUE(node_tokens::record_issue(dir.path(), text, "", *node_auth::CapabilityToken::parse_and_verify(text, key.verifying_key())));
    return text;
  }
  // Builds the request by hand and dispatches it in process, without a socket. The target is split
  // at '?'; without one, substr(0, npos) keeps the whole text as the path.
  httpd::Response get(const std::string& target, const std::optional<std::string>& token) {
    httpd::Request q;
    q.method = "GET";
    q.target = target;
    auto mark = target.find('?');
    q.path = target.substr(0, mark);
    if (mark != std::string::npos) q.query = target.substr(mark + 1);
    if (token) q.headers.emplace_back("Authorization", "Bearer " + *token);
    return router.dispatch(q);
  }
  std::size_t router_calls = 0;
};

// Appends one entry at a time, giving seq 0 to n-1 at times 100, 101 and so on. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void seed_logs(Api& api, const std::string& repo, int n) {
  ASSERT_TRUE(api.store->open_or_init(repo));
  for (int i = 0; i < n; ++i)
    ASSERT_TRUE(node_reflog::append_changes(api.dir / (repo + ".git"), repo,
                                            {{"refs/heads/b" + std::to_string(i), kZero, std::string(40, 'a')}}, 100 + i,
                                            api.key));
}

TEST(NodeReadApi, OnlyANodeWideReadTokenIsAdmitted) {
  Api api;
  std::string good = api.mint("*", {"read"});
  // The cases separate 401 (no token, garbage, or expired, where exp equal to now already counts)
  // from 403 (a genuine token of the wrong scope). The "demo" token has the read capability and
  // fails only because it is not node-wide; the "*" token with push fails only for lack of read.
  struct Case {
    std::optional<std::string> token;
    unsigned status;
    std::string body;
  } cases[] = {
      {std::nullopt, 401, "authentication required"},
      {std::string("garbage"), 401, "invalid token: not an Zelk capability token"},
      {api.mint("*", {"read"}, api.now), 401, "token has expired"},
      {api.mint("demo", {"read", "push"}), 403, "this route needs a node-wide read token"},
      {api.mint("*", {"push"}), 403, "this route needs a node-wide read token"},
      {good, 200, "{\"tokens\":["},
  };
  for (const auto& c : cases) {
    auto r = api.get("/.zelk/node/tokens", c.token);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.body)) << r.body;
    // The challenge header must be present on a 401 and absent on every other status in the table.
    EXPECT_EQ(r.header("www-authenticate").has_value(), c.status == 401);
    if (c.status == 401) {
      EXPECT_EQ(*r.header("www-authenticate"), "Bearer realm=\"zelk-node\"");
    }
  }
  // The token revoked is the one that has just been answered with 200, so the 403 below can come
  // only from the revocation.
  ASSERT_TRUE(node_tokens::revoke(api.dir.path(), node_tokens::token_id(good)));
  auto revoked = api.get("/.zelk/node/summary", good);
  EXPECT_EQ(revoked.status, 403u);
  EXPECT_EQ(revoked.body, "this token has been revoked");
  EXPECT_EQ(api.get("/.zelk/node/summary", std::nullopt).status, 401u);
}

TEST(NodeReadApi, RefLogRowsArePagedNewestFirst) {
  Api api;
  std::string token = api.mint("*", {"read"});
  seed_logs(api, "alpha", 3);
  seed_logs(api, "beta", 2);
  auto all = json::parse(api.get("/.zelk/node/reflog", token).body);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["total"], 5);
  EXPECT_EQ((*all)["limit"], 100);
  // beta comes first although alpha has the latest entry (time 102 against 101): the order is by
  // repository and then seq, both reversed, not by time.
  EXPECT_EQ((*all)["entries"][0]["repo"], "beta");
  EXPECT_EQ((*all)["entries"][0]["seq"], 1);
  EXPECT_EQ((*all)["entries"][4]["repo"], "alpha");
  EXPECT_EQ((*all)["entries"][4]["seq"], 0);
  EXPECT_TRUE((*all)["entries"][4]["old"].is_null());
  EXPECT_TRUE((*all)["entries"][4]["prev_hash"].is_null());
  // The first seeded entry has time 100, which is one minute and forty seconds after the epoch.
  EXPECT_EQ((*all)["entries"][4]["at"], "1970-01-01T00:01:40Z");
  // alpha newest first is seq 2, 1, 0; skipping one and taking two leaves 1 and 0. The total stays
  // 3 because it is counted after the repo filter but before paging.
  auto page = json::parse(api.get("/.zelk/node/reflog?repo=alpha&limit=2&offset=1", token).body);
  EXPECT_EQ((*page)["total"], 3);
  ASSERT_EQ((*page)["entries"].size(), 2u);
  EXPECT_EQ((*page)["entries"][0]["seq"], 1);
  EXPECT_EQ((*page)["entries"][1]["seq"], 0);
  // A limit out of range is clamped to 1 or 1000 and echoed as used, not refused.
  EXPECT_EQ((*json::parse(api.get("/.zelk/node/reflog?limit=0", token).body))["limit"], 1);
  EXPECT_EQ((*json::parse(api.get("/.zelk/node/reflog?limit=5000", token).body))["limit"], 1000);
  EXPECT_TRUE((*json::parse(api.get("/.zelk/node/reflog?offset=99", token).body))["entries"].empty());
  // The two limit cases fail while the query is being parsed; the two repo cases parse well and
  // fail only at the repo id check, which comes after authorization.
  struct Bad {
    std::string query;
    unsigned status;
    std::string body;
  } bad[] = {{"limit=-1", 400, "Failed to deserialize query string"},
             {"limit=1&limit=2", 400, "Failed to deserialize query string"},
             {"repo=", 400, "invalid repo id"},
             {"repo=a.b", 400, "invalid repo id"}};
  for (const auto& b : bad) {
    auto r = api.get("/.zelk/node/reflog?" + b.query, token);
    EXPECT_EQ(r.status, b.status) << b.query;
    EXPECT_TRUE(r.body.starts_with(b.body)) << b.query << ": " << r.body;
  }
  // An unparsable query is refused before any token is asked for.
  EXPECT_EQ(api.get("/.zelk/node/reflog?limit=x", std::nullopt).status, 400u);
}

TEST(NodeReadApi, SummaryAndRepos) {
  Api api;
  std::string token = api.mint("*", {"read"});
  seed_logs(api, "alpha", 2);
  ASSERT_TRUE(api.store->open_or_init("empty"));
  auto summary = json::parse(api.get("/.zelk/node/summary", token).body);
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["pubkey"], api.key.key_id());
  // A 32-byte public key takes 43 base64url characters without padding.
  EXPECT_EQ((*summary)["node_id"].get<std::string>().size(), 43u);
  EXPECT_EQ((*summary)["name"], "zelk-node");
  EXPECT_TRUE((*summary)["url"].is_null());
  EXPECT_EQ((*summary)["repos"], 2);
  EXPECT_EQ((*summary)["reflog_entries"], 2);
  // The one token counted is the one minted above for these requests.
  EXPECT_EQ((*summary)["tokens"], 1);
  auto repos = json::parse(api.get("/.zelk/node/repos", token).body);
  ASSERT_EQ((*repos)["repos"].size(), 2u);
  EXPECT_EQ((*repos)["repos"][0]["name"], "alpha");
  // The second and last of alpha's entries has time 101, so this is the newest entry's time and
  // not the first one's.
  EXPECT_EQ((*repos)["repos"][0]["last_push_at"], "1970-01-01T00:01:41Z");
  EXPECT_GT((*repos)["repos"][0]["size_bytes"].get<std::uint64_t>(), 0u);
  // The "empty" repository has no log entries: it is still listed, with a null time.
  EXPECT_TRUE((*repos)["repos"][1]["last_push_at"].is_null());
  EXPECT_EQ(api.get("/.zelk/node/repos", token).header("content-type"), "application/json");
}

TEST(NodeInventory, HighWaterMarksAndLimits) {
  Api api;
  seed_logs(api, "alpha", 3);
  seed_logs(api, "beta", 1);
  auto logs = read_reflogs(*api.store);
  // The limit is used up within alpha's three entries, so beta is not reached.
  auto two = gather_reflog(logs, {}, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].repo, "alpha");
  // alpha's mark of 1 leaves only seq 2. beta has no mark, so its entry with seq 0 must still
  // appear.
  auto after = gather_reflog(logs, {{"alpha", 1}}, 100);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].seq, 2u);
  EXPECT_EQ(after[1].repo, "beta");
  auto state = read_state("{\"schema_version\":1}");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->high_water.empty());
  // schema_version is the one required key; the marks may be left out, as the lines above show.
  EXPECT_FALSE(read_state("{}"));
  EXPECT_FALSE(read_state(R"({"schema_version":1,"high_water":{"a":1,"a":2}})"));
  // A time beyond what can be formatted falls back to the epoch and does not fail.
  EXPECT_EQ(rfc3339(INT64_MAX), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace zelk::node_report
