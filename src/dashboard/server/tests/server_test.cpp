// The dashboard on a loopback port: who it answers (the Host rule, the token
// of the changing routes), its route table, and the plan, review, snapshot and
// checkpoint endpoints over a work tree that also carries hostile links.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "code/checkpoint/checkpoint.hpp"
#include "code/checkpoint/store.hpp"
#include "code/snapshot/snapshot.hpp"
#include "dashboard/server/server.hpp"
#include "memory/store/store.hpp"
#include "session/session_store/session_store.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace sv = zelk::server;
namespace stdfs = std::filesystem;

namespace {

// Drives the dashboard over real HTTP: the fixture makes a temporary work tree and home, starts a
// server on a free port, and offers calls that send a request, demand a 200 with JSON, or read the
// token from disk. Tests seed plans, reviews, notes, snapshots and settings straight into those
// directories, often after the server has started, so the endpoints have to look at the disk when
// asked. Members are destroyed in reverse order, so the directory, declared first, goes last, and
// the stream that the server writes to outlives the server.
struct Dashboard {
  zelk_test::TempDir dir{"zelk-dashboard"};
  stdfs::path work = dir / "work";
  stdfs::path home = dir / "home";
  std::ostringstream out;
  sv::Running running;

  // `clock`, when given, is the server's clock.
  explicit Dashboard(bool git = true, std::function<std::chrono::system_clock::time_point()> clock = {}) {
    stdfs::create_directories(work);
    stdfs::create_directories(home);
    // With git false the work directory stays a plain directory, which is how the tests reach the
    // replies given outside a repository.
    if (git) zelk_test::init_repo_with_commit(work);
    zelk::repo::Context ctx;
    ctx.cwd = work;
    ctx.home = home;
    ctx.env["HOME"] = home.string();
    if (clock) ctx.clock = std::move(clock);
    auto r = sv::start_dashboard(ctx, 0, out, false);
    // A constructor cannot use the fatal ASSERT macros, as they return from the function. After a
    // failed start the server pointer stays null, which is why the destructor tests it.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) running = std::move(*r);
  }
  ~Dashboard() {
    if (running.server) running.server->stop();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(running.port); }
  // The address always comes from host(), so the connection reaches this server whatever Host
  // header a test passes. A transport failure is recorded and answered with a default Response, so
  // the calling test goes on.
  zelk::http::Response ask(const std::string& method, const std::string& path, std::vector<zelk::http::Header> headers = {},
                           std::optional<std::string> body = std::nullopt) const {
    zelk::http::Request q;
    q.method = method;
    q.url = "http://" + host() + path;
    q.headers = std::move(headers);
    q.body = std::move(body);
    auto r = zelk::http::send(q);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : zelk::http::Response{};
  }
  zelk::Json get_json(const std::string& path) const {
    auto r = ask("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    return zelk::Json::parse(r.body);
  }
  std::string token() const {
    std::string t = zelk_test::read_text(home / ".zelk/dashboard.token");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
};

}  // namespace

TEST(Dashboard, OnlyTheLoopbackNamesWithThePortAreAnswered) {
  Dashboard d;
  const std::string port = std::to_string(d.running.port);
  struct Case {
    std::string host;
    long status;
  };
  // The refused names cover near misses: a right name with the wrong port, a right address with no
  // port, and a foreign name that merely begins with localhost. LOCALHOST shows that the
  // comparison ignores case.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403}, {"127.0.0.1:1", 403}, {"127.0.0.1", 403}, {"localhost.evil.example:" + port, 403},
  };
  for (const Case& c : cases) {
    // The foreign Origin is sent in the accepted cases too, so the status here depends on Host
    // alone.
    auto r = d.ask("GET", "/api/plan", {{"Host", c.host}, {"Origin", "http://evil.example"}});
    EXPECT_EQ(r.status, c.status) << c.host;
  }
  EXPECT_NE(d.out.str().find("Starting Zelk Local Web Dashboard"), std::string::npos);
}

TEST(Dashboard, ChangesNeedTheTokenAndNoReplyOpensItToOtherOrigins) {
  Dashboard d;
  const std::string t = d.token();
  ASSERT_EQ(t.size(), 64u);
  // Only the owner may read and write the token file. The mask leaves out the set-id and sticky
  // bits, so just the nine ordinary permission bits are compared.
  EXPECT_EQ(stdfs::status(d.home / ".zelk/dashboard.token").permissions() & stdfs::perms::all, stdfs::perms(0600));
  struct Case {
    const char* name;
    std::vector<zelk::http::Header> headers;
    long status;
  };
  // The third case sends the true token without the Bearer scheme and is still refused. The fourth
  // has a valid token but a wrong content type, and gets 415 instead of 401.
  const std::vector<Case> cases = {
      {"no token", {{"Content-Type", "application/json"}}, 401},
      {"wrong token", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"token not bearer", {{"Content-Type", "application/json"}, {"Authorization", t}}, 401},
      {"right token, not JSON", {{"Content-Type", "text/plain"}, {"Authorization", "Bearer " + t}}, 415},
      {"right token", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + t}}, 200},
  };
  for (const char* path : {"/api/config", "/api/rewind", "/api/webhook/rollback"}) {
    for (const Case& c : cases) {
      auto r = d.ask("POST", path, c.headers, "{}");
      // Past the guard an empty object fits only the configuration's body.
      const long want = c.status == 200 && std::string(path) != "/api/config" ? 422 : c.status;
      EXPECT_EQ(r.status, want) << path << ": " << c.name;
    }
  }
  // A second start keeps the same token.
  Dashboard again;
  (void)again;
  EXPECT_EQ(d.token(), t);
}

