/*
 * Exercises sending, enrichment and branch lookup against temporary repositories and a local stub
 * server. A checkout fixture points the context at the stub through environment variables, the
 * stub fails chosen calls by number, and the outbox is then read back to see what was kept. The
 * numbered calls make the order of requests part of the main test.
 */
#include "signed/intent_sync/intent_sync.hpp"

#include <gtest/gtest.h>

#include "signed/outbox/outbox.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_sync {
namespace {

namespace stdfs = std::filesystem;

// The address and the token are set together, so a checkout built without an address is also one
// that is not signed in.
struct Checkout {
  zelk_test::GitRepo repo;
  repo::Context context;
  config::ZelkConfig config;
  explicit Checkout(const std::optional<std::string>& cloud_url) {
    context.cwd = repo.root();
    context.home = repo.home();
    if (cloud_url) {
      context.env["ZELK_CLOUD_URL"] = *cloud_url;
      context.env["ZELK_CLOUD_TOKEN"] = "tok";
    }
  }
  // The setup holds references to this object's context and config, so the checkout must outlive
  // it.
  SyncSetup setup() const { return {context, config}; }
  void log(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    zelk_test::write_file(repo.root() / ".zelk" / "intent_log.jsonl", text);
  }
};

TEST(IntentSync, NoTokenSendsAndQueuesNothing) {
  Checkout c(std::nullopt);
  push(c.setup(), Json{{"intent", "x"}}, c.repo.root());
  EXPECT_TRUE(outbox::list(c.repo.root()).empty());
  c.log({R"({"intent":"x"})"});
  // The missing token has to be reported although a readable log exists. The push above returns
  // nothing, so its only trace would be an outbox entry.
  auto report = backfill(c.setup(), c.repo.root());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "not signed in to Zelk Cloud \u2014 run `zelk login` first");
}

TEST(IntentSync, RowsAreEnrichedFromTheirSignedBlock) {
  zelk_test::TempDir dir;
  zelk_test::write_file(dir / ".zelk" / "blocks" / "b1.json",
                        R"({"declared_impacts":{"writes_paths":["a.rs"," ",3]}})");
  struct Case {
    Json row;
    Json expected;
  };
  // In order: a padded id is trimmed for the lookup but kept in the row; an existing empty list is
  // not replaced; a missing block changes nothing; an id with slashes is refused even though its
  // path would lead to b1; a row that is no object passes through.
  const std::vector<Case> cases = {
      {Json{{"intent", "i"}, {"signed_block_id", " b1 "}},
       Json{{"intent", "i"}, {"signed_block_id", " b1 "}, {"writes_paths", {"a.rs"}}}},
      {Json{{"intent", "i"}, {"writes_paths", Json::array()}, {"signed_block_id", "b1"}},
       Json{{"intent", "i"}, {"writes_paths", Json::array()}, {"signed_block_id", "b1"}}},
      {Json{{"signed_block_id", "missing"}}, Json{{"signed_block_id", "missing"}}},
      {Json{{"signed_block_id", "../.zelk/blocks/b1"}}, Json{{"signed_block_id", "../.zelk/blocks/b1"}}},
      {Json::array({1}), Json::array({1})},
  };
  for (const auto& c : cases) EXPECT_EQ(enriched(c.row, dir.path()), c.expected) << c.row.dump();
}

TEST(IntentSync, BackfillSendsBatchesOfAHundredAndQueuesFailedOnes) {
  int call = 0;
  // Call 1 succeeds, call 2 gets a 503 and must be queued, and call 3 succeeds with a count that
  // is no integer.
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
    ++call;
    if (call == 2) return zelk_test::StubResponse{503, "{}", {}};
    if (call == 3) return zelk_test::StubResponse{200, R"({"stored":3.5})", {}};
    return zelk_test::StubResponse{200, R"({"stored":7})", {}};
  });
  Checkout c(cloud.origin());
  c.repo.write("a.txt", "a");
  c.repo.git({"add", "a.txt"});
  c.repo.git({"commit", "-qm", "one"});
  std::vector<std::string> lines;
  // 250 good rows make batches of 100, 100 and 50. The blank intent and the broken line after them
  // must not be read as rows.
  for (int i = 0; i < 250; ++i) lines.push_back(R"({"intent":"row )" + std::to_string(i) + R"("})");
  lines.push_back(R"({"intent":"  "})");
  lines.push_back("not json");
  c.log(lines);
  auto report = backfill(c.setup(), c.repo.root());
  ASSERT_TRUE(report) << report.error().message;
  // Only the first batch adds to `stored`: the second was queued, and the 3.5 of the third is
  // ignored. The total therefore stays 7.
  EXPECT_EQ(report->to_json(), (Json{{"read", 250}, {"stored", 7}, {"queued_batches", 1}}));
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : requests) {
    EXPECT_EQ(r.target, "/api/v1/live/intents");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
    auto body = json::parse(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["branch"], "main");
    sizes.push_back((*body)["intents"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  const auto queued = outbox::list(c.repo.root(), outbox::OutboxKind::intent);
  ASSERT_EQ(queued.size(), 1u);
  // Rows keep their log order, so the failed second batch starts at row 100.
  EXPECT_EQ(queued[0].entry.body["intents"][0]["intent"], "row 100");

  // A failed push of one row is queued too.
  push(c.setup(), Json{{"intent", "late"}}, c.repo.root());
  // The push of "late" was call 4 and succeeded. Setting the counter to 1 makes the next request
  // call 2, which gets the 503, so the outbox grows from one entry to two.
  call = 1;
  push(c.setup(), Json{{"intent", "later"}}, c.repo.root());
  EXPECT_EQ(outbox::list(c.repo.root()).size(), 2u);
}

TEST(IntentSync, BranchOfTheRepositoryAtExactlyThePath) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-qm", "one"});
  EXPECT_EQ(branch_of(repo.root()), "main");
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(branch_of(repo.root()), "HEAD");
  // A directory inside the work tree is not itself a repository, and the lookup must not climb to
  // the parent.
  stdfs::create_directories(repo.root() / "sub");
  EXPECT_EQ(branch_of(repo.root() / "sub"), std::nullopt);
}

}  // namespace
}  // namespace zelk::intent_sync
