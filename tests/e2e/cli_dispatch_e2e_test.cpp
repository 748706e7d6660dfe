// dispatch, recap and generate-stubs end to end through the built program, in
// scratch git repositories: a main checkout and a linked worktree with their
// own intent logs, a goal ledger, review runs, and stub policies.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

// Reads in binary mode so that comparisons are byte for byte. A missing file gives an empty
// string, which then fails the comparison in the caller.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds one line of an intent log. The trailing newline lets rows be joined with +, and an empty
// source leaves the key out altogether instead of writing "".
std::string row(std::uint64_t at, std::string_view agent, std::string_view intent, std::string_view file,
                std::string_view source = {}) {
  Json r = {{"timestamp", at}, {"agent_id", agent}, {"intent", intent}, {"file", file}};
  if (!source.empty()) r["source"] = source;
  return zelk::json::dump(r) + "\n";
}

// Holds one clock reading per test. Commit dates, log rows and review names are all offsets from
// it, so they keep their distances however long the test runs.
class DispatchE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    // This identity is the one recap reports as "me". The commits are counted under a different
    // name, "Test", in the dispatch report.
    set_user("Ann", "ann@example.com");
    now = static_cast<std::uint64_t>(std::time(nullptr));
  }
  // Stages everything, deletions included, and commits with the given date. Tests that write logs
  // under .zelk in the main checkout do so after the last call, since add -A could otherwise put
  // them into a commit. The full hash is returned for comparison with the report.
  std::string commit_at(std::uint64_t at, const std::string& message) const {
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", message, "--allow-empty"}, {.at = at, .input = std::nullopt});
    return repo.git({"rev-parse", "HEAD"});
  }
  Json json_of(const Ran& r) const {
    auto v = zelk::json::parse(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    // After a failed parse the caller gets a null value, and the recorded failure shows the raw
    // output and errors.
    return v ? *v : Json();
  }
  std::uint64_t now = 0;
};