TEST(Dashboard, RouteTable) {
  Dashboard d;
  auto page = d.ask("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, sv::page());
  // Nothing is loaded from elsewhere: the libraries are inlined (they carry
  // addresses in their texts, but the page names none to load).
  for (const char* ref : {"<script src", "src=\"http", "src='http", "href=\"http", "url(http", "url(\"http", "<link"})
    EXPECT_EQ(page.body.find(ref), std::string::npos) << ref;
  // A known path with the wrong method gives 405, while an unknown path gives 404.
  EXPECT_EQ(d.ask("PUT", "/api/config").status, 405);
  EXPECT_EQ(d.ask("GET", "/api/webhook/rollback").status, 405);
  EXPECT_EQ(d.ask("GET", "/api/nothing").status, 404);
  EXPECT_EQ(d.get_json("/api/plans/active"), d.get_json("/api/plan"));
  // The empty forms differ: reviews come wrapped in an object with a total, checkpoints as a bare
  // array. Clients depend on both shapes, so they are compared as text.
  EXPECT_EQ(d.get_json("/api/reviews").dump(), R"({"reviews":[],"total":0})");
  EXPECT_EQ(d.get_json("/api/checkpoints").dump(), "[]");
  auto status = d.get_json("/api/status");
  EXPECT_EQ(status["data"]["total_checkpoints"], 0);
  EXPECT_EQ(status["data"]["default_base"], "main");
  EXPECT_TRUE(status["data"]["session"].is_null());
}

TEST(Dashboard, PlansAreReadInsideTheWorkTreeOnly) {
  Dashboard d;
  const stdfs::path plans = d.work / ".zelk/plans";
  stdfs::create_directories(plans);
  // The secret lies beside the work tree, not in it, so the links below lead out of the tree
  // although their own names look like ordinary plan files.
  const stdfs::path secret = d.dir / "id_ed25519";
  zelk_test::write_file(secret, "PRIVATE KEY");
  stdfs::create_symlink(secret, plans / "x.xml");
  stdfs::create_symlink(secret, plans / "PLAN.md");
  zelk_test::write_file(plans / "notes.txt", "é");
  auto active = d.get_json("/api/plan");
  EXPECT_EQ(active["status"], "empty");  // the link is never read
  auto listed = d.get_json("/api/plans");
  // The directory has three entries, but the two links are left out of both the list and the
  // total.
  EXPECT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["plans"][0]["name"], "notes.txt");
  // The size is in bytes: the single character in notes.txt takes two in UTF-8.
  EXPECT_EQ(listed["plans"][0]["size"], 2);
  EXPECT_EQ(listed.dump().find("PRIVATE"), std::string::npos);

  stdfs::remove(plans / "PLAN.md");
  stdfs::remove(plans / "x.xml");  // an unreadable first match would end the search
  zelk_test::write_file(plans / "PLAN.md", "# Ship\n- [x] **parse**\n- [ ] write\n");
  active = d.get_json("/api/plan");
  // Comparing the dumped text also fixes the key order: status comes before active_plan, although
  // it sorts after it.
  EXPECT_EQ(active.dump(), R"({"status":"ok","active_plan":{"content":"# Ship\n- [x] **parse**\n- [ ] write\n"}})");

  // The plans directory itself as a link out of the tree: nothing.
  stdfs::remove_all(plans);
  stdfs::create_directories(d.dir / "outside");
  zelk_test::write_file(d.dir / "outside/PLAN.md", "outside");
  // Here PLAN.md is a regular file and the link sits one level up, so a check of the last path
  // component alone would let it through.
  stdfs::create_directory_symlink(d.dir / "outside", plans);
  EXPECT_EQ(d.get_json("/api/plan")["status"], "empty");
  EXPECT_EQ(d.get_json("/api/plans")["total"], 0);
}

TEST(Dashboard, ReviewsAndSnapshots) {
  Dashboard d;
  zelk_test::write_file(d.work / ".zelk/reviews/a.json", "[1,2]");
  // Of the files in reviews only a.json counts. The upper-case extension is not matched, c.json
  // does not parse, and d.json is a link to nothing; each is passed over without failing the
  // request. last_review.json is added after the directory's entries, which gives the total of 2.
  zelk_test::write_file(d.work / ".zelk/reviews/b.JSON", "{\"no\":1}");
  zelk_test::write_file(d.work / ".zelk/reviews/c.json", "not json");
  zelk_test::write_file(d.work / ".zelk/last_review.json", "{\"risk_score\":3}");
  stdfs::create_symlink(d.dir / "nowhere.json", d.work / ".zelk/reviews/d.json");
  auto reviews = d.get_json("/api/reviews");
  EXPECT_EQ(reviews.dump(), R"({"reviews":[[1,2],{"risk_score":3}],"total":2})");
  auto snaps = d.get_json("/api/snapshots");
  EXPECT_EQ(snaps["total"], 0);
  EXPECT_TRUE(snaps["snapshots"].empty());
}

TEST(Dashboard, OutsideARepositoryCheckpointsSaySo) {
  Dashboard d(false);
  // get_json insists on status 200, so the failure is carried in the body: an object with an error
  // field where a repository would give an array.
  auto c = d.get_json("/api/checkpoints");
  ASSERT_TRUE(c.is_object());
  EXPECT_TRUE(c["error"].get<std::string>().starts_with("Failed to open repository: ")) << c.dump();
  // The status endpoint does not fail with it; it still answers, with a count of zero.
  EXPECT_EQ(d.get_json("/api/status")["data"]["logic_nodes_tracked"], 0);
}

TEST(Dashboard, ConfigurationReadsAndChangesNineSettings) {
  Dashboard d;
  const std::vector<zelk::http::Header> auth = {{"Content-Type", "application/json"},
                                                {"Authorization", "Bearer " + d.token()}};
  const stdfs::path file = d.home / ".zelk/credentials.json";
  // The file holds a key that must not be shown, a model the request will leave alone, and a token
  // that this endpoint must not change.
  zelk_test::write_file(file, R"({"anthropic_api_key":"sk-stored","model_auditor":"m1","cloud_api_token":"keep"})");
  auto before = d.get_json("/api/config")["config"];
  // The reply says only whether a key is stored; the next check makes sure its text is nowhere in
  // it.
  EXPECT_EQ(before["has_anthropic_key"], true);
  EXPECT_EQ(before.dump().find("sk-stored"), std::string::npos);
  EXPECT_EQ(d.ask("POST", "/api/config", auth,
                  R"({"telemetry_enabled":false,"dev_mode":"true","model_auditor":null,"model_architect":"",
                      "cloud_api_token":"evil"})")
                .body,
            R"({"status":"ok"})");
  // The request, field by field: the boolean false is taken, the string "true" does not switch
  // dev_mode on, null leaves model_auditor at m1, and an empty string is a value in its own right
  // and is stored as such.
  auto after = d.get_json("/api/config")["config"];
  EXPECT_EQ(after["telemetry_enabled"], false);
  EXPECT_EQ(after["dev_mode"], false);
  EXPECT_EQ(after["model_auditor"], "m1");
  EXPECT_EQ(after["model_architect"], "");
  // The raw file is read because the reply does not show these fields. Saving must carry over what
  // the request cannot set: the old cloud token stays, the sent one is dropped, and the API key
  // survives.
  const std::string stored = zelk_test::read_text(file);
  EXPECT_NE(stored.find("keep"), std::string::npos);
  EXPECT_EQ(stored.find("evil"), std::string::npos);
  EXPECT_NE(stored.find("sk-stored"), std::string::npos);

  // A file that does not load is left byte for byte, and the reply says so.
  zelk_test::write_file(file, "{broken");
  auto r = d.ask("POST", "/api/config", auth, R"({"dev_mode":true})");
  auto reply = zelk::Json::parse(r.body);
  EXPECT_EQ(reply["status"], "error");
  EXPECT_TRUE(reply["message"].is_string());
  EXPECT_EQ(zelk_test::read_text(file), "{broken");
}

