// Global sync of the repository's history against a stand-in of the cloud
// service, in real repositories made with the git program.

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "cloud/global_sync/global_sync.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/crypto.hpp"
#include "zelk/git.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;
using namespace zelk::global_sync;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// The setup shared by the tests: a git repository, a local HTTP server and a context whose home
// holds credentials that point at that server. Members are built in declaration order, so answers
// must stay above stub, which takes its handler from it.
struct Checkout {
  zelk_test::AnswersInTurn answers;
  zelk_test::StubHttpServer stub{answers.handler()};
  zelk_test::GitRepo repo;
  repo::Context ctx;
  std::ostringstream out;
  explicit Checkout(bool with_token = true, bool sync_enabled = true) {
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
    // The server's address is only known once stub is built, so the credentials are put together
    // here from raw string pieces. Without a token the cloud_api_token key is left out altogether
    // rather than written as an empty value.
    zelk_test::write_text(repo.home() / ".zelk/credentials.json",
                          R"({"cloud_url":")" + stub.origin() + R"(",)" + (with_token ? R"("cloud_api_token":"tok",)" : "") +
                              R"("sync_enabled":)" + (sync_enabled ? "true" : "false") + "}");
  }
  Sync sync() { return {ctx, out, false}; }
  void answer(std::deque<StubResponse> a) { answers.set(std::move(a)); }
  void commit(const std::string& file, const std::string& message) {
    // The message is also the file's content, so commits with different messages give git a real
    // change to record.
    repo.write(file, message + "\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", message});
  }
};

// The result follows the reply's synced number, not the count of commits sent: a 200 with an empty
// body gives 0 and still prints no warning. A 200 can also be a refusal, when its JSON carries an
// error, and then the message text is shown.
TEST(HistorySync, CommitsGoInOneRequestAndOnlySyncedCounts) {
  struct Case {
    std::deque<StubResponse> answers;
    int commits;
    std::uint64_t result;
    std::string last_line;
  };
  const Case cases[] = {
      {{{200, R"({"synced":2})", {}}}, 2, 2, "  ↳ Mirroring 2 commits to Zelk Cloud...\n"},
      {{{200, "", {}}}, 1, 0, "  ↳ Mirroring 1 commit to Zelk Cloud...\n"},
      {{{500, "", {}}}, 1, 0, "⚠️ Commit mirror failed (500 Internal Server Error). The commits are still in git.\n"},
      {{{200, R"({"error":"x","message":"No such repo"})", {}}}, 1, 0, "⚠️ Commit mirror refused: No such repo\n"},
  };
  for (const Case& k : cases) {
    Checkout c;
    // Two commits become c0 in f0.txt and c1 in f1.txt, so each one adds a file of its own.
    for (int i = 0; i < k.commits; ++i) c.commit(fmt::format("f{}.txt", i), fmt::format("c{}", i));
    c.answer(k.answers);
    auto opened = git::open(c.repo.root());
    ASSERT_TRUE(opened);
    EXPECT_EQ(sync_commits(c.sync(), "https://github.com/acme/web.git", opened->get(), 100), k.result);
    // Only the end of the output is compared, so the failure cases don't depend on what was
    // printed before the warning.
    EXPECT_TRUE(c.out.str().ends_with(k.last_line)) << c.out.str();
    const auto seen = c.stub.requests();
    // Both commits of the first case must share one request. The assertion also stops the test
    // before seen[0] is read from an empty list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/sync/checkpoints");
    auto body = json::parse(seen[0].body).value();
    EXPECT_EQ(body["repo_full_name"], "acme/web");
    EXPECT_EQ(body["checkpoints"].size(), static_cast<std::size_t>(k.commits));
    // In the two-commit case HEAD is c1, so finding it at index 0 shows that the list starts with
    // the newest commit.
    EXPECT_EQ(body["checkpoints"][0]["commit_id"], c.repo.git({"rev-parse", "HEAD"}));
  }
  // Without a token the call returns 0 silently: no request goes out and nothing is printed,
  // unlike the backfill, which says why it skips.
  Checkout none(false);
  none.commit("a.txt", "a");
  auto opened = git::open(none.repo.root());
  EXPECT_EQ(sync_commits(none.sync(), "acme/web", opened->get(), 10), 0u);
  EXPECT_TRUE(none.stub.requests().empty());
  EXPECT_EQ(none.out.str(), "");
}