// One repository whose commits hold the report's edge cases, read as JSON,
// markdown and the terminal view.
TEST_F(DispatchE2E, OneReportInThreeForms) {
  // About eleven hours ago: well inside the two days asked for below, with room for the later
  // commits, up to t0 + 1800, to stay in the past.
  const std::uint64_t t0 = now - 40'000;
  // The root commit: no symbols, an intent window of the six hours before it.
  repo.write("app.py", "def login(user):\n    return user\n");
  const std::string root_sha = commit_at(t0, "start");
  // Adds a function, changes one; the codex row names the file.
  repo.write("app.py", "def login(user):\n    return user.name\n\ndef logout(user):\n    return None\n");
  const std::string second = commit_at(t0 + 600, "sign out");
  // Only a file of no known language: no files, no symbols.
  repo.write("notes.txt", "remember\n");
  const std::string third = commit_at(t0 + 1200, "notes");
  // Deletes the file: its symbols are removed.
  stdfs::remove(repo.root() / "app.py");
  const std::string fourth = commit_at(t0 + 1800, "drop the app");

  // The rows are timed to fall in the gap before the commit they should explain. For example, t0 +
  // 300 lies between the root at t0 and the second commit at t0 + 600, and t0 + 1700 comes just
  // before the fourth at t0 + 1800.
  repo.write(".zelk/intent_log.jsonl",
             row(t0 - 100, "claude", "set the project up", "app.py") +
                 row(t0 + 300, "codex", "add sign-out", "app.py") +
                 // The automatic hook's read-only noise is never an intent.
                 row(t0 + 1000, "hook_auto", "claude running Grep on src", "notes.txt", "hook_auto") +
                 // The same words from an agent are kept.
                 row(t0 + 1100, "gemini", "claude running Grep on src", "notes.txt") +
                 row(t0 + 1700, "hook_auto", "CLAUDE removed the app", "app.py", "hook_auto"));
  // The verified run names the second commit by its hash, so the goal must appear on that change
  // and on no other.
  repo.write(".zelk/goals.jsonl",
             zelk::json::dump(Json{{"id", "g1"},
                                   {"text", "Users can sign out"},
                                   {"runs", Json::array({{{"run_key", "k"},
                                                          {"verdict", "verified"},
                                                          {"ok", 1},
                                                          {"total", 1},
                                                          {"at", t0 + 700},
                                                          {"commit", second}}})},
                                   {"created_at", 1},
                                   {"updated_at", 2}}) +
                 "\n");

  Ran r = zelk({"dispatch", "--json", "--since", "2d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = json_of(r);
  ASSERT_EQ(doc["repos"].size(), 1u);
  const Json& rep = doc["repos"][0];
  EXPECT_EQ(rep["name"], "repo");
  EXPECT_EQ(rep["branch"], "main");
  EXPECT_EQ(rep["commits"], 4);
  EXPECT_EQ(rep["people"], (Json{{"Test", 4}}));
  // The last hook row is logged under hook_auto, so its agent is taken from the first word of the
  // intent, spelled as written. That is why CLAUDE and Claude are separate keys. The dropped Grep
  // row adds nobody.
  EXPECT_EQ(rep["agents"], (Json{{"CLAUDE", 1}, {"Claude", 1}, {"Codex", 1}, {"Gemini", 1}}));
  EXPECT_FALSE(rep.contains("problem"));
  const Json& ch = rep["changes"];
  ASSERT_EQ(ch.size(), 4u);

  // Changes are expected newest first. A row is credited with "names this file" only when its file
  // is among the files listed for the commit: the root lists none, so its row for app.py falls
  // back to the time window.
  struct Expect {
    std::string sha;
    std::vector<std::string> files, added, changed, removed;
    std::string intent, basis;
    bool goal;
  } expect[] = {
      {fourth, {"app.py"}, {}, {}, {"login", "logout"}, "CLAUDE removed the app", "names this file", false},
      {third, {}, {}, {}, {}, "claude running Grep on src", "logged while this commit was being written", false},
      {second, {"app.py"}, {"logout"}, {"login"}, {}, "add sign-out", "names this file", true},
      {root_sha, {}, {}, {}, {}, "set the project up", "logged while this commit was being written", false},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Expect& e = expect[i];
    const Json& c = ch[i];
    EXPECT_EQ(c["sha"], e.sha) << i;
    EXPECT_EQ(c["short"], e.sha.substr(0, 7));
    EXPECT_EQ(c["files"], Json(e.files)) << i;
    EXPECT_EQ(c["symbols"]["added"], Json(e.added)) << i;
    EXPECT_EQ(c["symbols"]["changed"], Json(e.changed)) << i;
    EXPECT_EQ(c["symbols"]["removed"], Json(e.removed)) << i;
    EXPECT_EQ(c["intent"]["text"], e.intent) << i;
    EXPECT_EQ(c["intent"]["basis"], e.basis) << i;
    // A change without goals has no goals key at all, not an empty list.
    EXPECT_EQ(c.contains("goals"), e.goal) << i;
  }
  EXPECT_EQ(ch[2]["goals"][0]["id"], "g1");
  // Symbols are summed over the commits: logout and login in the second, then both again in the
  // fourth, making 4. Files are counted once, so app.py in two commits makes 1.
  EXPECT_EQ(rep["symbols_touched"], 4);
  EXPECT_EQ(rep["files_touched"], 1);

  Ran md = zelk({"dispatch", "--markdown", "--since", "2d"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_TRUE(md.out.starts_with("# Dispatch\n")) << md.out;
  EXPECT_NE(md.out.find("## repo · `main`"), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("Users can sign out"), std::string::npos) << md.out;
  EXPECT_NE(md.out.find("add sign-out"), std::string::npos) << md.out;

  Ran term = zelk({"dispatch", "--since", "2d"});
  ASSERT_EQ(term.status, 0) << term.err;
  EXPECT_TRUE(term.out.starts_with("Dispatch  ")) << term.out;
  // The second commit on one line: plus marks an added symbol and a tilde a changed one.
  EXPECT_NE(term.out.find("+logout  ~login"), std::string::npos) << term.out;
  EXPECT_EQ(term.out.find("\x1b["), std::string::npos) << "no colour into a pipe";
}

// The main checkout's and a linked worktree's logs are both read, a row
// they share once; a window without commits is an empty report.
TEST_F(DispatchE2E, WorktreeAndMainCheckoutLogs) {
  // Two hours ago, which lies inside the default window but outside the one-hour window used
  // further down.
  const std::uint64_t t0 = now - 7'200;
  repo.write("lib.rs", "pub fn a() -> u32 { 1 }\n");
  // Roughly eight days before now, so this commit, though part of the feature branch's history,
  // must stay out of the default window.
  commit_at(t0 - 700'000, "old");
  const stdfs::path wt = repo.outside() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  zelk_test::write_file(wt / "lib.rs", "pub fn a() -> u32 { 2 }\n");
  repo.git({"-C", wt.string(), "commit", "-qam", "change a"}, {.at = t0, .input = std::nullopt});
  // The same bytes go into both logs. If the row were not merged, Codex would be counted twice.
  const std::string shared = row(t0 - 10, "codex", "bump a", "lib.rs");
  repo.write(".zelk/intent_log.jsonl", shared);
  // The second row is closer in time to the commit but names a file the commit does not touch, so
  // "bump a" must still win and Claude must not be counted.
  zelk_test::write_file(wt / ".zelk/intent_log.jsonl", shared + row(t0 - 5, "claude", "tidy", "other.rs"));

  // Run from the worktree, so the branch reported is feature although the main checkout's log is
  // read too.
  Ran r = zelk({"dispatch", "--json"}, {}, wt);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json rep = json_of(r)["repos"][0];
  EXPECT_EQ(rep["branch"], "feature");
  ASSERT_EQ(rep["commits"], 1);
  EXPECT_EQ(rep["changes"][0]["intent"]["text"], "bump a");
  EXPECT_EQ(rep["agents"], (Json{{"Codex", 1}}));

  Ran empty = zelk({"dispatch", "--json", "--since", "1h"}, {}, wt);
  ASSERT_EQ(empty.status, 0) << empty.err;
  const Json none = json_of(empty)["repos"][0];
  // No commits in the window is a normal result: status 0, a count of zero and no problem key.
  EXPECT_EQ(none["commits"], 0);
  EXPECT_FALSE(none.contains("problem"));

  // Two pieces naming the same work tree, one through "~/", give one report.
  Ran both = zelk({"dispatch", "--json", "--repos", fmt::format(" {} , ,~/../wt/", wt.string())}, {}, wt);
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(json_of(both)["repos"].size(), 1u);
}

TEST_F(DispatchE2E, OutputsAndErrors) {
  repo.write("a.py", "def f():\n    return 1\n");
  commit_at(now - 100, "one");
  // With --json an error is an object on standard output and standard error stays empty; without
  // it the message goes to standard error with a cross. Both kinds end with status 1.
  struct Case {
    std::vector<std::string> args;
    std::optional<stdfs::path> cwd;
    int status;
    std::string out;  // a prefix
    std::string err;
  } cases[] = {
      {{"dispatch", "--json", "--since", "3x"}, {}, 1,
       "{\"error\":\"could not read `--since 3x` — try `1d`, `1w`, `30d` or `2026-01-01`\"}\n", ""},
      {{"dispatch", "--since", "3x"}, {}, 1, "", "✗ could not read `--since 3x` — try `1d`, `1w`, `30d` or `2026-01-01`\n"},
      {{"dispatch"}, repo.outside(), 1, "", "✗ not inside a git repository — pass --repos\n"},
      {{"dispatch", "--repos", " , ,"}, {}, 1, "", "✗ no repositories in --repos\n"},
      {{"dispatch", "--json", "--repos", "/nonexistent/x"}, {}, 1,
       "{\"error\":\"`/nonexistent/x` is not inside a git repository\"}\n", ""},
      {{"dispatch", "--out", "no/such/dir/d.md"}, {}, 1, "",
       "✗ could not write no/such/dir/d.md: No such file or directory\n"},
      {{"dispatch", "--out", "d.md"}, {}, 0, "✓ wrote d.md\n", ""},
  };
  for (const Case& c : cases) {
    Ran r = zelk(c.args, {}, c.cwd);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args.back();
    // An empty prefix would match whatever was printed, so for these rows standard output is
    // required to be empty.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << c.args.back();
    }
    // Standard error is compared whole and not as a prefix, so a stray warning in a successful run
    // fails too.
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_TRUE(read(repo.root() / "d.md").starts_with("# Dispatch\n"));
  Ran j = zelk({"dispatch", "--json", "--out", "d.json"});
  ASSERT_EQ(j.status, 0);
  // The confirmation stays plain text even with --json, because the JSON goes into the file.
  EXPECT_EQ(j.out, "✓ wrote d.json\n");
  EXPECT_EQ((*zelk::json::parse(read(repo.root() / "d.json")))["commits"], 1);

  // A branch that begins with "-" stays a revision: git refuses it, the
  // report says so, and git never writes the file it names.
  const stdfs::path victim = repo.outside() / "victim";
  // The value is joined with "=" so that the argument parser takes it as the branch and not as a
  // flag of its own.
  Ran b = zelk({"dispatch", "--json", "--branch=--output=" + victim.string()});
  ASSERT_EQ(b.status, 0) << b.err;
  const Json rep = json_of(b)["repos"][0];
  EXPECT_EQ(rep["commits"], 0);
  ASSERT_TRUE(rep.contains("problem"));
  // name comes first and problem last, so the object's key order is part of what is checked.
  EXPECT_EQ(rep.items().begin().key(), "name");
  EXPECT_EQ((--rep.end()).key(), "problem");
  // git's --output option would have created this file had the branch text been taken as an
  // option.
  EXPECT_FALSE(stdfs::exists(victim));
}

class RecapE2E : public DispatchE2E {};

TEST_F(RecapE2E, WindowsViewsReposReviewsAndOut) {
  repo.write("a.py", "def f():\n    return 1\n");
  commit_at(now - 3'000, "one");
  repo.write("b.py", "def g():\n    return 2\n");  // open, uncommitted
  // Review runs: in the window, in it with a plus sign, out of it, not JSON.
  const std::uint64_t in = now - 1'000;
  // The file name is the time of the run. Its four findings give above_advisory 2 below: Advisory
  // and INFO are left out whatever their case, while high and the finding without a severity are
  // counted.
  repo.write(fmt::format(".zelk/reviews/{}.json", in),
             R"({"findings":[{"severity":"Advisory"},{"severity":"INFO"},{"severity":"high"},{}]})");
  repo.write(fmt::format(".zelk/reviews/+{}.json", in + 1), "{}");
  // About eight days old, so its finding falls outside the week. Together with the unreadable run
  // and the one named with a minus sign, it must leave the totals at 2 runs and 4 findings.
  repo.write(fmt::format(".zelk/reviews/{}.json", now - 700'000), R"({"findings":[{}]})");
  repo.write(fmt::format(".zelk/reviews/{}.json", in + 2), "not json");
  repo.write(fmt::format(".zelk/reviews/-{}.json", in + 3), "{}");

  // The parser refuses two window flags.
  Ran two = zelk({"recap", "--day", "--month"});
  // Status 2 comes from the argument parser; recap's own refusals below use 1.
  EXPECT_EQ(two.status, 2);
  EXPECT_NE(two.err.find("cannot be used with"), std::string::npos) << two.err;

  Ran bad = zelk({"recap", "--view", "  Nobody "});
  EXPECT_EQ(bad.status, 1);
  // The value is echoed after trimming and lowering its case, the form it was compared in.
  EXPECT_EQ(bad.err, "✗ `--view nobody` — it is `you`, `team` or `both`\n");
  // An empty view is refused like an unknown one and does not fall back to a default.
  Ran bad_json = zelk({"recap", "--view", "", "--json"});
  EXPECT_EQ(bad_json.out, "{\"error\":\"`--view ` — it is `you`, `team` or `both`\"}\n");

  // Case and outer spaces are ignored, and "ALL" and "me" are accepted as other words for team and
  // you. The report gives the settled name, not the given one.
  struct View {
    std::string given, seen;
  } views[] = {{" Team ", "team"}, {"ALL", "team"}, {"me", "you"}, {"both", "both"}};
  for (const View& v : views) {
    Ran r = zelk({"recap", "--json", "--view", v.given});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = json_of(r);
    EXPECT_EQ(doc["view"], v.seen);
    EXPECT_EQ(doc["window"], "week");
    // The review totals are the same in every view, because the runs are marked as not
    // attributable to a person.
    EXPECT_EQ(doc["reviews"], (Json{{"runs", 2}, {"findings", 4}, {"above_advisory", 2},
                                    {"attributable_to_a_person", false}}));
    EXPECT_EQ(doc["me"], (Json{{"name", "Ann"}, {"email", "ann@example.com"}}));
  }
  Ran ninety = zelk({"recap", "--90", "--json", "--repos", "~/../repo"}, {});
  ASSERT_EQ(ninety.status, 0) << ninety.err;
  EXPECT_EQ(json_of(ninety)["window"], "90");
  // b.py is still uncommitted, so only the one commit counts.
  EXPECT_EQ(json_of(ninety)["repos"][0]["commits"], 1);

  Ran plain = zelk({"recap"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("Recap · the last week")) << plain.out;
  EXPECT_EQ(plain.out.find("\x1b["), std::string::npos);

  Ran out = zelk({"recap", "--out", "r.md"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "✓ wrote r.md\n");
  EXPECT_TRUE(read(repo.root() / "r.md").starts_with("# Recap · ")) << read(repo.root() / "r.md");
  Ran jout = zelk({"recap", "--json", "--out", "r.json"});
  EXPECT_EQ(jout.out, "✓ wrote r.json\n");
  EXPECT_EQ((*zelk::json::parse(read(repo.root() / "r.json")))["window"], "week");
  // As in dispatch, a failed write under --json is reported as an error object on standard output
  // with status 1.
  Ran fail = zelk({"recap", "--json", "--out", "no/dir/r.json"});
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.out, "{\"error\":\"could not write no/dir/r.json: No such file or directory\"}\n");
  Ran outside = zelk({"recap", "--repos", "nowhere"});
  EXPECT_EQ(outside.err, "✗ `nowhere` is not inside a git repository\n");
}

class StubsE2E : public zelk_e2e::RepoTest {};

TEST_F(StubsE2E, DefaultPolicyRestrictedNamesAndAnInvalidPolicy) {
  // Runs take place in a subdirectory of the repository, so the policy has to be created and read
  // in the working directory and not at the repository root.
  const stdfs::path dir = repo.root() / "work";
  stdfs::create_directories(dir / "sub");
  const std::string kBanner = "🏗️  Zelk Duvavoded Eduru: Generating Logic Stubs for Virtual Workspace...\n";
  const std::string kSafe = "✓ Virtual Workspace generated. Safe for third-party contractor access.\n";

  Ran first = zelk({"generate-stubs"}, {}, dir);
  EXPECT_EQ(first.status, 0);
  // The first run creates the policy and still finishes normally, since an empty list of
  // restricted names leaves nothing to strip.
  EXPECT_EQ(first.out, kBanner + "⚠️ No rbac.json found. Auto-generating a restrictive default policy...\n" +
                           "  ↳ Created 'rbac.json'. Add restricted nodes to begin stubbing.\n" + kSafe);
  const Json policy = *zelk::json::parse(read(dir / "rbac.json"));
  EXPECT_EQ(policy["policy_name"], "Default Restrictive");
  EXPECT_EQ(policy["restricted_nodes"], Json::array());
  // The two entries are sub, made above, and the new rbac.json; the run must leave nothing else
  // behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()), 2);

  // Each source pairs the restricted function with one that must survive, to show where the
  // replacement ends.
  const std::string py = "def secret(a):\n    return a * 42\n\ndef public():\n    return 1\n";
  const std::string ts = "export function secret(x: number): number {\n  return x * 42;\n}\nexport function open() { return 1; }\n";
  const std::string rs = "fn secret(x: u32) -> u32 {\n    x * 42\n}\nfn keep() {}\n";
  const std::string untouched = "def other():\n    return 0\n";
  zelk_test::write_file(dir / "m.py", py);
  zelk_test::write_file(dir / "m.ts", ts);
  zelk_test::write_file(dir / "m.rs", rs);
  zelk_test::write_file(dir / "plain.py", untouched);
  zelk_test::write_file(dir / "sub" / "deep.py", py);
  ::chmod((dir / "m.py").c_str(), 0754);
  // A link that leads out of the directory is never read or written.
  zelk_test::write_file(repo.outside() / "outside.py", py);
  stdfs::create_symlink(repo.outside() / "outside.py", dir / "link.py");
  // Only "secret" has an effect: 7 is not a string and nothing_here matches no function. Neither
  // makes the run fail.
  zelk_test::write_file(dir / "rbac.json", R"({"restricted_nodes":["secret",7,"nothing_here"]})");
  // Taken after the file is written and before zelk runs, so a later difference in time means that
  // the run rewrote a file it had no reason to change.
  struct stat before{};
  ::stat((dir / "plain.py").c_str(), &before);

  Ran r = zelk({"generate-stubs"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(kBanner));
  EXPECT_TRUE(r.out.ends_with(kSafe));
  std::size_t strips = 0;
  // Counts the matches by searching again from one character past the previous one.
  for (std::size_t at = 0; (at = r.out.find("  ↳ Stripping proprietary logic from 'secret' (RBAC Restricted)\n", at)) !=
                           std::string::npos;
       ++at)
    ++strips;
  // One each for m.py, m.ts and m.rs. The copies in sub/deep.py and behind link.py would raise the
  // count if they were processed.
  EXPECT_EQ(strips, 3u) << r.out;
  const std::string py_stub = "def secret(*args, **kwargs):\n    pass  # ZELK STUB: Logic restricted by Duvavoded Eduru";
  const std::string fn_stub = "fn secret(...) { unimplemented!(\"ZELK STUB: Logic restricted by Duvavoded Eduru\") }";
  // The stub takes the place of the signature and body but not of the newline after them, so the
  // blank line before public stays as it was.
  EXPECT_EQ(read(dir / "m.py"), py_stub + "\n\ndef public():\n    return 1\n");
  EXPECT_NE(read(dir / "m.ts").find(fn_stub), std::string::npos) << read(dir / "m.ts");
  EXPECT_NE(read(dir / "m.ts").find("export function open() { return 1; }"), std::string::npos);
  EXPECT_EQ(read(dir / "m.rs"), fn_stub + "\nfn keep() {}\n");
  // This file also defines secret but keeps its body: the run handles the working directory itself
  // and does not go down into sub.
  EXPECT_EQ(read(dir / "sub" / "deep.py"), py);
  EXPECT_EQ(read(repo.outside() / "outside.py"), py);
  // Still a link, so it was not replaced by a regular file holding a stub.
  EXPECT_TRUE(stdfs::is_symlink(dir / "link.py"));
  struct stat mode{}, after{};
  ::stat((dir / "m.py").c_str(), &mode);
  // The mask keeps the permission bits and drops the file type. An unusual mode is used so that a
  // rewrite with default permissions would be noticed.
  EXPECT_EQ(mode.st_mode & 07777, 0754u);
  ::stat((dir / "plain.py").c_str(), &after);
  // Nanoseconds are compared as well as seconds, since a rewrite within the same second would
  // leave the seconds equal.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  struct Bad {
    std::string policy, line;
  } bad[] = {
      {"{not json", "✗ rbac.json is not valid JSON: "},
      {R"({"restricted_nodes":"secret"})", "✗ rbac.json has no `restricted_nodes` array.\n"},
  };
  for (const Bad& b : bad) {
    zelk_test::write_file(dir / "rbac.json", b.policy);
    Ran x = zelk({"generate-stubs"}, {}, dir);
    EXPECT_EQ(x.status, 1) << b.policy;
    EXPECT_NE(x.out.find(b.line), std::string::npos) << x.out;
    // The closing line promises that the workspace can be shared, so it must not appear when the
    // policy was refused.
    EXPECT_EQ(x.out.find("Safe for third-party"), std::string::npos) << x.out;
  }
  // A policy that cannot be read: a link that leads nowhere.
  stdfs::remove(dir / "rbac.json");
  stdfs::create_symlink(repo.outside() / "gone.json", dir / "rbac.json");
  Ran linked = zelk({"generate-stubs"}, {}, dir);
  EXPECT_EQ(linked.status, 1);
  // A dangling link must count as a policy that cannot be read, not as a missing one. Otherwise
  // the run would write a default policy with no restricted names and report success.
  EXPECT_EQ(linked.out, kBanner + "✗ Failed to read rbac.json.\n");
}

}  // namespace