namespace {

zelk::models::AstNode node(const std::string& name, const std::string& kind = "function_item",
                           std::vector<std::string> deps = {}, std::optional<std::uint32_t> line = std::nullopt) {
  zelk::models::AstNode n;
  n.identifier = name;
  n.kind = kind;
  for (auto& d : deps) n.dependencies.push_back({d, std::nullopt});
  n.start_line = line;
  return n;
}

// One commit with a checkpoint note per call, newest last.
void checkpoint_commit(const stdfs::path& work, const std::string& intent, std::uint64_t ts,
                       std::vector<zelk::models::AstNode> nodes) {
  // The intent is also the file's content, so consecutive calls need different intents for git to
  // have something to commit.
  zelk_test::write_file(work / "f.txt", intent);
  zelk_test::git(work, {"add", "f.txt"});
  zelk_test::git(work, {"commit", "-q", "-m", intent});
  const std::string head = zelk_test::chomp(zelk_test::git(work, {"rev-parse", "HEAD"}).out);
  auto store = zelk::checkpoint::CheckpointStore::open(work);
  ASSERT_TRUE(store);
  zelk::checkpoint::CheckpointData c;
  // The id is derived from the intent, which lets a test predict it: intent "two" gives "id-two".
  c.id = "id-" + intent;
  c.agent_id = "cursor";
  c.intent = intent;
  c.timestamp = ts;
  c.ast_nodes = std::move(nodes);
  ASSERT_TRUE(store->add_note(head, c));
}

}  // namespace

