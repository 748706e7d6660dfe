// The doctor's probes: hook lines, copies of zelk on PATH and their versions,
// the shadow branch count, the skill ledger, the signing key and the issue
// rules of the report.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "guard/staged_index/staged_index.hpp"
#include "health/doctor/doctor.hpp"
#include "health/skill_rank/skill_rank.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "identity/signing_health/signing_health.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;

// Tests the doctor's parts one at a time, then the report and the interactive run built from them.
// Small shell scripts act as copies of zelk, temporary git repositories supply the hooks and the
// shadow branch, and lambdas supply the services, so each finding is set up by hand. Ledger,
// signing and slug code is called directly, without the doctor. The tests of whole runs set HOME
// to a temporary directory, as the ledger is looked up beneath it.
void script(const stdfs::path& p, const std::string& body, mode_t mode = 0755) {
  zelk_test::write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), mode);
}

// A token matches only when its whole last path component is zelk: zelk-helper and zelkd do not,
// while /opt/zelkd/bin/zelk does, since its directory plays no part. In the first case the quotes
// and the semicolon are trimmed but $HOME stays unexpanded, and in the fourth exec is passed over
// for the quoted word after it.
TEST(Doctor, ExtractHookBinary) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#!/bin/sh\n\"$HOME/bin/zelk\"; echo\n", "$HOME/bin/zelk"},
      {"# zelk capture-context\nzelk-helper run\n/opt/zelk/bin/zelkd\n", std::nullopt},
      {"  /opt/zelkd/bin/zelk verify-intent\n", "/opt/zelkd/bin/zelk"},
      {"exec 'zelk' capture-context\n", "zelk"},
      {"~/bin/zelk\n", "~/bin/zelk"},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(doctor::extract_hook_binary(text), want) << text;
}

TEST(Doctor, VersionOfAndTheCopiesOnPath) {
  zelk_test::TempDir dir;
  script(dir / "a/zelk", "echo 'zelk 1.2.0'");
  // Only the second word is the version, so "(extra)" must not appear in it.
  script(dir / "b/zelk", "echo 'zelk 1.3.0 (extra)'");
  script(dir / "c/zelk", "echo 'zelk'");
  script(dir / "d/zelk", "echo 'zelk 9'", 0644);  // not executable: not a copy
  script(dir / "e/zelk", "exec sleep 30");        // hangs: bounded
  stdfs::create_directories(dir / "l");
  stdfs::create_symlink(dir / "a/zelk", dir / "l/zelk");  // the same copy again
  EXPECT_EQ(doctor::version_of((dir / "a/zelk").string()), "1.2.0");
  EXPECT_EQ(doctor::version_of((dir / "c/zelk").string()), "unknown");
  EXPECT_EQ(doctor::version_of((dir / "nothing").string()), "unknown");
  EXPECT_EQ(doctor::version_of((dir / "e/zelk").string()), "unknown");

  doctor::Probe probe;
  probe.context.cwd = dir.path();
  probe.running_path = "/x/zelk";
  probe.running_version = "1.2.0";
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  // The five entries hold two copies: d has no execute bit, the second a repeats the first, and l
  // leads through its link back to a. What stays is a, then b, in PATH order and under the name
  // first met.
  probe.context.env["PATH"] = a + ":" + (dir / "d").string() + ":" + a + ":" + (dir / "l").string() + ":" + b;
  auto h = doctor::probe_binaries(probe);
  ASSERT_EQ(h.on_path.size(), 2u);
  EXPECT_EQ(h.on_path[0], (doctor::ZelkBinary{(dir / "a/zelk").string(), "1.2.0"}));
  EXPECT_EQ(h.on_path[1], (doctor::ZelkBinary{(dir / "b/zelk").string(), "1.3.0"}));
  EXPECT_TRUE(h.version_skew);
  EXPECT_FALSE(h.hook_invokes);

  // Unknown versions take no part in the skew.
  probe.context.env["PATH"] = (dir / "c").string() + ":" + a;
  h = doctor::probe_binaries(probe);
  EXPECT_FALSE(h.version_skew);
}

