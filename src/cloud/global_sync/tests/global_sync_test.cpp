// Global sync against a stand-in of the cloud service: which requests go,
// their bodies and key order, the batching of the code graph and the lines
// printed when the cloud stops it.

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "cloud/global_sync/global_sync.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;
using namespace zelk::global_sync;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// A connected machine in a temporary folder: address, token and switch come from a credentials
// file under the home folder, not from the environment. `answers` is declared before `stub`
// because the stub is built from its handler.
struct Cloud {
  zelk_test::AnswersInTurn answers;
  zelk_test::StubHttpServer stub{answers.handler()};
  zelk_test::TempDir dir;
  repo::Context ctx;
  std::ostringstream out;
  explicit Cloud(bool sync_enabled = true) {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    zelk_test::write_text(dir.path() / ".zelk/credentials.json",
                          R"({"cloud_url":")" + stub.origin() + R"(/","cloud_api_token":"tok","sync_enabled":)" +
                              (sync_enabled ? "true" : "false") + "}");
  }
  // The result refers to this object's context and stream, so it must not outlive the `Cloud` it
  // came from.
  Sync sync() { return {ctx, out, false}; }
  void answer(std::deque<StubResponse> a) { answers.set(std::move(a)); }
};

// Leaves the identifier and file path unset, so rows made from such a node show null for both
// unless a test fills them in.
models::AstNode node(std::string id, std::string hash) {
  models::AstNode n;
  n.node_id = std::move(id);
  n.content_hash = std::move(hash);
  n.kind = "function_item";
  return n;
}

TEST(GlobalSync, MerkleRowsKeepTheNewestNodesInIdOrder) {
  std::vector<models::AstNode> store;
  // 2001 nodes is one more than a push may carry, the smallest number that makes `merkle_rows`
  // hold something back. The ids are padded with zeros so that their text order matches their
  // numeric order.
  store.reserve(2001);
  for (int i = 0; i < 2001; ++i) store.push_back(node(fmt::format("n{:04}", i), fmt::format("h{}", i)));
  store[5].identifier = "load";
  store[5].file_path = "src/a.rs";
  NodeMap nodes;
  for (int i = 0; i < 2001; ++i) nodes[store[i].node_id] = {i < 2 ? 1u : 100u, &store[i]};  // n0000, n0001 oldest
  const ParentMap parents{{"h5", "h0"}};
  const MerkleRows built = merkle_rows(nodes, parents);
  EXPECT_EQ(built.held_back, 1u);
  ASSERT_EQ(built.rows.size(), 2000u);
  EXPECT_EQ(built.rows.front()["node_id"], "n0000") << "of the two oldest, the larger id is held back";
  // n0001 was held back, so the rows run n0000, n0002, n0003, n0004, n0005. That is why the node
  // changed above as `store[5]` is found at index 4 below.
  EXPECT_EQ(built.rows[1]["node_id"], "n0002");
  // Compares the dumped text rather than single fields, which also pins the order of the keys and
  // the explicit nulls.
  EXPECT_EQ(json::dump(built.rows[0]),
            R"({"node_id":"n0000","content_hash":"h0","identifier":null,"node_type":"function_item","file_path":null,"parent_hash":null})");
  EXPECT_EQ(built.rows[4]["identifier"], "load");
  EXPECT_EQ(built.rows[4]["file_path"], "src/a.rs");
  // The parent map links h5 to h0 by content hash, and n0005 carries h5.
  EXPECT_EQ(built.rows[4]["parent_hash"], "h0");
}

