// Logging an intent from the page, snapshots, and the timeline read from
// every checkout, branch and the cloud at a loopback stub.

#include <future>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "telemetry/telemetry.hpp"
#include "timeline/timeline_support.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk_shell {
namespace {

// Adds nothing to the shared fixture; the subclass gives these tests a suite name of their own.
class LogIntent : public Timeline {};

TEST_F(LogIntent, TheRowIsSignedAppendedMarkedAndRecorded) {
  answer(R"({"signed_block_id":"blk-1","key_id":"k1"})");
  // The third path begins with two dashes, so as a separate argument it would read as an option.
  // The second has status D, which keeps it in the logged changeset but out of the declared
  // writes.
  const Json cs = Json::parse(R"({"files":[{"path":"src/a.rs","status":"M"},{"path":"gone.rs","status":"D"},
                                           {"path":"--output=x","status":"A"}],"source":"page"})");
  // The reply is the timestamp of the new row, taken from the fixture's clock, so it equals the
  // 1700000000 in the line below. The intent goes in with leading blanks and a trailing newline;
  // both the signing argument and the row hold it trimmed.
  EXPECT_EQ(ok("zelk_log_intent", {{"repoRoot", root()}, {"intent", "  -rf the cache\n"}, {"changeset", cs},
                                   {"claudeSessionId", "s-1"}}),
            Json(clock_secs));
  // Page values reach zelk glued to their option or after "--"; the deleted
  // file is no declared write.
  EXPECT_EQ(stub_args(), "sign-intent\n--agent\nzelk-shell\n--writes=src/a.rs\n--writes=--output=x\n--\n-rf the cache\n");
  ASSERT_EQ(log_lines().size(), 1u);
  // Compared as exact text, so the order of the keys counts too. Line counts the page did not send
  // are written as null rather than left out, and captured_at is filled from the same clock as the
  // row's timestamp.
  EXPECT_EQ(log_lines()[0],
            R"({"agent_id":"zelk-shell","changeset":{"block_id":null,"captured_at":1700000000,"files":[)"
            R"({"additions":null,"deletions":null,"path":"src/a.rs","status":"M"},)"
            R"({"additions":null,"deletions":null,"path":"gone.rs","status":"D"},)"
            R"({"additions":null,"deletions":null,"path":"--output=x","status":"A"}],"source":"page"},)"
            R"("claude_session_id":"s-1","intent":"-rf the cache","key_id":"k1","signed_block_id":"blk-1","timestamp":1700000000})");
  EXPECT_EQ(slurp(dir.path() / ".zelk" / ".intent_logged"), "1");
  const auto ops = rows_of(op_log());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["kind"], "log_intent");
  EXPECT_EQ(ops[0]["summary"], "Logged intent: -rf the cache");
  // The undo entry holds just the timestamp, which is therefore what an undo has to find the row
  // by.
  EXPECT_EQ(ops[0]["undo_payload"], Json::parse(R"({"intent_ts":1700000000})"));
}