TEST(Doctor, HookCopyAndItsVersion) {
  zelk_test::GitRepo repo;
  zelk_test::TempDir bins;
  script(bins / "zelk", "echo 'zelk 2.0.0'");
  doctor::Probe probe;
  probe.context.cwd = repo.root();
  probe.context.env["HOME"] = "/home/ana";
  probe.running_version = "2.0.0";
  const auto hook = repo.root() / ".git/hooks/pre-commit";
  struct Case {
    std::string line;
    std::optional<std::string> path_var;
    doctor::ZelkBinary want;
  };
  // A leading ~ is replaced by HOME in the reported path, and the version is unknown because
  // nothing exists there. A bare zelk keeps its name and takes its version from PATH, so without
  // PATH it is unknown. The quoted full path is run directly and needs no PATH.
  const Case cases[] = {
      {"~/bin/zelk capture-context", std::nullopt, {"/home/ana/bin/zelk", "unknown"}},
      {"zelk capture-context", bins.path().string(), {"zelk", "2.0.0"}},
      {"zelk capture-context", std::nullopt, {"zelk", "unknown"}},
      {"\"" + (bins / "zelk").string() + "\" verify-intent --staged", std::nullopt, {(bins / "zelk").string(), "2.0.0"}},
  };
  for (const auto& c : cases) {
    zelk_test::write_file(hook, "#!/bin/sh\n" + c.line + "\n");
    // The probe is shared by all cases, so a case without PATH must erase what an earlier one set;
    // otherwise the third would find the second's script.
    if (c.path_var) probe.context.env["PATH"] = *c.path_var;
    else probe.context.env.erase("PATH");
    const auto h = doctor::probe_binaries(probe);
    ASSERT_TRUE(h.hook_invokes) << c.line;
    EXPECT_EQ(*h.hook_invokes, c.want) << c.line;
  }
}

TEST(Doctor, ShadowCheckpointsCount) {
  zelk_test::GitRepo repo;
  auto r = staged_index::open(repo.root(), std::nullopt);
  ASSERT_TRUE(r);
  // Asked before the branch exists: a missing branch is a count of 0 and not an error.
  EXPECT_EQ(doctor::count_shadow_checkpoints(r->get()), 0u);
  // ab/cdef: two filings; gh/ij: the earlier layout, counted once even with a filing beside it.
  repo.write("ab/cdef/0/checkpoint.json", "{}");
  repo.write("ab/cdef/1/checkpoint.json", "{}");
  repo.write("ab/cdef/metadata.json", "{}");
  repo.write("gh/ij/checkpoint.json", "{}");
  repo.write("gh/ij/0/checkpoint.json", "{}");
  repo.write("gh/ij/0/other.json", "{}");
  repo.write("top.json", "{}");
  repo.git({"add", "."});
  const std::string tree = repo.git({"write-tree"});
  const std::string commit = repo.git({"commit-tree", tree, "-m", "zelk: checkpoint"});
  // The doctor reads the branch, not the index or the working files, so the count changes only
  // once this ref exists.
  repo.git({"update-ref", "refs/heads/zelk/checkpoints", commit});
  // ab/cdef holds two numbered checkpoints and gh/ij counts once for its own checkpoint.json,
  // although 0/ beside it has another: 2 + 1 = 3. metadata.json, other.json and top.json add
  // nothing.
  EXPECT_EQ(doctor::count_shadow_checkpoints(r->get()), 3u);
}

