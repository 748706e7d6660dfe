// `zelk live sync status|commits|backfill|graph` end to end: the built binary in a scratch repository
// against a loopback stand-in of the cloud service. What each sends, under which repository
// name, what it prints, and how it fails without a repository.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

constexpr const char* kCommitsHead = "🌿 Zelk Sync — Commits\n";
constexpr const char* kBackfillHead = "🔄 Zelk Sync — Backfill Snapshots\n";
constexpr const char* kGraphHead = "🧠 Zelk Sync — Code Graph\n";

// The cloud answers each sync with how many rows it kept, as the service does: commits and graph
// nodes by the row count of the request, snapshots with 201.
StubResponse cloud_answer(const StubRequest& r) {
  auto body = zelk::json::parse(r.body);
  if (r.target == "/api/v1/sync/checkpoints" && body && body->contains("checkpoints"))
    return {200, R"({"synced":)" + std::to_string((*body)["checkpoints"].size()) + "}", {}};
  if (r.target == "/api/v1/sync/merkle" && body && body->contains("nodes"))
    return {200, R"({"synced":)" + std::to_string((*body)["nodes"].size()) + "}", {}};
  if (r.target == "/api/v2/snapshots") return {201, "", {}};
  return {404, "", {}};
}

struct Scratch {
  zelk_test::GitRepo repo;
  stdfs::path credentials() const { return repo.home() / ".zelk/credentials.json"; }
  void sign_in(const std::string& origin) const {
    zelk_test::write_text(credentials(), R"({"cloud_url":")" + origin + R"(","cloud_api_token":"tok-9","sync_enabled":true})");
  }
  // Each commit a minute after the one before: the mirror lists them newest first by time.
  void commit(const std::string& rel, const std::string& text, const std::string& message) {
    repo.write(rel, text);
    repo.git({"add", "-A"});
    zelk_test::GitRun when;
    when.at = at += 60;
    repo.git({"commit", "-qm", message}, when);
  }
  std::uint64_t at = 1'750'000'000;
  Ran zelk(const std::vector<std::string>& args, const stdfs::path& cwd) const {
    return zelk_e2e::run_zelk(args, cwd, repo.home());
  }
  Ran zelk(const std::vector<std::string>& args) const { return zelk(args, repo.root()); }
};

std::vector<StubRequest> to(const std::vector<StubRequest>& all, const std::string& target) {
  std::vector<StubRequest> out;
  for (const auto& r : all)
    if (r.target == target) out.push_back(r);
  return out;
}