TEST_F(LogIntent, SigningFailuresLeaveTheRowUnsignedAndBadInputWritesNothing) {
  // One answer of the stubbed signer: what it prints and the exit status it ends with.
  struct Case {
    std::string reply;
    int status;
  };
  // In order: no block id, a good id with a failing exit status, output that is not JSON, and an
  // id that is a number. The second case shows that a usable reply does not count when the program
  // itself failed.
  for (const Case& c : {Case{"{}", 0}, Case{R"({"signed_block_id":"x"})", 1}, Case{"not json", 0},
                        Case{R"({"signed_block_id":7})", 0}}) {
    answer(c.reply, c.status);
    // An empty agentId is still a value and is stored as it is. The last call below leaves the key
    // out and gets the default zelk-shell, which is why rows 0 and 4 are compared.
    ok("zelk_log_intent", {{"repoRoot", root()}, {"intent", "t"}, {"agentId", ""}});
  }
  services.context.env["ZELK_BIN"] = (dir.path() / "missing-zelk").string();
  // The program's path may already be resolved by the calls above, so it has to be forgotten
  // before the new ZELK_BIN can count.
  zelk_cli::forget_resolved_zelk();
  ok("zelk_log_intent", {{"repoRoot", root()}, {"intent", "t"}});
  const auto rows = log_rows();
  // Four rows from the bad replies and one from the missing program: a failed signature costs the
  // row its block id, not its place in the log.
  ASSERT_EQ(rows.size(), 5u);
  for (const Json& r : rows) {
    EXPECT_FALSE(r.contains("signed_block_id")) << r.dump();
    EXPECT_FALSE(r.contains("changeset")) << r.dump();
  }
  EXPECT_EQ(rows[0]["agent_id"], "");
  EXPECT_EQ(rows[4]["agent_id"], "zelk-shell");

  // Both rejected calls must fail before the append, so the log is compared byte for byte with its
  // state here.
  const std::string before = slurp(log());
  EXPECT_EQ(err("zelk_log_intent", {{"repoRoot", root()}, {"intent", " \t\n "}}), "intent is empty");
  EXPECT_TRUE(err("zelk_log_intent", {{"repoRoot", root()}, {"intent", "t"}, {"changeset", Json::parse(R"({"files":[{"x":1}]})")}})
                  .starts_with("invalid args `changeset` for command `zelk_log_intent`: missing field `path`"));
  EXPECT_EQ(slurp(log()), before);
  // A `.zelk` that is a file cannot hold the log.
  zelk_test::TempDir other;
  // Creating the directory fails because a plain file has its name. The check covers just the
  // prefix and leaves the system's reason open.
  spit(other / ".zelk", "file");
  EXPECT_TRUE(err("zelk_log_intent", {{"repoRoot", other.path().string()}, {"intent", "t"}}).starts_with("create .zelk: "));
}

// With the user's consent, each logged intent is one usage event, and the
// first one ever also the activation step.
TEST_F(LogIntent, ALoggedIntentIsAUsageEventWhenTheUserAllowsIt) {
  zelk_test::StubHttpServer events{[](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; }};
  services.context.env["HOME"] = dir.path().string();
  services.context.env["ZELK_POSTHOG_KEY"] = "phc_key";
  services.context.env["ZELK_POSTHOG_HOST"] = events.origin();
  // HOME names this same directory, so the consent has to be stored here before the first intent
  // is logged.
  ASSERT_TRUE(telemetry::write_consent(dir.path(), true, true));
  answer(R"({"signed_block_id":"blk"})");
  // Each call on a runtime of its own, joined, so its deliveries are done.
  auto log_one = [&](Json body) {
    zelk::runtime::Runtime rt(2, 2);
    // A separate set of services ties the call to the runtime above, while the copied context
    // still carries the HOME and key settings made for this test.
    dispatch::Services own;
    own.context = services.context;
    own.runtime = &rt;
    // The reply handler fills the promise and get() waits for it. A reply does not prove that the
    // usage events have gone out, so the join that follows is what makes the server's request list
    // complete.
    std::promise<dispatch::Reply> got;
    dispatch::CommandRequest req{"zelk_log_intent", std::move(body), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle("zelk_log_intent", [&](const std::string&, std::uint32_t, std::uint32_t,
                                                                              const dispatch::Reply& r) { got.set_value(r); })};
    EXPECT_TRUE(dispatch::Dispatcher(own).dispatch(std::move(req)));
    EXPECT_TRUE(got.get_future().get().ok);
    rt.join();
  };
  log_one({{"repoRoot", root()}, {"intent", "one"}, {"changeset", Json::parse(R"({"files":[{"path":"a"}]})")}});
  // Without a block id in the reply the second intent counts as unsigned, and its empty changeset
  // object counts as no changeset. The first call had both, so the two events differ in both
  // properties.
  answer("{}");
  log_one({{"repoRoot", root()}, {"intent", "two"}, {"changeset", Json::object()}});
  std::vector<Json> logged;
  int activations = 0;
  // The first call was joined before the second began, so the logged events arrive in call order
  // and can be checked by index.
  for (const auto& r : events.requests()) {
    const Json b = Json::parse(r.body);
    if (b["event"] == "intent_logged") logged.push_back(b["properties"]);
    if (b["event"] == "activation_step") ++activations;
  }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["has_changeset"], true);
  EXPECT_EQ(logged[0]["signed"], true);
  EXPECT_EQ(logged[1]["has_changeset"], false);
  EXPECT_EQ(logged[1]["signed"], false);
  EXPECT_EQ(activations, 1);
}