TEST(Doctor, LedgerHealthTable) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    std::uint64_t total = 0, pending = 0, cells = 0;
    std::vector<std::pair<std::string, std::uint64_t>> thin = {};
  };
  auto outcomes = [](const char* cat, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += std::string(s.empty() ? "" : ",") + "{\"taxonomy\":{\"coarse_category\":\"" + cat +
           "\",\"fine_language\":\"rs\",\"fine_layer\":\"core\"}}";
    return s;
  };
  // Counts for the mixed case: 9 + 3 + 12 + 1 = 25 outcomes in 4 cells. Cell c with 12 is past the
  // threshold of 10, so a, b and the bare {} are thin; the last has no taxonomy and is filed under
  // ?/-/-. The string is a named variable because the table keeps only a pointer into it.
  const std::string mixed = "{\"outcomes\":[" + outcomes("a", 9) + "," + outcomes("b", 3) + "," + outcomes("c", 12) +
                            ",{}],\"dirty\":[1,2]}";
  // A dirty list alone makes a valid ledger, but an empty object does not; an array or broken text
  // is refused as well.
  const Case cases[] = {
      {"only an empty dirty list", R"({"dirty":[]})", true},
      {"empty object", "{}", false},
      {"array", "[]", false},
      {"not JSON", "{", false},
      {"mixed", mixed.c_str(), true, 25, 2, 4, {{"a/rs/core", 9}, {"b/rs/core", 3}, {"?/-/-", 1}}},
  };
  for (const auto& c : cases) {
    const auto h = skill_rank::ledger_health(c.text);
    ASSERT_EQ(h.has_value(), c.valid) << c.name;
    if (!h) continue;
    EXPECT_EQ(h->total_outcomes, c.total) << c.name;
    EXPECT_EQ(h->pending, c.pending) << c.name;
    EXPECT_EQ(h->cells, c.cells) << c.name;
    EXPECT_EQ(h->thin_cells, c.thin) << c.name;
  }
}

TEST(Doctor, SigningHealthStates) {
  zelk_test::TempDir dir;
  repo::Context ctx;
  ctx.cwd = dir.path();
  // The four states are reached in turn on one context, each step adding what the one before
  // lacked: a place for the key, a file, then a file of the right length. Here neither home nor a
  // variable is set, so no path can be worked out.
  EXPECT_EQ(signing_health::probe(ctx)["status"], "no_path");
  ctx.home = dir.path();
  ctx.env["XDG_DATA_HOME"] = (dir / "data").string();
  auto missing = signing_health::probe(ctx);
  EXPECT_EQ(missing["status"], "missing");
  EXPECT_EQ(missing["key_path"], (dir / "data/zelk/signing.key").string());
  // One byte short of the 32 a key needs, so the file is found but refused, with both lengths in
  // the message.
  zelk_test::write_file(dir / "data/zelk/signing.key", std::string(31, 'k'));
  auto bad = signing_health::probe(ctx);
  EXPECT_EQ(bad["status"], "unreadable");
  EXPECT_EQ(bad["error"], "keyfile has wrong length: expected 32 bytes, got 31");
  zelk_test::write_file(dir / "data/zelk/signing.key", std::string(32, 'k'));
  auto ok = signing_health::probe(ctx);
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_TRUE(ok["key_id"].get<std::string>().starts_with("did:zelk:key/"));
}