TEST(CliLiveSyncHistoryE2E, CommitsGraphAndSnapshotsReachTheCloudUnderTheOriginsName) {
  zelk_test::StubHttpServer cloud(cloud_answer);
  Scratch s;
  s.repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  s.commit("src/lib.rs", "fn one() -> i32 { 1 }\n", "first");
  s.commit("src/lib.rs", "fn one() -> i32 { 1 }\nfn two() -> i32 { 2 }\n", "second");
  s.commit("app.py", "def three():\n    return 3\n", "third");
  s.sign_in(cloud.origin());

  // The limit bounds the mirror: the two newest commits, newest first, under the origin's slug.
  Ran commits = s.zelk({"live", "sync", "commits", "--limit", "2"});
  ASSERT_EQ(commits.status, 0) << commits.err;
  EXPECT_EQ(commits.out, std::string(kCommitsHead) + "  ↳ Mirroring 2 commits to Zelk Cloud...\n"
                                                     "  ✓ 2 commits now visible in the Console\n");
  auto sent = to(cloud.requests(), "/api/v1/sync/checkpoints");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer tok-9");
  auto body = zelk::json::parse(sent[0].body).value();
  EXPECT_EQ(body["repo_full_name"], "acme/widgets");
  ASSERT_EQ(body["checkpoints"].size(), 2u);
  EXPECT_EQ(body["checkpoints"][0]["commit_id"], s.repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(body["checkpoints"][0]["summary"], "third");
  EXPECT_EQ(body["checkpoints"][1]["summary"], "second");
  // Without --limit it reaches back as far as the branch goes (here all three).
  Ran all = s.zelk({"live", "sync", "commits"});
  EXPECT_EQ(all.out, std::string(kCommitsHead) + "  ↳ Mirroring 3 commits to Zelk Cloud...\n"
                                                 "  ✓ 3 commits now visible in the Console\n");

  // The graph is read from the working tree, an uncommitted function included, even from a
  // subdirectory: the repository is found upwards.
  s.repo.write("src/extra.rs", "fn four() -> i32 { 4 }\n");
  Ran graph = s.zelk({"live", "sync", "graph"}, s.repo.root() / "src");
  ASSERT_EQ(graph.status, 0) << graph.err;
  auto merkle = to(cloud.requests(), "/api/v1/sync/merkle");
  ASSERT_EQ(merkle.size(), 1u);
  auto graph_body = zelk::json::parse(merkle[0].body).value();
  EXPECT_EQ(graph_body["repo_full_name"], "acme/widgets");
  std::vector<std::string> names;
  for (const auto& n : graph_body["nodes"])
    if (n["identifier"].is_string()) names.push_back(n["identifier"].get<std::string>());
  for (const char* want : {"one", "two", "three", "four"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " missing from the graph";
  const std::size_t n = graph_body["nodes"].size();
  EXPECT_EQ(graph.out, std::string(kGraphHead) + "  ↳ Syncing " + std::to_string(n) + " graph nodes to Zelk Cloud...\n"
                           "✓ Code graph synced to Zelk Cloud (" + std::to_string(n) + " of " + std::to_string(n) +
                           " nodes).\n  ✓ " + std::to_string(n) + " nodes now searchable in Trace › Graph\n");

  // Backfill sends each stored snapshot's digest and size, never its text; a file that is not a
  // snapshot is passed over.
  zelk_test::write_text(s.repo.root() / ".zelk/snapshots/a.json",
                        R"({"file_path":"src/lib.rs","content":"secret body","trigger":"save"})");
  zelk_test::write_text(s.repo.root() / ".zelk/snapshots/b.json", R"({"content":"no path"})");
  zelk_test::write_text(s.repo.root() / ".zelk/snapshots/notes.txt", "not json");
  Ran backfill = s.zelk({"live", "sync", "backfill"});
  ASSERT_EQ(backfill.status, 0) << backfill.err;
  EXPECT_EQ(backfill.out, std::string(kBackfillHead) + "  ✓ Pushed 1 snapshot to cloud\n");
  auto snaps = to(cloud.requests(), "/api/v2/snapshots");
  ASSERT_EQ(snaps.size(), 1u);
  auto snap = zelk::json::parse(snaps[0].body).value();
  EXPECT_EQ(snap["file_path"], "src/lib.rs");
  EXPECT_EQ(snap["size_bytes"], 11);
  EXPECT_EQ(snap["trigger"], "save");
  EXPECT_EQ(snap["repo_full_name"], "acme/widgets");
  EXPECT_EQ(snaps[0].body.find("secret body"), std::string::npos);
}

TEST(CliLiveSyncHistoryE2E, WithoutARepositoryOrATokenNothingIsSent) {
  zelk_test::StubHttpServer cloud(cloud_answer);
  Scratch s;
  s.commit("src/lib.rs", "fn one() -> i32 { 1 }\n", "first");
  const stdfs::path nowhere = s.repo.outside() / "plain";
  stdfs::create_directories(nowhere);
  s.sign_in(cloud.origin());

  // commits and graph want a repository: the program's error exit, after the title.
  struct Case {
    std::vector<std::string> args;
    stdfs::path cwd;
    std::string head;
    std::string err_starts;
  };
  const stdfs::path bare = s.repo.outside() / "bare.git";
  s.repo.git({"init", "-q", "--bare", bare.string()});
  const std::vector<Case> refused = {
      {{"live", "sync", "commits"}, nowhere, kCommitsHead, "Error: \"not a git repository: "},
      {{"live", "sync", "graph"}, nowhere, kGraphHead, "Error: \"not a git repository: "},
      {{"live", "sync", "graph"}, bare, kGraphHead, "Error: \"a bare repository has no working tree to scan\"\n"},
  };
  for (const Case& c : refused) {
    Ran r = s.zelk(c.args, c.cwd);
    EXPECT_EQ(r.status, 1) << c.args[2] << " in " << c.cwd;
    EXPECT_EQ(r.out, c.head) << c.args[2];
    EXPECT_TRUE(r.err.starts_with(c.err_starts)) << r.err;
  }
  // Backfill works outside a repository, with no repository name.
  zelk_test::write_text(nowhere / ".zelk/snapshots/a.json", R"({"file_path":"x.txt","content":"x"})");
  Ran outside = s.zelk({"live", "sync", "backfill"}, nowhere);
  EXPECT_EQ(outside.status, 0) << outside.err;
  EXPECT_EQ(outside.out, std::string(kBackfillHead) + "  ✓ Pushed 1 snapshot to cloud\n");
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_TRUE(zelk::json::parse(cloud.requests()[0].body).value()["repo_full_name"].is_null());

  // Without an origin remote the repository goes by its slug.
  Ran local = s.zelk({"live", "sync", "commits"});
  ASSERT_EQ(local.status, 0) << local.err;
  auto sent = to(cloud.requests(), "/api/v1/sync/checkpoints");
  ASSERT_EQ(sent.size(), 1u);
  const std::string slug = zelk::json::parse(sent[0].body).value()["repo_full_name"].get<std::string>();
  EXPECT_TRUE(slug.starts_with("local/")) << slug;

  // Signed out: each reports zero and asks nobody.
  stdfs::remove(s.credentials());
  const std::size_t before = cloud.requests().size();
  struct Quiet {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Quiet> quiet = {
      {{"live", "sync", "commits"}, std::string(kCommitsHead) + "  ✓ 0 commits now visible in the Console\n"},
      {{"live", "sync", "backfill"},
       std::string(kBackfillHead) + "  ↳ No cloud token configured — skipping backfill\n  ✓ Pushed 0 snapshots to cloud\n"},
  };
  for (const Quiet& q : quiet) {
    Ran r = s.zelk(q.args);
    EXPECT_EQ(r.status, 0) << q.args[2] << r.err;
    EXPECT_EQ(r.out, q.out) << q.args[2];
  }
  Ran graph = s.zelk({"live", "sync", "graph"});
  EXPECT_EQ(graph.status, 0) << graph.err;
  EXPECT_TRUE(graph.out.ends_with("  ✓ 0 nodes now searchable in Trace › Graph\n")) << graph.out;
  EXPECT_EQ(cloud.requests().size(), before);
}

TEST(CliLiveSyncHistoryE2E, TheStoredTokenGoesOnlyWhereSignInPointed) {
  zelk_test::StubHttpServer elsewhere(cloud_answer);
  // The signed-in address answers every sync with a redirect to another port.
  zelk_test::StubHttpServer cloud([&](const StubRequest&) {
    return StubResponse{307, "", {{"Location", elsewhere.origin() + "/api/v1/sync/checkpoints"}}};
  });
  Scratch s;
  s.repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  s.commit("src/lib.rs", "fn one() -> i32 { 1 }\n", "first");
  zelk_test::write_text(s.repo.root() / ".zelk/snapshots/a.json", R"({"file_path":"src/lib.rs","content":"x"})");
  s.sign_in(cloud.origin());
  for (const char* verb : {"commits", "graph", "backfill"}) {
    Ran r = s.zelk({"live", "sync", verb});
    EXPECT_EQ(r.status, 0) << verb << r.err;
    EXPECT_NE(r.out.find(std::string(" 0 ")), std::string::npos) << verb << ": nothing counted as sent\n" << r.out;
  }
  EXPECT_EQ(cloud.requests().size(), 3u);
  EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect carried the token to another address";
  // An address from the environment alone never gets the stored token.
  zelk_test::write_text(s.credentials(), R"({"cloud_api_token":"tok-9","sync_enabled":true})");
  for (const char* verb : {"commits", "graph", "backfill"}) {
    Ran r = zelk_e2e::run_zelk({"live", "sync", verb}, s.repo.root(), s.repo.home(), {{"ZELK_CLOUD_URL", elsewhere.origin()}});
    EXPECT_EQ(r.status, 0) << verb << r.err;
  }
  for (const auto& r : elsewhere.requests())
    EXPECT_NE(r.headers.count("authorization") ? r.headers.at("authorization") : "", "Bearer tok-9") << r.target;
}

TEST(CliLiveSyncHistoryE2E, StatusShowsTheCloudsCountsAndWhatWaitsInTheOutbox) {
  std::string answer;
  int code = 200;
  zelk_test::StubHttpServer cloud([&](const StubRequest&) { return StubResponse{code, answer, {}}; });
  Scratch s;
  s.repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  s.commit("src/lib.rs", "fn one() -> i32 { 1 }\n", "first");
  s.sign_in(cloud.origin());
  std::string branch = s.repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
  branch.erase(branch.find_last_not_of('\n') + 1);
  const std::string head = "🔄 Zelk Sync — Status\n\n  ↳ acme/widgets on " + branch + "\n";
  struct Case {
    std::string answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"pending_changes":0,"total_synced_functions":12,"active_pushers":2})",
       "\n  • synced functions: 12\n  • pending from others: 0\n  • active pushers (5m): 2\n"},
      {R"({"pending_changes":3,"total_synced_functions":12,"active_pushers":1})",
       "\n  • synced functions: 12\n  • pending from others: 3\n  • active pushers (5m): 1\n"
       "\n  💡 Run zelk live sync pull to apply teammate changes\n"},
      // Counts the service leaves out read 0.
      {R"({})", "\n  • synced functions: 0\n  • pending from others: 0\n  • active pushers (5m): 0\n"},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    Ran r = s.zelk({"live", "sync", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + c.out) << c.answer;
  }
  auto asked = cloud.requests().back();
  EXPECT_EQ(asked.method, "GET");
  EXPECT_TRUE(asked.target.starts_with("/api/v1/live/sync/status?")) << asked.target;
  EXPECT_NE(asked.target.find("&branch=" + branch), std::string::npos) << asked.target;
  EXPECT_EQ(asked.headers.at("authorization"), "Bearer tok-9");

  // Entries waiting in the local outbox are named with the way to retry them.
  zelk_test::write_text(s.repo.root() / ".zelk/outbox/1.json", "{}");
  zelk_test::write_text(s.repo.root() / ".zelk/outbox/2.json", "{}");
  answer = R"({"pending_changes":0,"total_synced_functions":1,"active_pushers":0})";
  Ran queued = s.zelk({"live", "sync", "status"});
  EXPECT_EQ(queued.status, 0) << queued.err;
  EXPECT_TRUE(queued.out.ends_with("  • queued in local outbox: 2 — run zelk outbox --flush to retry\n")) << queued.out;

  // A status that cannot be fetched is its line and exit status 1; signed out, nobody is asked.
  code = 500;
  Ran failed = s.zelk({"live", "sync", "status"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.starts_with(head + "  ✗ Could not fetch sync status: ")) << failed.out;
  stdfs::remove(s.credentials());
  const std::size_t before = cloud.requests().size();
  Ran signed_out = s.zelk({"live", "sync", "status"});
  EXPECT_EQ(signed_out.status, 1);
  EXPECT_TRUE(signed_out.out.starts_with(head + "  ✗ Could not fetch sync status: ")) << signed_out.out;
  EXPECT_EQ(cloud.requests().size(), before);
}

}  // namespace