TEST(Dashboard, MetricsCountChurnOverEveryCheckpoint) {
  Dashboard d;
  // Of these five nodes only handleSubmit reaches the churn list. It occurs in both checkpoints
  // and so counts 2, while parseInput, from the second one, counts 1.
  checkpoint_commit(d.work, "first", 1000,
                    {node("handleSubmit", "function_item", {}, 1), node("run"), node("useState"),
                     node("longVariable", "variable_declarator", {"handleSubmit"}), node("[destructured]")});
  checkpoint_commit(d.work, "second", 2000, {node("handleSubmit", "function_item", {"parseInput"}, 9), node("parseInput")});
  zelk_test::write_file(d.work / ".zelk/last_review.json", R"({"risk_score":7.5,"bugs":[1,2]})");
  auto m = d.get_json("/api/metrics");
  EXPECT_EQ(m["total_checkpoints"], 2);
  EXPECT_EQ(m["top_churned_nodes"].dump(), R"([["handleSubmit",2],["parseInput",1]])");
  const auto& top = m["top_churned_nodes_rich"][0];
  EXPECT_EQ(top["start_line"], 1);  // the detail of the oldest occurrence
  EXPECT_EQ(top["dep_count"], 0);
  EXPECT_EQ(top["ref_count"], 1);   // named by an ignored node all the same
  // parseInput is named by handleSubmit in the second checkpoint, so references are gathered
  // beyond the oldest one.
  EXPECT_EQ(m["top_churned_nodes_rich"][1]["ref_count"], 1);
  // The counts are list lengths: two entries in bugs give bug_count 2, and lists that are absent
  // give 0. The fractional score 7.5 comes out as 0, and an absent creation time as an empty
  // string.
  EXPECT_EQ(m["review_history"].dump(),
            R"([{"risk_score":0,"bug_count":2,"security_count":0,"violation_count":0,"changes":0,"created_at":""}])");
  // Names left out of the churn list still count by kind: handleSubmit, run, useState and
  // [destructured] make the 4.
  EXPECT_EQ(m["node_kind_distribution"]["function_item"], 4);  // the oldest checkpoint's nodes
  EXPECT_EQ(m["node_kind_distribution"]["variable_declarator"], 1);
  auto checkpoints = d.get_json("/api/checkpoints");
  ASSERT_EQ(checkpoints.size(), 2u);
  Dashboard outside(false);
  EXPECT_TRUE(outside.get_json("/api/metrics")["error"].get<std::string>().starts_with("Failed to open repository: "));
}