class Snapshot : public Timeline {
 protected:
  // Replaces the stub with a script that notes its arguments in a file beside itself, creates an
  // empty snapshot under the directory it runs in, and exits with the given status. It writes to
  // stderr even when it succeeds, so that text may count as an error only with a non-zero status.
  // Running it twice with one name yields no new file.
  void stub_makes(const std::string& name, int status = 0) const {
    spit(stub, fmt::format("#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" >> \"$d/args\"\n"
                           "mkdir -p .zelk/snapshots/d && : > .zelk/snapshots/d/{}\necho 'no space' >&2\nexit {}\n",
                           name, status));
  }
};

TEST_F(Snapshot, EachNewSnapshotFileIsRecorded) {
  stdfs::create_directories(dir.path() / ".zelk" / "snapshots");
  // This snapshot is there before the call and must not be recorded; a new one is told apart by
  // comparing the directory before and after.
  spit(dir.path() / ".zelk" / "snapshots" / "old.snap", "x");
  spit(dir.path() / "-a.rs", "x");
  stub_makes("new.snap");
  EXPECT_EQ(ok("zelk_snapshot", {{"repoRoot", root()}, {"filePath", "-a.rs"}}), Json(nullptr));
  EXPECT_EQ(stub_args(), "snapshot\ncreate\n--\n-a.rs\n");
  auto ops = rows_of(op_log());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["summary"], "Snapshotted -a.rs");
  EXPECT_EQ(ops[0]["undo_payload"], Json::parse(R"({"snapshot_path":".zelk/snapshots/d/new.snap"})"));
  // Nothing new: nothing recorded. A failure is zelk's own text.
  EXPECT_EQ(ok("zelk_snapshot", {{"repoRoot", root()}, {"filePath", "-a.rs"}}), Json(nullptr));
  // The second run wrote new.snap again, a path that already existed, so the count stays at one.
  EXPECT_EQ(rows_of(op_log()).size(), 1u);
  // The script still creates other.snap before it exits with 2, so the error comes from the status
  // and not from a missing file.
  stub_makes("other.snap", 2);
  EXPECT_EQ(err("zelk_snapshot", {{"repoRoot", root()}, {"filePath", "-a.rs"}}), "no space\n");
}

TEST_F(Snapshot, PathsOutsideTheRepositoryAndLinkLoopsAreHandled) {
  zelk_test::TempDir outside;
  spit(outside / "secret", "s");
  // The link makes out/secret look like a path inside the repository, and just resolving it shows
  // that it leads out.
  stdfs::create_symlink(outside.path(), dir.path() / "out");
  // Three ways out: a parent step, a link and an absolute path. The message repeats the path as
  // the caller gave it, not the resolved one.
  for (const std::string& p : std::vector<std::string>{"../secret", "out/secret", (outside / "secret").string()})
    EXPECT_EQ(err("zelk_snapshot", {{"repoRoot", root()}, {"filePath", p}}), "path leaves the repository: " + p);
  // The stub creates its args file on any run, so its absence shows that the paths were refused
  // before zelk was started.
  EXPECT_FALSE(stdfs::exists(stub.parent_path() / "args"));
  // A loop of links under the snapshots is listed, never walked into.
  stdfs::create_directories(dir.path() / ".zelk" / "snapshots");
  // The link points at the directory that holds it. A walk that followed it would meet the same
  // snapshots again under ever longer paths instead of the one new file expected below.
  stdfs::create_directory_symlink(dir.path() / ".zelk" / "snapshots", dir.path() / ".zelk" / "snapshots" / "loop");
  spit(dir.path() / "a.rs", "x");
  stub_makes("n.snap");
  EXPECT_EQ(ok("zelk_snapshot", {{"repoRoot", root()}, {"filePath", "a.rs"}}), Json(nullptr));
  EXPECT_EQ(rows_of(op_log()).size(), 1u);
}