TEST(Doctor, IssueRules) {
  zelk_test::TempDir dir;  // a repository without hooks: one issue for the hooks
  ASSERT_EQ(zelk_test::run("git", {"init", "-q", dir.path().string()}).exit_code, 0);
  doctor::Probe probe;
  probe.context.cwd = dir.path();
  probe.context.env["HOME"] = dir.path().string();
  probe.running_version = "1.0.0";
  struct Case {
    const char* name;
    zelk::Json signing, rotation;
    bool dirty, creds;
    std::uint64_t issues;
  };
  // The issues column counts the missing hooks as 1 plus what the row adds. The two drift lists
  // add one each, giving 3; a rotation answer without a status adds one, and a pending ledger row
  // adds one only when there are no cloud credentials.
  const Case cases[] = {
      {"healthy", {{"status", "ok"}}, {{"status", "skipped"}}, false, false, 1},
      {"missing key is fine", {{"status", "missing"}}, {{"status", "skipped"}}, false, false, 1},
      {"no key path", {{"status", "no_path"}}, {{"status", "skipped"}}, false, false, 2},
      {"both drift lists", {{"status", "ok"}},
       {{"status", "ok"}, {"local_only", {"a"}}, {"cloud_only", {"b"}}}, false, false, 3},
      {"rotation without status", {{"status", "ok"}}, zelk::Json::object(), false, false, 2},
      {"dirty ledger without credentials", {{"status", "ok"}}, {{"status", "skipped"}}, true, false, 2},
      {"dirty ledger with credentials", {{"status", "ok"}}, {{"status", "skipped"}}, true, true, 1},
  };
  for (const auto& c : cases) {
    // HOME is this directory, so this is the user's ledger. It is rewritten for each case because
    // the last two need a pending row and the others must have none.
    zelk_test::write_file(dir / ".zelk/agent_skills.json", c.dirty ? R"({"dirty":[1]})" : R"({"dirty":[]})");
    doctor::Services s;
    s.signing_health = [&] { return c.signing; };
    s.cloud_rotation = [&] { return c.rotation; };
    s.cloud_credentials = [&] { return c.creds; };
    s.snapshots = [&] {
      return std::vector<doctor::SnapshotEntry>{{(dir / "here").string(), 500}, {"gone/file.rs", 124}};
    };
    zelk_test::write_file(dir / "here", "x");
    const auto r = doctor::collect_report(probe, s);
    EXPECT_EQ(r.issues_found, c.issues + 1) << c.name;  // the snapshot of a file that is gone
    EXPECT_EQ(r.snapshots.approx_kb, 1u);
    EXPECT_FALSE(r.shadow.exists);
    EXPECT_TRUE(r.skill_ledger.present && r.skill_ledger.readable);
  }
}

TEST(Doctor, RepoSlugOfTheWorkingDirectory) {
  zelk_test::GitRepo repo;
  stdfs::create_directories(repo.root() / "sub");
  const std::string local = repo_slug::of_cwd(repo.root());
  // Checked before origin is added, since the remote changes the slug. Asking from sub gives the
  // same answer, so the slug depends on the repository and not on the directory asked from.
  EXPECT_TRUE(local.starts_with("local/")) << local;
  EXPECT_EQ(repo_slug::of_cwd(repo.root() / "sub"), local);
  repo.git({"remote", "add", "origin", "https://github.com/Owner/Name.git"});
  EXPECT_EQ(repo_slug::of_cwd(repo.root() / "sub"), "Owner/Name");
  EXPECT_EQ(repo_slug::of_cwd(repo.root() / "gone"), "local/unknown");
  EXPECT_EQ(repo_slug::of_cwd(std::nullopt), "local/unknown");
  zelk_test::TempDir outside;
  EXPECT_TRUE(repo_slug::of_cwd(outside.path()).starts_with("local/"));
}

}  // namespace