TEST(GlobalSync, TheGraphGoesInBatchesUntilTheCloudStopsIt) {
  std::vector<Json> rows;
  for (int i = 0; i < 600; ++i) rows.push_back(Json{{"node_id", fmt::format("n{:03}", i)}});
  Cloud c;
  // 600 rows make batches of 250, 250 and 100. The second gets the 503, so the third answer is
  // there only to show that it is never asked for.
  c.answer({{200, R"({"synced":250})", {}}, {503, "", {}}, {200, "{}", {}}});
  EXPECT_EQ(push_merkle(c.sync(), "https://github.com/acme/web.git", rows, 3), 250u);
  const auto seen = c.stub.requests();
  ASSERT_EQ(seen.size(), 2u) << "the third batch is not sent";
  EXPECT_EQ(seen[0].target, "/api/v1/sync/merkle");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok");
  auto first = json::parse(seen[0].body).value();
  EXPECT_EQ(first["repo_full_name"], "acme/web");
  EXPECT_EQ(first["nodes"].size(), 250u);
  EXPECT_EQ(first["nodes"][0]["node_id"], "n000");
  // The second request must begin at row 250, which shows that batches neither overlap nor leave a
  // gap.
  EXPECT_EQ(json::parse(seen[1].body).value()["nodes"][0]["node_id"], "n250");
  // The full text fixes the order of the lines: the failure comes first, then the success line for
  // the 250 nodes accepted before it.
  EXPECT_EQ(c.out.str(),
            "  ↳ Graph sync is sending the 600 most recently changed nodes; 3 older ones wait for a later commit.\n"
            "  ↳ Syncing 600 graph nodes to Zelk Cloud...\n"
            "⚠️ Graph sync failed (503 Service Unavailable). Nodes stay local.\n"
            "✓ Code graph synced to Zelk Cloud (250 of 600 nodes).\n");

  struct Case {
    StubResponse answer;
    std::uint64_t accepted;
    std::string line;
  };
  // The first three answers are refusals despite their 200 status, the third with a control
  // character that must not reach the terminal. The last three carry no string `error` and no
  // unsigned `synced`, so the batch size of 3 is counted.
  const Case cases[] = {
      {{200, R"({"error":"quota","message":"Over quota"})", {}}, 0, "⚠️ Graph sync refused: Over quota\n"},
      {{200, R"({"error":"quota"})", {}}, 0, "⚠️ Graph sync refused: quota\n"},
      {{200, R"({"error":"quota","message":"\u001b[2Jgone"})", {}}, 0, "⚠️ Graph sync refused: \uFFFD[2Jgone\n"},
      {{200, R"({"error":5,"synced":-1})", {}}, 3, "✓ Code graph synced to Zelk Cloud (3 of 3 nodes).\n"},
      {{200, R"({"synced":1.5})", {}}, 3, "✓ Code graph synced to Zelk Cloud (3 of 3 nodes).\n"},
      {{200, "", {}}, 3, "✓ Code graph synced to Zelk Cloud (3 of 3 nodes).\n"},
  };
  for (const Case& k : cases) {
    Cloud one;
    one.answer({k.answer});
    // The rows may be identical because only their number matters here: three fit in one batch, so
    // one answer is enough.
    const std::vector<Json> three(3, Json{{"node_id", "x"}});
    EXPECT_EQ(push_merkle(one.sync(), "acme/web", three, 0), k.accepted) << k.line;
    // Only the ending is compared, since the line announcing the sync is printed before it.
    EXPECT_TRUE(one.out.str().ends_with(k.line)) << one.out.str();
  }
  Cloud none;
  // The stored token belongs to the stored address. Once the environment names another address,
  // even the same one without its slash as here, the token is withheld and the push returns before
  // printing.
  none.ctx.env["ZELK_CLOUD_URL"] = none.stub.origin();
  EXPECT_EQ(push_merkle(none.sync(), "acme/web", std::vector<Json>(3, Json::object()), 0), 0u);
  EXPECT_TRUE(none.stub.requests().empty()) << "a stored token never goes to an address from the environment";
  EXPECT_EQ(none.out.str(), "");
}

TEST(GlobalSync, SingleRecordsAndTheirGate) {
  Cloud c;
  push_handover(c.sync(), std::nullopt, "claude", "see " + c.dir.path().string() + "/notes.md", 12);
  push_snapshot(c.sync(), "src/a.rs", std::string(64, 'a'), 42, "save", "agent-1", std::string("git@github.com:acme/web.git"));
  push_memory_entry(c.sync(), "gotcha", std::nullopt, "mind the cache", std::nullopt);
  push_orchestration(c.sync(), "swarm", Json::object(), "completed", std::string("s-1"), true);
  push_plan(c.sync(), "ship", Json::array({Json{{"n", 1}}}), "active", std::string("acme/web"));
  push_zone(c.sync(), "src/**", "block");
  // The leading slash must be dropped, or the target would be `/api/v2//notes`.
  post_v2(c.sync(), "/notes", Json::object());
  const auto seen = c.stub.requests();
  // Has to be an assertion that stops the test, because the loop below uses the index of each
  // request for the table of seven expected records.
  ASSERT_EQ(seen.size(), 7u);
  const std::pair<std::string, std::string> expected[] = {
      {"/api/v2/handovers", ""},  // checked below: the summary's home path is redacted
      {"/api/v2/snapshots", R"({"file_path":"src/a.rs","content_sha256":")" + std::string(64, 'a') +
                                R"(","size_bytes":42,"trigger":"save","agent_id":"agent-1","repo_full_name":"acme/web"})"},
      {"/api/v2/memory", R"({"kind":"gotcha","title":null,"body":"mind the cache","repo_full_name":null})"},
      {"/api/v2/orchestrations", R"({"mode":"swarm","agents":{},"status":"completed","session_id":"s-1","ended":true})"},
      {"/api/v2/plans", R"({"objective":"ship","waves":[{"n":1}],"status":"active","repo_full_name":"acme/web"})"},
      {"/api/v2/zones", R"({"zone_path":"src/**","claim_type":"block","status":"active"})"},
      {"/api/v2/notes", "{}"},
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, expected[i].first);
    // An empty body in the table marks the handover, whose summary depends on the temporary folder
    // and so can't be written as a fixed text.
    if (!expected[i].second.empty()) {
      EXPECT_EQ(seen[i].body, expected[i].second);
    }
    EXPECT_EQ(seen[i].headers.at("authorization"), "Bearer tok");
  }
  EXPECT_EQ(c.out.str(), "") << "single records print nothing";
  const Json handover = json::parse(seen[0].body).value();
  // The temporary folder is also the home folder, so its path must not appear anywhere in the
  // record, while the end of the path, `/notes.md`, has to survive.
  EXPECT_EQ(json::dump(handover).find(c.dir.path().string()), std::string::npos) << seen[0].body;
  EXPECT_TRUE(handover["summary"].get<std::string>().ends_with("/notes.md"));
  std::vector<std::string> keys;
  for (const auto& [k, _] : handover.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "agent_name", "summary", "token_count"}));
  EXPECT_TRUE(handover["session_id"].is_null());

  // The stored address and token are both present here, so the switch alone stops the record.
  Cloud off(false);
  push_zone(off.sync(), "src/**", "warn");
  EXPECT_TRUE(off.stub.requests().empty()) << "sync switched off";
  Cloud env_only;
  // Sync is switched on this time, but the address comes from the environment, so the stored token
  // is withheld and `post_v2` stops at its first check.
  env_only.ctx.env["ZELK_CLOUD_URL"] = env_only.stub.origin();
  push_zone(env_only.sync(), "src/**", "warn");
  EXPECT_TRUE(env_only.stub.requests().empty());
}

}  // namespace