class RecentIntents : public Timeline {
 protected:
  // Without a limit the key is left out of the request altogether, so the command's own default
  // applies; a limit of 0 is sent as a real value.
  Json recent(std::optional<std::uint64_t> limit = std::nullopt) {
    Json body{{"repoRoot", root()}};
    if (limit) body["limit"] = *limit;
    return ok("zelk_intent_recent", body);
  }
  // Keeps the order of the reply, so comparing the result also checks the sorting.
  static std::vector<std::string> texts(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["intent"]);
    return out;
  }
};

TEST_F(RecentIntents, RowsOfEveryCheckoutAndBranchOnceNewestFirst) {
  git_init();
  spit(log(), R"({"timestamp":10,"agent_id":"a","intent":"on main"})" "\n");
  commit_at(20, "main");
  git({"checkout", "-q", "-b", "feature"});
  // The feature branch commits the main row again plus one with block S. Going back to main
  // restores the shorter log, so the second row is then found in that branch's commit and not in
  // this checkout's file.
  spit(log(), R"({"timestamp":10,"agent_id":"a","intent":"on main"})" "\n"
              R"({"timestamp":30,"agent_id":"a","intent":"committed on feature","signed_block_id":"S"})" "\n");
  commit_at(40, "feature");
  git({"checkout", "-q", "main"});
  // A linked checkout with a row only in its working log, and a row whose
  // signed block the feature branch already holds.
  const stdfs::path wt = dir.path().parent_path() / (dir.path().filename().string() + "-wt");
  // The linked checkout lies beside the test directory, not in it, so the test has to remove it
  // itself at the end.
  git({"worktree", "add", "-q", "-b", "side", wt.string()});
  spit(wt / ".zelk" / "intent_log.jsonl", R"({"timestamp":50,"agent_id":"b","intent":"in the linked checkout"})" "\n"
                                          R"({"timestamp":31,"agent_id":"c","intent":"same block","signed_block_id":"S"})" "\n");
  spit(log(), slurp(log()) + R"({"timestamp":60,"agent_id":"a","intent":"working, uncommitted"})" "\n");
  const Json rows = recent();
  // Newest first by timestamp: 60, 50, 31, 10. The row at 30 shares block S with the one at 31 and
  // gives way to it, and the main row appears once although several logs hold it.
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"working, uncommitted", "in the linked checkout", "same block", "on main"}))
      << rows.dump();
  // (The linked checkout's copy of block S is read before the branch's.)
  EXPECT_EQ(rows[0].size(), 17u);
  // Rows of a working log carry their checkout's name and branch; a row from
  // a branch's committed log carries none.
  std::string main_branch = git({"rev-parse", "--abbrev-ref", "HEAD"});
  // Drops git's trailing newline so that the name can be compared. If the output were nothing but
  // newlines, npos + 1 wraps to 0 and the string becomes empty.
  main_branch.erase(main_branch.find_last_not_of('\n') + 1);
  struct Label {
    std::string intent;
    Json worktree;
    Json branch;
  };
  const std::vector<Label> labels = {
      {"working, uncommitted", dir.path().filename().string(), main_branch},
      {"in the linked checkout", wt.filename().string(), "side"},
      {"same block", wt.filename().string(), "side"},
      {"on main", dir.path().filename().string(), main_branch},
  };
  for (const Label& l : labels) {
    for (const Json& r : rows) {
      if (r["intent"] != l.intent) continue;
      EXPECT_EQ(r["worktree"], l.worktree) << l.intent;
      EXPECT_EQ(r["branch"], l.branch) << l.intent;
    }
  }
  // Zero means no rows; it does not fall back to the default.
  EXPECT_EQ(texts(recent(0)), std::vector<std::string>{});
  EXPECT_EQ(recent(2).size(), 2u);
  stdfs::remove_all(wt);
}