// Of the five files two are sent. a.json is complete and b.json has a path but a number as
// content, while c.json lacks a path, d.JSON has its extension in capitals and e.json doesn't
// parse.
TEST(HistorySync, SnapshotBackfillSendsMetadataOfReadableSnapshots) {
  Checkout c;
  const auto dir = c.repo.root() / ".zelk/snapshots";
  zelk_test::write_text(dir / "a.json", R"({"file_path":"src/a.rs","content":"fn a() {}","trigger":"save","agent_id":"x"})");
  zelk_test::write_text(dir / "b.json", R"({"file_path":"src/b.rs","content":12})");
  zelk_test::write_text(dir / "c.json", R"({"content":"no path"})");
  zelk_test::write_text(dir / "d.JSON", R"({"file_path":"src/d.rs","content":"d"})");
  zelk_test::write_text(dir / "e.json", "{not json");
  c.answer({{201, "", {}}});
  EXPECT_EQ(backfill_snapshots(c.sync(), std::string("git@github.com:acme/web.git")), 2u);
  // Requests are gathered by file path so that the checks don't depend on the order in which the
  // snapshots were read.
  std::map<std::string, Json> by_path;
  for (const auto& r : c.stub.requests()) {
    EXPECT_EQ(r.target, "/api/v2/snapshots");
    auto body = json::parse(r.body).value();
    by_path[body["file_path"].get<std::string>()] = body;
  }
  ASSERT_EQ(by_path.size(), 2u);
  // Comparing the dumped text pins the field order and shows that the content itself isn't sent,
  // only its hash and length. "fn a() {}" is 9 bytes long.
  EXPECT_EQ(json::dump(by_path["src/a.rs"]), R"({"file_path":"src/a.rs","content_sha256":")" +
                                                 crypto::sha256_hex("fn a() {}") +
                                                 R"(","size_bytes":9,"trigger":"save","agent_id":"x","repo_full_name":"acme/web"})");
  // The content 12 isn't a string, so it counts as empty text of size 0, and the absent trigger
  // and agent fall back to "backfill" and "cli".
  EXPECT_EQ(by_path["src/b.rs"]["content_sha256"], crypto::sha256_hex(""));
  EXPECT_EQ(by_path["src/b.rs"]["size_bytes"], 0);
  EXPECT_EQ(by_path["src/b.rs"]["trigger"], "backfill");
  EXPECT_EQ(by_path["src/b.rs"]["agent_id"], "cli");

  Checkout off(true, false);
  zelk_test::write_text(off.repo.root() / ".zelk/snapshots/a.json", R"({"file_path":"a","content":"a"})");
  EXPECT_EQ(backfill_snapshots(off.sync(), std::nullopt), 0u);
  EXPECT_EQ(off.out.str(), "  ↳ Cloud sync disabled — skipping backfill\n");
  // This checkout lacks a token and has sync switched off too. The token message wins, so the
  // token is checked first.
  Checkout none(false, false);
  EXPECT_EQ(backfill_snapshots(none.sync(), std::nullopt), 0u);
  EXPECT_EQ(none.out.str(), "  ↳ No cloud token configured — skipping backfill\n");
  EXPECT_TRUE(off.stub.requests().empty());
}

// With a token two requests are expected in a fixed order: the checkpoints, then the graph nodes
// found in them.
TEST(HistorySync, CheckpointsWithATokenThenTheirGraph) {
  Checkout c;
  c.commit("a.txt", "a");
  auto opened = git::open(c.repo.root());
  ASSERT_TRUE(opened);
  const checkpoint::CheckpointStore store(opened->get());
  checkpoint::CheckpointData cp;
  cp.id = "cp-1";
  cp.agent_id = "agent";
  cp.intent = "tidy";
  cp.timestamp = 1'700'000'000;  // seconds: compared as milliseconds
  models::AstNode n;
  n.node_id = "node1_a";
  n.content_hash = "ast1_a";
  n.kind = "function_item";
  cp.ast_nodes = {n};
  ASSERT_TRUE(store.commit_direct(cp));
  // The replies are handed out in the same order as the requests. The first has no synced number
  // and still counts as a success, while the second supplies the 1 in "1 of 1 nodes".
  c.answer({{200, "{}", {}}, {200, R"({"synced":1})", {}}});
  sync_checkpoints(c.sync(), "https://github.com/acme/web");
  const auto seen = c.stub.requests();
  ASSERT_EQ(seen.size(), 2u) << c.out.str();
  EXPECT_EQ(seen[0].target, "/api/v1/sync/checkpoints");
  // The node is reduced to a count of 1 in this request, and the timestamp goes out in seconds,
  // just as it was stored.
  EXPECT_EQ(seen[0].body, R"({"repo_full_name":"acme/web","checkpoints":[{"commit_id":"cp-1","branch":null,"summary":"tidy",)"
                          R"("ast_node_count":1,"data":{"agent_id":"agent","timestamp":1700000000}}]})");
  EXPECT_EQ(seen[1].target, "/api/v1/sync/merkle");
  EXPECT_EQ(c.out.str(), "  ↳ Syncing 1 checkpoints to Zelk Cloud...\n✓ Checkpoints synced to Zelk Cloud.\n"
                         "  ↳ Syncing 1 graph nodes to Zelk Cloud...\n✓ Code graph synced to Zelk Cloud (1 of 1 nodes).\n");
}

TEST(HistorySync, WithoutATokenTheSharedBranchIsFetchedUnderANameMadeSafe) {
  Checkout c(false);
  c.commit("a.txt", "a");
  sync_checkpoints(c.sync(), "https://example.invalid/a/b/c");
  EXPECT_EQ(c.repo.git({"remote"}), "example.invalid_a_b_c");
  EXPECT_EQ(c.repo.git({"remote", "get-url", "example.invalid_a_b_c"}), "https://example.invalid/a/b/c");
  EXPECT_TRUE(c.stub.requests().empty()) << "no checkpoint: no vault push";
  EXPECT_TRUE(c.out.str().ends_with("✓ Merkle-Graph extended. External DependencyURIs will now resolve locally.\n"));
  // A name that looks like an option is taken as a name.
  Checkout d(false);
  d.commit("a.txt", "a");
  sync_checkpoints(d.sync(), "--upload-pack=touch pwned");
  // Git runs the command given with --upload-pack, so a file named pwned would show that the text
  // had been read as an option.
  EXPECT_FALSE(std::filesystem::exists(d.repo.root() / "pwned"));
}

}  // namespace