TEST(Dashboard, RewindPreviewReadsOnlyInsideTheTree) {
  Dashboard d;
  zelk::repo::Context ctx;
  ctx.cwd = d.work;
  ctx.home = d.home;
  // This store is opened on the same work tree and home as the server, so what the test records
  // here is what the endpoint finds.
  zelk::snapshot::SnapshotStore snaps(ctx);
  zelk_test::write_file(d.work / "src/a.rs", "fn handle() {}\n");
  // The snapshot copies the file as it is now, so it has to be taken before the next line replaces
  // the content.
  ASSERT_TRUE(snaps.snapshot_file("src/a.rs", "pre_rewind", "agent"));
  zelk_test::write_file(d.work / "src/a.rs", "fn other() {}\n");
  const std::vector<zelk::http::Header> auth = {{"Content-Type", "application/json"},
                                                {"Authorization", "Bearer " + d.token()}};
  auto r = zelk::Json::parse(d.ask("POST", "/api/rewind", auth, R"({"identifier":"handle","file":"src/a.rs","force":true})").body);
  EXPECT_EQ(r["status"], "ok");
  // old_source is the file as it stands on disk, restored_source the text from the snapshot that
  // contains the identifier.
  EXPECT_EQ(r["old_source"], "fn other() {}\n");
  EXPECT_EQ(r["restored_source"], "fn handle() {}\n");
  auto none = zelk::Json::parse(d.ask("POST", "/api/rewind", auth, R"({"identifier":"zzz","file":"src/a.rs"})").body);
  EXPECT_EQ(none["message"], "No snapshot found containing 'zzz' in 'src/a.rs'");
  auto missing = d.ask("POST", "/api/rewind", auth, R"({"identifier":"handle"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("missing field `file`"), std::string::npos) << missing.body;

  // A file named with ".." or through a link is never read, even with a snapshot recorded under that name.
  const stdfs::path secret = d.dir / "secret.txt";
  zelk_test::write_file(secret, "fn handle() SECRET");
  // The link points to the parent of the work tree, so up/secret.txt reaches the secret by a path
  // with no ".." in it.
  stdfs::create_directory_symlink(d.dir.path(), d.work / "up");
  (void)snaps.snapshot_file("../secret.txt", "pre_rewind", "agent");  // the store may refuse such a name itself
  // This one must succeed: with a snapshot on record, the endpoint cannot pass merely because it
  // found nothing to show.
  ASSERT_TRUE(snaps.snapshot_file("up/secret.txt", "pre_rewind", "agent"));
  for (const char* file : {"../secret.txt", "up/secret.txt"}) {
    auto body = d.ask("POST", "/api/rewind", auth, std::string(R"({"identifier":"handle","file":")") + file + "\"}").body;
    // value() falls back to an empty string, so a reply without old_source, such as an error,
    // passes as well.
    EXPECT_EQ(zelk::Json::parse(body).value("old_source", std::string()).find("SECRET"), std::string::npos) << file;
  }
}

TEST(Dashboard, RollbackToAnUnknownSnapshotChangesNothing) {
  Dashboard d;
  const std::vector<zelk::http::Header> auth = {{"Content-Type", "application/json"},
                                                {"Authorization", "Bearer " + d.token()}};
  // An uncommitted file is what a rollback would touch first, so finding it unchanged shows that
  // the unknown id was refused before any work on the tree.
  zelk_test::write_file(d.work / "dirty.txt", "mine");
  auto r = zelk::Json::parse(d.ask("POST", "/api/webhook/rollback", auth, R"({"snapshot_id":"nope"})").body);
  EXPECT_EQ(r["status"], "error");
  EXPECT_NE(r["message"].get<std::string>().find("no snapshot nope"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(d.work / "dirty.txt"), "mine");
  EXPECT_NE(d.out.str().find("Rollback did not run"), std::string::npos);
  // An array is valid JSON but not the object the route expects, hence 422 and not a rollback
  // error.
  EXPECT_EQ(d.ask("POST", "/api/webhook/rollback", auth, "[]").status, 422);
}

TEST(Dashboard, GraphOfTheLatestCheckpoint) {
  Dashboard d;
  EXPECT_EQ(d.get_json("/api/graph").dump(), R"({"nodes":[],"edges":[]})");
  // The four dependencies are four edge cases: lex gives an edge, parse names itself and gives
  // none, missing has no node and gives none, and init matches two nodes but gives a single edge.
  auto parse = node("parse", "function_item", {"lex", "parse", "missing", "init"});
  parse.content_hash = "abc";
  auto init_a = node("init"), init_b = node("init");
  init_b.content_hash = std::string(64, 'f');
  // This earlier checkpoint is here to be ignored: old must not appear among the graph's nodes.
  checkpoint_commit(d.work, "one", 1000, {node("old")});
  checkpoint_commit(d.work, "two", 2000,
                    {parse, node("lex"), node("go"), node("[key]"), node("(anon)"), node("zlib"), node("require"),
                     init_a, init_b});
  auto g = d.get_json("/api/graph");
  std::vector<std::string> ids;
  for (const auto& n : g["nodes"]) ids.push_back(n["id"]);
  // go, (anon) and require are dropped and the rest keep the checkpoint's order. Bracketed names
  // stay here, unlike in the churn list of the metrics, and the two init nodes are not merged.
  EXPECT_EQ(ids, (std::vector<std::string>{"parse", "lex", "[key]", "zlib", "init", "init"}));
  EXPECT_EQ(g["edges"].dump(), R"([{"source":"parse","target":"lex"},{"source":"parse","target":"init"}])");
  EXPECT_EQ(g["nodes"][0]["content_hash"], "abc");
  // A hash of 64 characters is cut to its first 12, while the shorter "abc" above is passed
  // through whole.
  EXPECT_EQ(g["nodes"][5]["content_hash"], std::string(12, 'f'));
  // Both init nodes are in the same checkpoint, so churn counts occurrences and not checkpoints.
  EXPECT_EQ(g["nodes"][4]["churn"], 2);
  EXPECT_EQ(g["checkpoint_id"], "id-two");
  EXPECT_EQ(g["total_edges"], 2);
}

TEST(Dashboard, StatusCarriesTheMemorySummaryAndTheActiveSession) {
  Dashboard d;
  zelk::repo::Context ctx;
  ctx.cwd = d.work;
  ctx.root = d.work;
  ctx.home = d.home;
  // The identity is written through a separate store after the server has started, so the status
  // reply has to pick it up from disk.
  ASSERT_TRUE(zelk::memory::MemoryStore(ctx).set_identity("parser-kit", {"c++"}));
  auto status = d.get_json("/api/status")["data"];
  ASSERT_TRUE(status["memory"].is_object()) << status.dump();
  EXPECT_EQ(status["memory"]["project"], "parser-kit");
}

TEST(Dashboard, APortInUseFailsAfterTheStartLines) {
  Dashboard first;
  zelk::repo::Context ctx;
  ctx.cwd = first.work;
  ctx.home = first.home;
  std::ostringstream out;
  // The first server still holds the port, so this bind must fail.
  auto second = sv::start_dashboard(ctx, first.running.port, out, false);
  ASSERT_FALSE(second);
  // Only the start of the message is compared, because what follows the colon is the reason for
  // the failed bind.
  EXPECT_TRUE(second.error().message.starts_with("Failed to bind to 127.0.0.1:" + std::to_string(first.running.port) + ": "))
      << second.error().message;
  EXPECT_NE(out.str().find("Press Ctrl+C to stop the server."), std::string::npos);
}

TEST(Dashboard, EndpointsOverARepositoryWithHistory) {
  Dashboard d;
  checkpoint_commit(d.work, "first", 1000, {node("lex")});
  checkpoint_commit(d.work, "second", 2000, {node("lex"), node("parse")});

  zelk::repo::Context ctx;
  ctx.cwd = d.work;
  ctx.root = d.work;
  ctx.home = d.home;
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // Each reading moves the clock on by a millisecond, so no two records share a time and newest
  // first has one answer. The lambda holds t by reference, so t must outlive the stores built from
  // this context.
  ctx.clock = [&t] { return t += std::chrono::milliseconds(1); };
  const zelk::session::SessionDerudur sessions(ctx, 1);
  zelk::session::AgentSession older, newer;
  older.session_id = "s-old";
  older.agent_id = "cursor";
  older.started_at = 100;
  older.last_activity = 150;
  newer.session_id = "s-new";
  newer.agent_id = "aider";
  newer.phase = zelk::session::SessionPhase::Ended;
  newer.started_at = 200;
  newer.last_activity = 260;
  // The files are deliberately out of alphabetical order: the reply must list them as they were
  // recorded.
  newer.files_touched = {"src/b.rs", "src/a.rs"};
  newer.checkpoint_count = 2;
  newer.first_prompt = "a prompt that stays home";
  ASSERT_TRUE(sessions.save_session(older));
  ASSERT_TRUE(sessions.save_session(newer));

  zelk::snapshot::SnapshotStore snaps(ctx);
  // Sixty rounds over three files make 20 copies of each, well under the limit, so none is
  // discarded and the total can be checked as 60.
  for (int i = 0; i < 60; ++i) {  // three files, as the store keeps at most 50 copies of one
    const std::string file = "src/" + std::string(1, static_cast<char>('a' + i % 3)) + ".rs";
    zelk_test::write_file(d.work / file, "fn v" + std::to_string(i) + "() {}\n");
    ASSERT_TRUE(snaps.snapshot_file(file, i == 59 ? "pre_rewind" : "edit", "agent-" + std::to_string(i)));
  }
  zelk_test::write_file(d.work / ".zelk/plans/PLAN.md", "# Ship\n- [ ] parse\n");
  zelk_test::write_file(d.work / ".zelk/plans/later.md", "later");
  zelk_test::write_file(d.work / ".zelk/reviews/r1.json", R"({"risk_score":2})");

  struct Case {
    const char* path;
    const char* pointer;
    const char* want;  // JSON
  };
  // An empty pointer selects the whole reply. The snapshot rows stop at 50 while the total stays
  // 60: newest first, row 0 is agent-59 and row 49 is agent-10, and the ten oldest are not listed.
  // later.md raises the number of plans to 2 but does not replace PLAN.md as the active one.
  const std::vector<Case> cases = {
      {"/api/checkpoints", "/0/intent", R"("second")"},
      {"/api/checkpoints", "/1/intent", R"("first")"},
      {"/api/sessions", "/total", "2"},
      {"/api/sessions", "/sessions/0",
       R"({"session_id":"s-new","agent_id":"aider","phase":"Ended","started_at":200,"last_activity":260,
           "files_touched":["src/b.rs","src/a.rs"],"checkpoint_count":2})"},
      {"/api/sessions", "/sessions/1/phase", R"("Active")"},
      {"/api/snapshots", "/total", "60"},
      {"/api/snapshots", "/snapshots/0/trigger", R"("pre_rewind")"},
      {"/api/snapshots", "/snapshots/0/agent_id", R"("agent-59")"},
      {"/api/snapshots", "/snapshots/49/agent_id", R"("agent-10")"},
      {"/api/plan", "", R"({"status":"ok","active_plan":{"content":"# Ship\n- [ ] parse\n"}})"},
      {"/api/plans", "/total", "2"},
      {"/api/reviews", "", R"({"reviews":[{"risk_score":2}],"total":1})"},
      {"/api/status", "/data/total_checkpoints", "2"},
      {"/api/status", "/data/total_snapshots", "60"},
  };
  for (const Case& c : cases) {
    const zelk::Json got = d.get_json(c.path);
    const zelk::Json::json_pointer at(c.pointer);
    // at() throws when the pointer leads nowhere, so its presence is asserted first, with the
    // start of the reply as the message.
    ASSERT_TRUE(got.contains(at)) << c.path << c.pointer << ": " << got.dump().substr(0, 400);
    EXPECT_EQ(got.at(at), zelk::Json::parse(c.want)) << c.path << c.pointer;
  }
  // Rows carry what the table lists and nothing more: no snapshot content, no prompt.
  const auto snapshot_rows = d.get_json("/api/snapshots")["snapshots"];
  EXPECT_EQ(snapshot_rows.size(), 50u);
  for (const auto& row : snapshot_rows) EXPECT_EQ(row.size(), 4u) << row.dump();
  EXPECT_EQ(d.get_json("/api/snapshots").dump().find("fn v"), std::string::npos);
  EXPECT_EQ(d.get_json("/api/sessions").dump().find("prompt"), std::string::npos);
}

// Two rollbacks sent together run one after the other, each answered in
// full, and neither loses the uncommitted work the other saved, even with a
// clock that reads the same for both.
TEST(Dashboard, TwoRollbacksRunOneAfterTheOther) {
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // The server's clock never moves, so names for saved work that rest on the time alone would
  // collide.
  Dashboard d(true, [fixed] { return fixed; });
  const std::vector<zelk::http::Header> auth = {{"Content-Type", "application/json"},
                                                {"Authorization", "Bearer " + d.token()}};
  zelk_test::write_file(d.work / "a.txt", "one\n");
  zelk_test::git(d.work, {"add", "a.txt"});
  zelk_test::git(d.work, {"commit", "-q", "-m", "one"});
  zelk::safety_snapshot::RealGit git(d.work);
  // Two snapshots are taken at the same commit, one of a clean tree and one with a.txt edited. The
  // second is the target of both rollbacks, the first of the last one below.
  auto clean = zelk::safety_snapshot::take(git, "clean", 1);
  ASSERT_TRUE(clean) << clean.error().message;
  zelk_test::write_file(d.work / "a.txt", "edited at snapshot time\n");
  auto edited = zelk::safety_snapshot::take(git, "edited", 1);
  ASSERT_TRUE(edited) << edited.error().message;
  zelk_test::write_file(d.work / "a.txt", "work of mine\n");
  zelk_test::write_file(d.work / "b.txt", "later\n");
  zelk_test::git(d.work, {"add", "b.txt"});
  // Only b.txt was staged, so the change to a.txt stays uncommitted while HEAD moves past the
  // snapshots. A rollback then has both a commit to undo and work to save.
  zelk_test::git(d.work, {"commit", "-q", "-m", "later"});

  const std::string body = R"({"snapshot_id":")" + edited->id + "\"}";
  // Each thread writes its own element, and the jthreads join at the end of the block, so the
  // replies are complete and can be read without a lock.
  zelk::Json replies[2];
  {
    std::jthread first([&] { replies[0] = zelk::Json::parse(d.ask("POST", "/api/webhook/rollback", auth, body).body); });
    std::jthread second([&] { replies[1] = zelk::Json::parse(d.ask("POST", "/api/webhook/rollback", auth, body).body); });
  }
  std::vector<std::string> saved;
  for (const auto& r : replies) {
    ASSERT_EQ(r["status"], "success") << r.dump();
    ASSERT_TRUE(r["saved_work_ref"].is_string()) << r.dump();
    saved.push_back(r["saved_work_ref"]);
  }
  ASSERT_NE(saved[0], saved[1]);
  // One of them kept my work, the other the snapshot's edits it found reapplied.
  std::vector<std::string> kept;
  for (const auto& ref : saved) kept.push_back(zelk_test::git(d.work, {"show", ref + ":a.txt"}).out);
  // Either request may run first, so the saved contents are sorted before they are compared.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"edited at snapshot time\n", "work of mine\n"}));
  EXPECT_EQ(zelk_test::read_text(d.work / "a.txt"), "edited at snapshot time\n");
  // b.txt came with the commit made after the snapshot, so going back removes it.
  EXPECT_FALSE(stdfs::exists(d.work / "b.txt"));

  // The console shows each rollback whole, the second after the first.
  std::istringstream lines(d.out.str());
  std::vector<std::string> seen;
  // Each matching console line becomes a short word. Had the rollbacks overlapped, the list could
  // begin with two starts; run in turn, they give start, back, kept twice over.
  for (std::string l; std::getline(lines, l);)
    if (l.find("Rolling back") != std::string::npos || l.find("Back to") != std::string::npos ||
        l.find("not gone") != std::string::npos)
      seen.push_back(l.find("Rolling back") != std::string::npos ? "start" : l.find("Back to") != std::string::npos ? "back" : "kept");
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "back", "kept", "start", "back", "kept"}));

  // A clean tree keeps nothing and says so.
  zelk_test::git(d.work, {"checkout", "--", "a.txt"});
  auto last = zelk::Json::parse(
      d.ask("POST", "/api/webhook/rollback", auth, R"({"snapshot_id":")" + clean->id + "\"}").body);
  EXPECT_EQ(last["status"], "success") << last.dump();
  EXPECT_TRUE(last["saved_work_ref"].is_null());
  EXPECT_EQ(last["notes"].back(), "You had nothing uncommitted, so nothing of yours was replaced.");
}