TEST_F(RecentIntents, LimitsDefaultTo50AndStopAt5000) {
  std::string text;
  // The doubled braces are literal ones for fmt. Timestamps run from 0 to 5099, so r5099 is the
  // newest row and must come first.
  for (int i = 0; i < 5100; ++i) text += fmt::format(R"({{"timestamp":{},"intent":"r{}"}})" "\n", i, i);
  spit(log(), text);
  EXPECT_EQ(recent().size(), 50u);
  EXPECT_EQ(recent().at(0)["intent"], "r5099");
  // There are 5,100 rows and 9,999 are asked for, so it is the cap that stops at 5,000 and not a
  // lack of rows.
  EXPECT_EQ(recent(9999).size(), 5000u);
}

TEST_F(RecentIntents, RowsWithoutFilesGetTheCommitsAroundThem) {
  git_init();
  // The row at 1000 has no files and takes them from commits between 880 and 2800: 800 is too
  // early, 1100 and 1200 fit. The row at 5000 brings its own file and keeps it.
  spit(log(), R"({"timestamp":1000,"intent":"work"})" "\n"
              R"({"timestamp":5000,"intent":"has files","changeset":{"files":[{"path":"keep.rs"}]}})" "\n");
  commit_at(800, "before window");
  spit(dir.path() / "src" / "x.rs", "1\n2\n3\n");
  commit_at(1100, "in window");
  spit(dir.path() / "src" / "x.rs", "1\n");
  spit(dir.path() / "y.rs", "y\n");
  commit_at(1200, "also in window");
  const Json rows = recent();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["changeset"]["files"].size(), 1u);
  const Json cs = rows[1]["changeset"];
  EXPECT_EQ(cs["source"], "git_commit");
  // Two commits are folded into one changeset, and its time is that of the earlier one.
  EXPECT_EQ(cs["captured_at"], 1100);
  ASSERT_EQ(cs["files"].size(), 2u) << cs.dump();
  EXPECT_EQ(cs["files"][0]["path"], "src/x.rs");
  // x.rs is added with three lines at 1100 and loses two at 1200. The merged entry keeps the first
  // status, A, and sums the counts to 3 added and 2 deleted.
  EXPECT_EQ(cs["files"][0]["status"], "A");
  EXPECT_EQ(cs["files"][0]["additions"], 3);
  EXPECT_EQ(cs["files"][0]["deletions"], 2);
  EXPECT_EQ(cs["files"][0]["commit"], cs["block_id"]);
  EXPECT_EQ(cs["files"][1]["path"], "y.rs");
  // The log itself never changes.
  EXPECT_FALSE(log_rows()[0].contains("changeset"));
}

// Which commits serve which intent: from 120 seconds before it up to 1,800
// seconds after or the next intent, whichever is first; files that are the
// program's own state or named by a hash never count.
TEST_F(RecentIntents, EachIntentsWindowOfCommitsAndTheNoiseItIgnores) {
  git_init();
  commit_at(1, "setup");
  // The content includes the time, so a second change to the same path would still give git
  // something to commit.
  auto change = [&](const std::string& path, std::uint64_t when) {
    spit(dir.path() / path, path + std::to_string(when));
    commit_at(when, path);
  };
  change("a0.rs", 9879);
  change("a1.rs", 9880);
  change("a2.rs", 11800);
  spit(log(), R"({"timestamp":10000,"intent":"A"})" "\n" R"({"timestamp":20000,"intent":"B"})" "\n"
              R"({"timestamp":20060,"intent":"C"})" "\n");
  // Both files are committed at 20010, inside the windows of B and C, so nothing but their names
  // can keep them out of the lists.
  spit(dir.path() / "ab" / "session.json", "{}");
  spit(dir.path() / "logs" / std::string(40, 'e'), "x");
  commit_at(20010, "noise only");
  change("b1.rs", 20059);
  change("c1.rs", 20060);
  std::map<std::string, std::vector<std::string>> files;
  // A row without a changeset still gets an entry, an empty list, so the comparisons below would
  // show it as a mismatch.
  for (const Json& row : recent()) {
    auto& list = files[row["intent"]];
    if (row["changeset"].is_object())
      for (const Json& f : row["changeset"]["files"]) list.push_back(f["path"]);
  }
  // A's window starts at 9880, which counts, and ends at 11800, which does not: a0.rs misses it by
  // one second and a2.rs lies on the excluded end.
  EXPECT_EQ(files["A"], std::vector<std::string>{"a1.rs"});
  EXPECT_EQ(files["B"], std::vector<std::string>{"b1.rs"});
  // b1.rs serves two intents. At 20059 it is just before B's window closes at 20060, and also
  // within the 120 seconds that C looks back.
  EXPECT_EQ(files["C"], (std::vector<std::string>{"b1.rs", "c1.rs"}));
}