namespace {

TEST(Doctor, InteractiveRepairsAndLists) {
  zelk_test::GitRepo repo;
  doctor::Probe probe;
  probe.context.cwd = repo.root();
  probe.context.env["HOME"] = repo.home().string();
  probe.running_version = "1.0.0";
  std::string ledger = "{\"outcomes\":[";
  // Cells c0 to c11 get one outcome and c12 gets ten, so 12 of 13 lie below the threshold and one
  // is mature. Five thin cells are printed, which leaves "7 more".
  for (int cell = 0; cell < 13; ++cell)
    for (int i = 0; i < (cell == 12 ? 10 : 1); ++i)
      ledger += std::string(ledger.back() == '[' ? "" : ",") + "{\"taxonomy\":{\"coarse_category\":\"c" +
                std::to_string(cell) + "\"}}";
  ledger += "],\"dirty\":[]}";
  zelk_test::write_file(repo.home() / ".zelk/agent_skills.json", ledger);
  std::size_t stored = 401;
  bool pruned = false;
  doctor::Services s;
  // Zero content bytes in each of 401 entries still give about 78 KB in the expected text, so the
  // size estimate covers more than the content.
  s.snapshots = [&] { return std::vector<doctor::SnapshotEntry>(stored, {"README.md", 0}); };
  // Lowering stored here lets the test tell that the snapshots are read again after the prune: the
  // expected line ends in 400.
  s.prune_snapshots = [&] {
    pruned = true;
    stored = 400;
  };
  s.signing_health = [] { return zelk::Json{{"status", "ok"}, {"key_id", "did:zelk:key/x"}}; };
  s.cloud_rotation = [] {
    // The 7 is no string: it counts among the 4 rotations but is not printed. The first three
    // entries are taken for display, giving r1 and r3, and the fourth becomes "1 more".
    return zelk::Json{{"status", "ok"}, {"local_only", zelk::Json::array()}, {"cloud_only", {"r1", 7, "r3", "r4"}}};
  };
  std::ostringstream out;
  ASSERT_TRUE(doctor::run_interactive(probe, s, false, out));
  const std::string text = out.str();
  EXPECT_TRUE(pruned);
  EXPECT_NE(text.find("  ⚠ 401 snapshots using ~78 KB on disk.\n    ↳ Consider running global prune.\n    ✓ Pruned to "
                      "400 snapshots.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    ✗ 4 rotation(s) in cloud not pulled locally\n      • r1\n      • r3\n      • … and 1 more\n"
                      "      Fix: run zelk keys sigstore-pull\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ℹ 12 of 13 routing cell(s) below the 10-sample threshold (won't auto-route yet):\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    · … and 7 more\n    ↳ 1 cell(s) already mature.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ✓ Signing key healthy (did:zelk:key/x)\n"), std::string::npos);
}

}  // namespace