// Adds a cloud on the loopback, a token, an origin remote that yields acme/app, and a bound
// organisation. The order of the members matters: the server comes last, so what its handler reads
// is built before it and destroyed after it.
class CloudIntents : public RecentIntents {
 protected:
  CloudIntents() {
    services.context.env["ZELK_CLOUD_URL"] = cloud.origin();
    services.context.env["ZELK_CLOUD_TOKEN"] = "tok-1";
    git_init();
    git({"remote", "add", "origin", "https://github.com/acme/app.git"});
    spit(dir.path() / ".zelk" / "cloud_binding.json", R"({"org":"  acme-org "})");
  }
  // Wakes a handler that is still waiting. This body runs before the members are destroyed, so the
  // server can shut down without sitting out the 20 seconds.
  ~CloudIntents() override { release.set_value(); }

  // Above zero, the handler holds its answer until release is set or 20 seconds pass.
  std::atomic<int> hang{0};
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
  // 00:16:40 on the first day is 1000 seconds and 00:00:05 is 5. The third item belongs to another
  // repository and must be dropped.
  std::string body = R"({"intents":[
      {"repo":"acme/app","intent":"Cloud   ONE","created_at":"1970-01-01T00:16:40Z","user":"ann",
       "file_path":"./src/c.rs","changes":[{"change_type":"added","name":"f","kind":"fn"}]},
      {"repo":"acme/app","intent":"on main","created_at":"1970-01-01T00:00:05Z","user":"bob"},
      {"repo":"other/repo","intent":"not ours","created_at":"1970-01-01T00:16:40Z"}]})";
  zelk_test::StubHttpServer cloud{[this](const zelk_test::StubRequest&) {
    if (hang.load() > 0) released.wait_for(std::chrono::seconds(20));
    return zelk_test::StubResponse{200, body, {}};
  }};
};

TEST_F(CloudIntents, TheTeamsIntentsJoinOnceAndArePulledOncePer45Seconds) {
  spit(log(), R"({"timestamp":10,"agent_id":"a","intent":"On   Main"})" "\n");
  Json rows = recent();
  // The cloud's "on main" at 5 and the local "On   Main" at 10 are one intent: case and runs of
  // blanks are ignored, and the local row is the one that stays.
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"Cloud   ONE", "On   Main"})) << rows.dump();
  EXPECT_EQ(rows[0]["developer"], "ann");
  EXPECT_EQ(rows[0]["timestamp"], 1000);
  // The cloud's item is turned into the shape of a local row: the leading ./ is removed, "added"
  // becomes A, and line counts that the cloud did not send are null.
  EXPECT_EQ(rows[0]["changeset"], Json::parse(R"({"files":[{"path":"src/c.rs","status":"A","additions":null,"deletions":null,
      "symbols":[{"identifier":"f","kind":"fn","change":"added"}],"remote_only":true}],"block_id":null,"source":"cloud_activity","captured_at":1000})"));
  auto reqs = cloud.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/v2/intents?page=1&limit=200");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok-1");
  // The binding file has blanks around the name; the header carries it trimmed.
  EXPECT_EQ(reqs[0].headers["x-zelk-org"], "acme-org");

  // After 44 seconds the kept list still serves. One second more makes 45, which is already old
  // enough for a new request.
  clock_secs += 44;
  recent();
  EXPECT_EQ(cloud.requests().size(), 1u);
  clock_secs += 1;
  recent();
  EXPECT_EQ(cloud.requests().size(), 2u);

  // An hour on, a cloud that does not answer in time: the old list serves.
  clock_secs += 3600;
  hang = 1;
  rows = recent();
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"Cloud   ONE", "On   Main"}));
}