namespace {

// Two stuck sessions: listed and counted whatever the answer; ended, in list
// order, only after a yes (an empty answer takes the default yes). The old
// ended sessions and the cost line inform without counting.
TEST(Doctor, StuckSessionsAreEndedOnlyAfterAYes) {
  zelk_test::GitRepo repo;
  doctor::Probe probe;
  probe.context.cwd = repo.root();
  probe.context.env["HOME"] = repo.home().string();
  probe.running_version = "1.0.0";
  struct Case {
    const char* name;
    bool asks;                  // a confirm service is there
    std::optional<bool> answer;  // what it gives
    bool ends;
  };
  const Case cases[] = {
      {"yes", true, true, true},
      {"no", true, false, false},
      {"no answer to be had", true, std::nullopt, false},
      {"nobody to ask", false, std::nullopt, false},
  };
  // Reads the number after the 17 characters of "Doctor complete. "; a text without that line
  // gives -1, which no real count can be.
  const auto count_of = [](const std::string& text) {
    const auto at = text.find("Doctor complete. ");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 17));
  };
  int baseline = -1;
  for (const auto& c : cases) {
    std::vector<std::string> ended;
    std::vector<std::string> asked;
    doctor::Services s;
    s.stuck_sessions = [] {
      return std::vector<doctor::StuckSession>{{"s-1", "claude", 3, "Active but no interaction for 61 minutes"},
                                               {"s-2", "codex", 0, "Idle for 25 hours"}};
    };
    s.force_end_session = [&](const std::string& id) {
      ended.push_back(id);
      return true;
    };
    if (c.asks)
      s.confirm = [&](std::string_view q, bool default_yes) {
        EXPECT_TRUE(default_yes);
        asked.emplace_back(q);
        return c.answer;
      };
    // Answers 2 for 7 days alone, so the line in the output also proves which limit was asked for.
    s.stale_sessions = [](std::uint64_t days) -> std::uint64_t { return days == 7 ? 2 : 0; };
    s.session_cost = [] { return std::optional<std::string>("~$0.0081 (1200 in/300 out tokens, claude-sonnet)"); };
    std::ostringstream out;
    ASSERT_TRUE(doctor::run_interactive(probe, s, false, out)) << c.name;
    const std::string text = out.str();
    EXPECT_NE(text.find("  ⚠ Found 2 stuck session(s):\n\n"
                        "    ● s-1 — Active but no interaction for 61 minutes\n      ↳ Agent: claude, Files: 3\n"
                        "    ● s-2 — Idle for 25 hours\n      ↳ Agent: codex, Files: 0\n"),
              std::string::npos)
        << c.name << "\n" << text;
    const std::vector<std::string> question = {"  Force-end all stuck sessions?"};
    EXPECT_EQ(asked, c.asks ? question : std::vector<std::string>()) << c.name;
    const std::vector<std::string> both = {"s-1", "s-2"};
    EXPECT_EQ(ended, c.ends ? both : std::vector<std::string>()) << c.name;
    EXPECT_EQ(text.find("    ✓ Ended session s-1\n    ✓ Ended session s-2\n") != std::string::npos, c.ends) << c.name;
    EXPECT_NE(text.find("  🧹 2 ended session(s) older than 7 days on disk — zelk sessions --prune\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  💰 Active session cost: ~$0.0081 (1200 in/300 out tokens, claude-sonnet)\n"),
              std::string::npos)
        << text;
    // The shadow branch comes before the old sessions, the cost before the plugins.
    EXPECT_LT(text.find("Shadow branch"), text.find("🧹"));
    EXPECT_LT(text.find("💰"), text.find("plugin(s) loaded"));
    // Every answer counts the two sessions alike.
    if (baseline < 0) baseline = count_of(text);
    EXPECT_EQ(count_of(text), baseline) << c.name;
  }

  // Without stuck, old or costed sessions: the healthy line and nothing else.
  doctor::Services none;
  none.stuck_sessions = [] { return std::vector<doctor::StuckSession>{}; };
  none.stale_sessions = [](std::uint64_t) -> std::uint64_t { return 0; };
  none.session_cost = [] { return std::optional<std::string>(); };
  bool asked = false;
  none.confirm = [&](std::string_view, bool) -> std::optional<bool> {
    asked = true;
    return true;
  };
  std::ostringstream out;
  ASSERT_TRUE(doctor::run_interactive(probe, none, false, out));
  EXPECT_NE(out.str().find("  ✓ No stuck sessions found.\n"), std::string::npos);
  EXPECT_EQ(out.str().find("🧹"), std::string::npos);
  EXPECT_EQ(out.str().find("💰"), std::string::npos);
  EXPECT_FALSE(asked);
  // Same repository and probe as above, so the two stuck sessions are the whole difference in the
  // count.
  EXPECT_EQ(count_of(out.str()), baseline - 2);

  // The report lists them and counts them, ending nothing and asking nothing.
  std::vector<std::string> ended;
  doctor::Services report;
  report.stuck_sessions = [] { return std::vector<doctor::StuckSession>{{"s-1", "claude", 3, "r"}}; };
  report.force_end_session = [&](const std::string& id) {
    ended.push_back(id);
    return true;
  };
  report.confirm = [&](std::string_view, bool) -> std::optional<bool> {
    ADD_FAILURE() << "the report asks nothing";
    return true;
  };
  const auto r = doctor::collect_report(probe, report);
  ASSERT_EQ(r.stuck_sessions.size(), 1u);
  EXPECT_EQ(r.stuck_sessions[0].session_id, "s-1");
  EXPECT_EQ(doctor::to_json(r)["stuck_sessions"][0]["files_touched"], 3);
  EXPECT_TRUE(ended.empty());
  // With no services at all the report still holds the issues of the bare checkout, so comparing
  // against it leaves the one stuck session as the difference.
  doctor::Services quiet;
  EXPECT_EQ(r.issues_found, doctor::collect_report(probe, quiet).issues_found + 1);
}

}  // namespace