TEST_F(CloudIntents, NoTokenOrNoSlugMeansNoRequest) {
  services.context.env.erase("ZELK_CLOUD_TOKEN");
  // A stored token never goes to an address that only the environment names.
  spit(dir.path() / ".zelk" / "credentials.json", R"({"cloud_api_token":"stored"})");
  recent();
  // The second half has a token but no origin remote, so there is no repository name to ask for.
  git({"remote", "remove", "origin"});
  services.context.env["ZELK_CLOUD_TOKEN"] = "tok-1";
  // Without this, a list kept from the first call could explain the missing request.
  intents::clear_cloud_cache();
  recent();
  EXPECT_EQ(cloud.requests().size(), 0u);
}

TEST(CloudRows, ItemsGroupByPersonTextAndTime) {
  zelk_test::TempDir repo;
  // This file has to exist, because the Windows path below is matched to it and shortened to
  // src/a.rs. The path under /elsewhere has no such match and stays whole.
  spit(repo / "src" / "a.rs", "x");
  auto items = Json::parse(R"([
      {"intent":7,"rationale":"  why  ","created_at":"2024-01-01T00:00:00+02:00","user":""},
      {"intent":"T","created_at":"1970-01-01T02:46:40Z","user":"u","file_path":"C:\\Users\\x\\repo\\src\\a.rs",
       "changes":[{"change_type":"added","name":"a"},{"change_type":"modified","name":"b"}]},
      {"intent":" t ","created_at":"1970-01-01T02:30:00Z","user":"u","file_path":"src/a.rs","changes":[{"change_type":"added","name":"a"},{"change_type":"added","name":"c"}]},
      {"intent":"t","created_at":"1970-01-01T01:56:40Z","user":"u","file_path":"/elsewhere/none.rs"},
      {"intent":"t","created_at":"not a time","user":"u","file_path":".zelk/x"},
      {"intent":"   ","user":"u"},
      "not an object"])");
  const auto rows = intents::cloud_intents_to_rows(repo.path(), std::vector<Json>(items.begin(), items.end()));
  // Seven items make four rows: the second and third join, while the blank intent and the bare
  // string are dropped.
  ASSERT_EQ(rows.size(), 4u);
  // The intent is a number and not text, so the trimmed rationale takes its place. The offset of
  // two hours is subtracted to get UTC, and an empty user means no developer.
  EXPECT_EQ(rows[0].intent, "why");
  EXPECT_EQ(rows[0].timestamp, 1704060000u);
  EXPECT_FALSE(rows[0].developer);
  // 02:46:40 is 10,000 seconds and the third item's 02:30:00 is 9,000. They are close enough to
  // join, with "T" and " t " taken as the same text, and the row keeps the 10,000.
  EXPECT_EQ(rows[1].timestamp, 10000u);
  ASSERT_TRUE(rows[1].changeset);
  ASSERT_EQ(rows[1].changeset->files.size(), 1u);
  EXPECT_EQ(rows[1].changeset->files[0].path, "src/a.rs");
  // One file with both an added and a modified symbol counts as modified.
  EXPECT_EQ(rows[1].changeset->files[0].status, "M");
  EXPECT_EQ(rows[1].changeset->files[0].symbols.size(), 3u);  // a, b, then c from the second item
  // 7,000 is 3,000 before the first row: a new row. An undated item is far
  // older still, and its file under `.zelk` is no file.
  EXPECT_EQ(rows[2].timestamp, 7000u);
  ASSERT_EQ(rows[2].changeset->files.size(), 1u);
  EXPECT_EQ(rows[2].changeset->files[0].path, "/elsewhere/none.rs");
  // A time that cannot be read becomes 0 and does not cost the item its row.
  EXPECT_EQ(rows[3].timestamp, 0u);
  EXPECT_FALSE(rows[3].changeset);
}

TEST_F(RecentIntents, BlocksOfAMissingStoreAreNone) {
  EXPECT_EQ(ok("zelk_recent_blocks", {{"limit", 10}}), Json::array());
  // Here the limit is required, unlike in zelk_intent_recent, where leaving it out gives the
  // default.
  EXPECT_TRUE(err("zelk_recent_blocks", Json::object()).starts_with("invalid args `limit`"));
}

}  // namespace
}  // namespace zelk_shell
