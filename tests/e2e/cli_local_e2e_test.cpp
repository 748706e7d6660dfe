// The local commands end to end through the built program, in a scratch git repository, from
// its root and from a subdirectory: rewind, status, snapshot and restore, snapshot-file, scope,
// config and request-access.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;
using zelk_e2e::Ran;

// The two versions of add differ in one operator, and the second function gives a rewind something
// it must leave alone. A test that compares the whole file with kOld + kTail therefore shows both
// that add went back and that tail survived.
const std::string kOld = "def add(a, b):\n    return a - b\n";
const std::string kNew = "def add(a, b):\n    return a + b\n";
const std::string kTail = "\n\ndef tail():\n    return 2\n";

// The fixture gives the tests one scratch checkout with an empty directory below its root, and
// helpers that run git, the built zelk, or zelk at a terminal. Nearly all of them return a Ran, so
// a test judges a run by its exit status, its output and the files it left behind.
class LocalCommands : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Test", "test@example.com");
    sub = repo.root() / "sub";
    stdfs::create_directories(sub);
  }
  // git with the identity and the quiet settings, so hooks that run zelk stay off the network.
  Ran git(const std::vector<std::string>& args) const {
    return run("git", args,
               {{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.com"},
                {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.com"},
                {"ZELK_NONINTERACTIVE", "1"}});
  }
  // The optional input tells two cases apart: nullopt supplies no text, while an engaged empty
  // string is standard input that ends at once. The directory is passed as the working directory
  // of the process, so relative file arguments are read from there.
  Ran zelk_in(const stdfs::path& cwd, const std::vector<std::string>& args, const Env& extra = {},
              std::optional<std::string> input = std::nullopt) const {
    return run(ZELK_BIN, args, extra, cwd, std::move(input));
  }
  // Git refuses a commit with nothing to record, so a test must change a file before calling this.
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  void commit_all(const std::string& message) const {
    ASSERT_EQ(git({"add", "-A"}).status, 0);
    auto c = git({"commit", "-q", "-m", message});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
  }
  std::string read(const stdfs::path& p) const { return zelk_test::read_text(p); }
  // `script` gives the run a terminal; the answers are typed into it.
  Ran at_terminal(const std::string& command, const std::string& typed, const Env& extra = {}) const {
    // With -e, script exits with the status of the command it ran, which is what the tests check;
    // without it the status would be script's own. The command goes through a shell, so the
    // program path is quoted and the rest is left to be split into words. A terminal merges both
    // output streams and ends lines with a carriage return, so callers search for single-line
    // fragments instead of comparing whole outputs.
    return run("script", {"-qec", fmt::format("'{}' {}", ZELK_BIN, command), "/dev/null"}, extra, std::nullopt,
               typed);
  }
  stdfs::path config_file() const { return repo.home() / ".zelk/credentials.json"; }
  // The file is read again on every call, so each result is a picture of that moment and can be
  // kept for a later comparison. Text that doesn't parse gives a default Json, and the failure
  // then shows up in the caller's own expectation.
  zelk::Json stored() const {
    auto j = zelk::json::parse(read(config_file()));
    return j ? *j : zelk::Json();
  }

  stdfs::path sub;
};

// ---- rewind ----------------------------------------------------------------

TEST_F(LocalCommands, RewindPreviewApplyUndoAndJsonFromRootAndSubdirectory) {
  repo.write("sub/m.py", kOld + kTail);
  commit_all("first");
  const std::string edited = kNew + kTail;
  repo.write("sub/m.py", edited);
  const std::string sha8 = repo.git({"rev-parse", "HEAD"}).substr(0, 8);

  struct Place {
    const char* name;
    stdfs::path cwd;
    std::string file;
  };
  // The order of the two places matters: the subdirectory's turn looks for a snapshot that only
  // exists because the root's turn has already applied and undone a rewind.
  for (const Place& at : {Place{"root", repo.root(), "sub/m.py"}, Place{"subdirectory", sub, "m.py"}}) {
    SCOPED_TRACE(at.name);
    repo.write("sub/m.py", edited);

    auto preview = zelk_in(at.cwd, {"rewind", "add", at.file, "--preview"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_TRUE(preview.out.starts_with("\n⏪ Zelk Rivazore Zudo Videdod: Rewinding add\n")) << preview.out;
    // The first run finds the commit; the run from below then finds the copy the root's undo kept,
    // newer than the commit: one store serves the whole checkout.
    const std::string from = at.cwd == repo.root() ? fmt::format("  from: commit HEAD ({})\n", sha8)
                                                   : std::string("  from: snapshot from ");
    EXPECT_NE(preview.out.find(from), std::string::npos) << preview.out;
    // The closing line is matched at the very end of the output, so nothing may be printed after
    // it. The read that follows checks the claim itself, that the edited text is still on disk.
    EXPECT_TRUE(preview.out.ends_with(
        "Nothing has been written. Run the same command without --preview to bring it back.\n"));
    EXPECT_EQ(read(sub / "m.py"), edited);

    auto json_preview = zelk_in(at.cwd, {"rewind", "add", at.file, "--preview", "--json"});
    ASSERT_EQ(json_preview.status, 0);
    auto jp = zelk::json::parse(json_preview.out);
    // The first newline must also be the last character, which makes the JSON a single line: for
    // {"a":1} and a newline, find gives 7 and the size is 8. On empty output size() - 1 wraps
    // round to npos and equals what find returns, so that case rests on jp.
    ASSERT_TRUE(jp && json_preview.out.find('\n') == json_preview.out.size() - 1) << json_preview.out;
    EXPECT_EQ((*jp)["applied"], false);
    // The file is reported as it was typed, m.py from below and sub/m.py from the root, not turned
    // into a path from the root. The undo hint and undo_command keep the same spelling, so they
    // work when run from the same directory.
    EXPECT_EQ((*jp)["file"], at.file);

    auto applied = zelk_in(at.cwd, {"rewind", "add", at.file});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(applied.out.find("✓ Surgically reverted 'add' to its previous logic state.\n"), std::string::npos);
    EXPECT_NE(applied.out.find(fmt::format("  ↳ Changed your mind? zelk rewind add {} --undo\n", at.file)),
              std::string::npos)
        << applied.out;
    // Comparing the whole file shows that only add was replaced and tail was left as it was.
    EXPECT_EQ(read(sub / "m.py"), kOld + kTail);

    auto undo = zelk_in(at.cwd, {"rewind", "add", at.file, "--undo", "--json"});
    ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
    auto ju = zelk::json::parse(undo.out);
    ASSERT_TRUE(ju);
    EXPECT_EQ((*ju)["ok"], true);
    EXPECT_EQ((*ju)["undo"], true);
    EXPECT_EQ((*ju)["undo_command"], zelk::Json::array({"rewind", "add", at.file, "--undo"}));
    EXPECT_EQ(read(sub / "m.py"), edited);
  }
  // One store for the checkout: every safety copy is under the root's .zelk.
  EXPECT_FALSE(stdfs::exists(sub / ".zelk"));
  EXPECT_TRUE(stdfs::is_directory(repo.root() / ".zelk/snapshots"));
}

TEST_F(LocalCommands, RewindRefusals) {
  repo.write("dup.py", "def f():\n    return 1\n\n\ndef f():\n    return 2\n");
  repo.write("m.py", kOld);
  commit_all("first");

  auto amb = zelk({"rewind", "f", "dup.py"});
  EXPECT_EQ(amb.status, 1);
  // A position of 0 means the message opens standard error, with no prefix in front of it.
  EXPECT_EQ(amb.err.find("'f' names 2 different things in dup.py, so Zelk can't tell which one you mean:\n"
                         "  line 1: def f():\n  line 5: def f():\n"),
            0u)
      << amb.err;
  // With --json the same refusal moves to standard output and standard error stays empty, so a
  // program reading the JSON has one place to look. The status is still 1.
  auto amb_json = zelk({"rewind", "f", "dup.py", "--json"});
  EXPECT_EQ(amb_json.status, 1);
  EXPECT_EQ(amb_json.err, "");
  auto j = zelk::json::parse(amb_json.out);
  ASSERT_TRUE(j) << amb_json.out;
  EXPECT_EQ((*j)["reason"], "ambiguous");
  EXPECT_EQ((*j)["matches"], zelk::json::parse(R"([{"line":1,"signature":"def f():"},{"line":5,"signature":"def f():"}])").value());

  // Nothing has been rewound in m.py, so there is no safety copy to go back to. This is a refusal
  // with its own reason, not a success that did nothing.
  auto nothing = zelk({"rewind", "add", "m.py", "--undo", "--json"});
  EXPECT_EQ(nothing.status, 1);
  auto n = zelk::json::parse(nothing.out);
  ASSERT_TRUE(n) << nothing.out;
  EXPECT_EQ((*n)["reason"], "nothing_saved");

  zelk_test::TempDir outside("zelk-rewind-outside");
  zelk_test::write_text(outside.path() / "m.py", kOld);
  // Being outside a repository is reported differently from the refusals above: even with --json,
  // standard output is empty and the message goes to standard error.
  auto no_repo = zelk_in(outside.path(), {"rewind", "add", "m.py", "--json"});
  EXPECT_EQ(no_repo.status, 1);
  EXPECT_EQ(no_repo.out, "");
  EXPECT_TRUE(no_repo.err.starts_with("Error: ")) << no_repo.err;
}

TEST_F(LocalCommands, AmnesiaLeavesALinkedAiderHistoryAlone) {
  repo.write("m.py", kOld + kTail);
  commit_all("first");
  repo.write("m.py", kNew + kTail);
  zelk_test::TempDir elsewhere("zelk-amnesia-target");
  const stdfs::path target = elsewhere.path() / "history.md";
  zelk_test::write_text(target, "someone else's file\n");
  // The link is made after the commit and sits at the root, while the command runs from the
  // subdirectory. The history file is therefore looked for in the checkout's root, and a link
  // found there must be neither followed nor replaced.
  stdfs::create_symlink(target, repo.root() / ".aider.chat.history.md");

  auto r = zelk_in(sub, {"rewind", "add", "../m.py", "--amnesia"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(repo.root() / "m.py"), kOld + kTail);
  EXPECT_EQ(read(target), "someone else's file\n");
  EXPECT_TRUE(stdfs::is_symlink(repo.root() / ".aider.chat.history.md"));
  // A skipped history must not be reported as cleaned, so the name may not appear at all. The
  // override file is still written, because leaving the history alone doesn't stop the rest of
  // --amnesia.
  EXPECT_EQ(r.out.find("Aider"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("System Override generated."), std::string::npos);
  EXPECT_NE(read(repo.root() / ".zelk/amnesia_override.md").find("> [SYSTEM: ZELK OVERRIDE]\n"), std::string::npos);
}

// ---- status ----------------------------------------------------------------

TEST_F(LocalCommands, StatusBeforeAndAfterACommit) {
  // This run comes before any commit and before enable, so it fixes the text of an untouched
  // checkout: strict mode off, no checkpoint and no signing key, and still status 0.
  auto before = zelk({"status"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_TRUE(before.out.starts_with("\n🔍 Zelk Semantic Status\n  ⚙️  Gatekeeper Strict Mode: OFF (Warn-Only)\n"
                                     "  ⚡ Dev Mode (Fast Init): Inactive (Enterprise)\n\n  🛡️  What Zelk will stop\n"))
      << before.out;
  EXPECT_NE(before.out.find("No semantic checkpoints found."), std::string::npos);
  EXPECT_NE(before.out.find("  🔑 Signing Key: not yet minted (next sign-bearing op auto-creates)\n"),
            std::string::npos);

  ASSERT_EQ(zelk({"enable", "--quiet"}).status, 0);
  repo.write("m.py", kOld + kTail);
  commit_all("first");
  auto after = zelk({"status"});
  ASSERT_EQ(after.status, 0);
  // The pattern asks for eight hex digits and a count that doesn't start with zero, so 1 or 12
  // tracked nodes pass and 0 fails.
  const std::regex checkpoint("  📍 Latest Checkpoint: [0-9a-f]{8}\n  🧠 Merkle-Graph Size: [1-9][0-9]* logic nodes tracked\n");
  EXPECT_TRUE(std::regex_search(after.out, checkpoint)) << after.out;
  EXPECT_EQ(after.out.find("No semantic checkpoints"), std::string::npos);

  // From a subdirectory the guards are found upwards, the checkpoints are not.
  auto below = zelk_in(sub, {"status"});
  ASSERT_EQ(below.status, 0);
  EXPECT_NE(below.out.find("What Zelk will stop"), std::string::npos);
  EXPECT_NE(below.out.find("  ✗ Not a Git repository.\n"), std::string::npos) << below.out;

  // A team-managed repository shows its link without any cloud address.
  repo.git({"remote", "add", "origin", "git@github.com:acme/widgets.git"});
  ASSERT_EQ(zelk({"config", "set", "telemetry", "true"}).status, 0);
  auto cfg = stored();
  cfg["team_repos"] = zelk::Json::array({"acme/widgets"});
  zelk_test::write_text(config_file(), zelk::json::dump_pretty(cfg));
  EXPECT_NE(zelk({"status"}).out.find("\n  Team Collaboration\n  • Repo: acme/widgets (team-derudud)\n"),
            std::string::npos);
}

// ---- snapshot and restore ---------------------------------------------------

TEST_F(LocalCommands, SnapshotThenRestore) {
  repo.write("a.txt", "one\n");
  commit_all("base");
  // The file passes through three texts: one is committed, the edited text exists only in the
  // working tree when the snapshot is taken, and the last is written afterwards. Getting the
  // edited text back shows that a snapshot holds uncommitted work and that restore doesn't fall
  // back to the commit.
  repo.write("a.txt", "one, edited\n");

  auto taken = zelk_in(sub, {"snapshot", "before the refactor"});
  ASSERT_EQ(taken.status, 0) << taken.out << taken.err;
  EXPECT_TRUE(taken.out.starts_with("📸 Saving a snapshot of the whole project... before the refactor\n"
                                    "✓ Snapshot saved.\n  ↳ Saved as zelk/snapshot/"))
      << taken.out;
  std::smatch id;
  // The id is taken from the restore command that zelk prints, so the hint itself is put to use.
  // The pattern accepts a plain number or one with a suffix, such as 17 or 17-2. The match points
  // into taken.out, which has to stay alive and unchanged while id is used.
  ASSERT_TRUE(std::regex_search(taken.out, id, std::regex("zelk restore ([0-9]+(-[0-9]+)?)\n")));

  repo.write("a.txt", "later\n");
  auto back = zelk({"restore", id[1].str()});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_TRUE(back.out.starts_with(fmt::format("⏪ Going back to snapshot {}\n✓ Project restored.\n", id[1].str())));
  EXPECT_EQ(read(repo.root() / "a.txt"), "one, edited\n");

  auto unknown = zelk_in(sub, {"restore", "404"});
  EXPECT_EQ(unknown.status, 1);
  // This refusal is printed on standard output below the heading, and standard error stays empty.
  // The whole output is compared, so an extra line would fail the test.
  EXPECT_EQ(unknown.out, "⏪ Going back to snapshot 404\n"
                         "✗ no snapshot 404 — `git branch --list 'zelk/snapshot/*'` lists them\n");
  EXPECT_EQ(unknown.err, "");

  // A repository without a commit cannot be snapshotted: the cross line, status 1.
  zelk_test::GitRepo empty;
  // The scratch repository has no HEAD commit for a snapshot branch to start from.
  auto refused = zelk_in(empty.root(), {"snapshot", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.find("\n✗ No snapshot was taken: could not create zelk/snapshot/") != std::string::npos)
      << refused.out;
}

// ---- snapshot-file ----------------------------------------------------------

TEST_F(LocalCommands, SnapshotFileSkipOkAndFailure) {
  repo.write("sub/a.py", "x = 1\n");
  // A directory with a Python file's name exists but can't be read as a file. That makes it a
  // failure with status 2, unlike a missing path, which is skipped with status 0.
  stdfs::create_directories(sub / "dir.py");
  // Each row gives a full pattern for standard output but only the opening of standard error, so
  // an empty err accepts whatever is printed there. In the last row dir.py fails and a.py still
  // gets its ok line: one bad file doesn't stop the others, and the status reports the failure at
  // the end.
  struct Case {
    stdfs::path cwd;
    std::vector<std::string> args;
    int status;
    std::string out;  // a regular expression
    std::string err;
  } cases[] = {
      {repo.root(), {"snapshot-file", "missing.py", "sub/a.py"}, 0, "skip:missing\\.py\nok:sub/a\\.py:[0-9a-f]{32}__[0-9]+__[^\n]+\\.json\n", ""},
      {sub, {"snapshot-file", "a.py", "--trigger", "pre_dispatch_guard", "--why", "  "}, 0, "ok:a\\.py:[^\n]+\n", ""},
      {sub, {"snapshot-file", "dir.py", "a.py"}, 2, "ok:a\\.py:[^\n]+\n",
       "snapshot dir.py failed: Cannot snapshot dir.py: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = zelk_in(c.cwd, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  EXPECT_FALSE(stdfs::exists(sub / ".zelk"));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/edit_reasons.json")) << "a blank reason records nothing";
  // Every copy is the root's, under the file's name from the root.
  int copies = 0;
  for (const auto& e : stdfs::directory_iterator(repo.root() / ".zelk/snapshots")) {
    EXPECT_NE(read(e.path()).find("\"file_path\":\"sub/a.py\""), std::string::npos);
    ++copies;
  }
  // Each of the three rows saves a.py once. Its text stays the same throughout, so the count also
  // shows that equal contents are kept as separate copies.
  EXPECT_EQ(copies, 3);

  // The file doesn't exist, so nothing is copied, yet the reason is recorded, under the path from
  // the root. A reason can thus be noted for a file that is still to be created.
  auto reasoned = zelk_in(sub, {"snapshot-file", "gone.py", "--why", "split the parser", "--session", "s-1"});
  EXPECT_EQ(reasoned.out, "skip:gone.py\n");
  const std::string reasons = read(repo.root() / ".zelk/edit_reasons.json");
  EXPECT_NE(reasons.find("sub/gone.py"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("split the parser"), std::string::npos);
}

// ---- blocks ---------------------------------------------------------------

// The block store is the checkout's: a listing from below plants no store of its own and shows
// the blocks saved at the root.
TEST_F(LocalCommands, BlocksListFromBelowReadsTheCheckoutsStore) {
  repo.write("a.py", kOld);
  commit_all("base");
  // An empty store is an ordinary answer with status 0, and looking at it must not create anything
  // below.
  auto empty = zelk_in(sub, {"blocks", "list"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "(no blocks recorded yet — try `zelk save \"...\"`)\n");
  EXPECT_FALSE(stdfs::exists(sub / ".zelk"));

  repo.write("a.py", kNew);
  auto saved = run(ZELK_BIN, {"save", "from the root"},
                   {{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.com"},
                    {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.com"}});
  EXPECT_NE(saved.out.find("Block recorded: BlockId("), std::string::npos) << saved.out << saved.err;
  for (const stdfs::path& at : {repo.root(), sub}) {
    auto listed = zelk_in(at, {"blocks", "list"});
    EXPECT_TRUE(listed.out.starts_with("📦 1 block\n")) << at << listed.out;
  }
  EXPECT_FALSE(stdfs::exists(sub / ".zelk/blocks"));
}

// ---- scope -----------------------------------------------------------------

TEST_F(LocalCommands, ScopeSchemaOutsideARepositoryAndTheManifestFromBelow) {
  zelk_test::TempDir outside("zelk-scope-outside");
  // The schema is printed without a repository, and it takes precedence over --migrate when both
  // are given: the output is only JSON and no .zelk directory appears.
  auto schema = zelk_in(outside.path(), {"scope", "--schema", "--migrate"});
  ASSERT_EQ(schema.status, 0) << schema.err;
  auto s = zelk::json::parse(schema.out);
  ASSERT_TRUE(s && s->is_object()) << schema.out;
  EXPECT_TRUE(s->contains("properties"));
  EXPECT_FALSE(stdfs::exists(outside.path() / ".zelk"));

  auto refused = zelk_in(outside.path(), {"scope"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zelk scope: not inside a repository — no scope to show\n");

  ASSERT_EQ(zelk({"enable", "--quiet"}).status, 0);  // the checkout opts in
  auto root = zelk({"scope"});
  auto below = zelk_in(sub, {"scope"});
  ASSERT_EQ(root.status, 0) << root.err;
  // The two outputs must be identical, so the manifest may not depend on the directory the command
  // was run from.
  EXPECT_EQ(root.out, below.out);
  auto m = zelk::json::parse(root.out);
  ASSERT_TRUE(m);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m->items()) keys.push_back(k);
  // This relies on Json keeping the order of the document: in sorted order agent would come before
  // scope_version.
  EXPECT_EQ(keys.front(), "scope_version");
  EXPECT_EQ((*m)["agent"], "user");
}

// Migrations running while rows are appended: no row is lost, and every row ends up stamped.
TEST_F(LocalCommands, ScopeMigrateWhileEightProcessesRunIt) {
  constexpr int kLegacy = 40;
  constexpr int kProcesses = 8;
  std::string legacy;
  // Doubled braces are literal ones in the format string, so row 0 becomes {"intent":"legacy
  // 0","timestamp":1000}. The rows have no scope_version, which is what the migration looks for.
  for (int i = 0; i < kLegacy; ++i) legacy += fmt::format(R"({{"intent":"legacy {}","timestamp":{}}})", i, 1000 + i) + "\n";
  repo.write(".zelk/intent_log.jsonl", legacy);

  std::vector<std::thread> runs;
  std::atomic<int> failures{0};
  for (int p = 0; p < kProcesses; ++p) {
    // The process number is captured by value because the loop changes it while the threads run.
    // The threads only count failures in an atomic, and the expectations are checked on the main
    // thread after the joins.
    runs.emplace_back([&, p] {
      auto migrated = zelk_in(p % 2 ? sub : repo.root(), {"scope", "--migrate"});
      if (migrated.status != 0) ++failures;
      auto logged = zelk_in(repo.root(), {"log-intent", fmt::format("appended by process {}", p)});
      if (logged.status != 0) ++failures;
    });
  }
  for (auto& t : runs) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto last = zelk({"scope", "--migrate"});
  ASSERT_EQ(last.status, 0);
  // The total is the 40 legacy rows plus one row from each of the 8 processes. Zero migrated means
  // that no row was left without a version, including rows appended while another process was
  // rewriting the log.
  EXPECT_TRUE(std::regex_match(last.out, std::regex("✓ migrated 0 of 48 intent rows to the scope_version:0 legacy marker\n")))
      << last.out;
  const std::string log = read(repo.root() / ".zelk/intent_log.jsonl");
  // The closing quote is part of the search, so row 1 can't be found by way of row 10.
  for (int i = 0; i < kLegacy; ++i) EXPECT_NE(log.find(fmt::format("\"legacy {}\"", i)), std::string::npos) << i;
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_NE(log.find(fmt::format("appended by process {}", p)), std::string::npos) << p;
  EXPECT_FALSE(stdfs::exists(sub / ".zelk"));
}

// ---- config and request-access ----------------------------------------------

TEST_F(LocalCommands, ConfigSetTable) {
  // The rows run in order against one config file and build on each other: the second request for
  // parse_token gets its other message only because the first one saved it. The stored value is
  // checked after refusals too, and there it must still be false. The word yes is deliberately
  // tried twice: telemetry takes it as true, dev-mode as false.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* key;
    zelk::Json value;
  } cases[] = {
      {{"config", "set", "cloud-url", "https://team.example"}, 0, "✓ Cloud URL set to https://team.example.\n",
       "cloud_url", "https://team.example"},
      {{"config", "set", "cloud-token", "tok-1"}, 0, "✓ Cloud API token updated.\n", "cloud_api_token", "tok-1"},
      {{"config", "set", "linear_api_key", "lin-k1"}, 0, "✓ Linear API Key updated.\n", "linear_api_key", "lin-k1"},
      {{"config", "set", "dev-mode", "yes"}, 0, "✓ Development Mode (Fast Init) set to false.\n", "dev_mode", false},
      {{"config", "set", "telemetry", "yes"}, 0, "✓ Anonymous Telemetry set to true.\n", "telemetry_enabled", true},
      {{"config", "set", "local-embeddings", "true"}, 0, "✓ Local embeddings set to true.\n", "use_local_embeddings",
       true},
      {{"config", "set", "STRICT-MODE", "true"}, 1, "✗ Unknown configuration key: STRICT-MODE\n", "strict_gatekeeper_mode",
       false},
      {{"config", "set", "strict-mode", "true"}, 1, "✗ Strict mode can only be enabled from an interactive terminal.\n",
       "strict_gatekeeper_mode", false},
      {{"request-access", "parse_token"}, 0,
       "\n🗝️  Zelk Access Protocol: Requesting Sentinel Override...\n"
       "✓ Access Granted. Node 'parse_token' added to the Sovereign Allowlist.\n"
       "  ↳ The Semantic Sentinel will now ignore high-entropy patterns within this specific logic node.\n",
       "secret_allowlist", zelk::Json::array({"parse_token"})},
      {{"request-access", "parse_token"}, 0,
       "\n🗝️  Zelk Access Protocol: Requesting Sentinel Override...\n"
       "✓ Node 'parse_token' is already on the Sovereign Allowlist.\n",
       "secret_allowlist", zelk::Json::array({"parse_token"})},
  };
  // Rows alternate between the root and the subdirectory. Every result is read from the same file
  // under the home directory, so the place a setting is made from makes no difference.
  bool from_root = true;
  for (const auto& c : cases) {
    // The remainder keeps the index inside short rows: a config row has four arguments and shows
    // its key at index 2, while a request-access row has two and wraps to index 0.
    SCOPED_TRACE(c.args[2 % c.args.size()]);
    auto r = zelk_in(from_root ? repo.root() : sub, c.args);
    from_root = !from_root;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(stored()[c.key], c.value);
  }
  // The saves after it kept the issue tracker's key.
  EXPECT_EQ(stored()["linear_api_key"], "lin-k1");
  struct stat st{};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The file holds keys and tokens,
  // so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalCommands, StrictModeLockedAndUnlockedAtATerminal) {
  // The passcode is typed twice, once to choose it and once to confirm it.
  auto locked = at_terminal("config set strict-mode true", "pass1\npass1\n");
  ASSERT_EQ(locked.status, 0) << locked.out;
  EXPECT_NE(locked.out.find("✓ Strict mode ENABLED and LOCKED with passcode."), std::string::npos) << locked.out;
  auto cfg = stored();
  EXPECT_EQ(cfg["strict_gatekeeper_mode"], true);
  EXPECT_EQ(read(config_file()).find("pass1"), std::string::npos) << "the passcode is never stored";

  // Without a terminal, and with an agent's variable at one, the lock holds.
  auto piped = zelk({"config", "set", "strict-mode", "false"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "✗ Strict mode is passcode-locked. It can only be disabled from an interactive terminal.\n");
  for (const char* agent : {"CLAUDE_VERSION", "ZELK_AGENT", "AIDER_MODEL"}) {
    // The right passcode is typed here, so the refusal can only come from the agent's variable.
    // The forced reset below is answered with y for the same reason.
    auto refused = at_terminal("config set strict-mode false", "pass1\n", {{agent, "1"}});
    EXPECT_EQ(refused.status, 1) << agent;
    EXPECT_NE(refused.out.find("✗ Strict mode is passcode-locked. AI agents cannot disable it. A human must unlock "
                               "from a terminal."),
              std::string::npos)
        << refused.out;
    auto forced = at_terminal("config reset-passcode --force", "y\n", {{agent, "1"}});
    EXPECT_EQ(forced.status, 1) << forced.out;
  }
  auto wrong = at_terminal("config set strict-mode false", "nope\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("✗ Incorrect passcode. Strict mode remains locked."), std::string::npos) << wrong.out;
  // Comparing the whole document covers every attempt since the lock was set: the piped one, two
  // for each agent variable, and the wrong passcode.
  EXPECT_EQ(stored(), cfg) << "no refusal changed the file";

  auto unlocked = at_terminal("config set strict-mode false", "pass1\n");
  EXPECT_EQ(unlocked.status, 0) << unlocked.out;
  EXPECT_NE(unlocked.out.find("✓ Strict mode DISABLED and unlocked."), std::string::npos);
  EXPECT_EQ(stored()["strict_gatekeeper_mode"], false);
  EXPECT_TRUE(stored()["strict_mode_passcode_hash"].is_null());
}

TEST_F(LocalCommands, MenuAndForceResetAtATerminal) {
  // The 3 picks an entry of the menu and the y answers its question; dev_mode then shows which
  // setting they reached.
  auto menu = at_terminal("config", "3\ny\n");
  ASSERT_EQ(menu.status, 0) << menu.out;
  EXPECT_NE(menu.out.find("⚙️ Zelk Global Configuration"), std::string::npos) << menu.out;
  EXPECT_NE(menu.out.find("✓ Development Mode updated."), std::string::npos) << menu.out;
  EXPECT_EQ(stored()["dev_mode"], true);

  ASSERT_EQ(at_terminal("config set strict-mode true", "pass1\npass1\n").status, 0);
  auto kept = at_terminal("config reset-passcode --force", "n\n");
  // Declining is a normal way out with status 0, but the lock must still be in place. The forced
  // reset that follows asks only for a yes, not for the passcode, and clears the stored salt as
  // well as the mode.
  EXPECT_EQ(kept.status, 0);
  EXPECT_NE(kept.out.find("ℹ️ Cancelled."), std::string::npos) << kept.out;
  EXPECT_EQ(stored()["strict_gatekeeper_mode"], true);
  auto cleared = at_terminal("config reset-passcode --force", "y\n");
  EXPECT_EQ(cleared.status, 0);
  EXPECT_NE(cleared.out.find("✓ Strict mode DISABLED and passcode cleared (force reset)."), std::string::npos);
  EXPECT_EQ(stored()["strict_gatekeeper_mode"], false);
  EXPECT_TRUE(stored()["strict_mode_passcode_salt"].is_null());
}

// The secret goes in through a pipe: it is in no process's arguments while zelk runs.
TEST_F(LocalCommands, ApiKeyFromAPipeNeverInTheProcessList) {
  const std::string key = "sk-test-0123456789-secret";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // The actions run in the child in the order they are added. The pipe's read end becomes standard
  // input, and the child's copy of the write end is closed: if it stayed open, the child would
  // hold its own pipe open and would not see the end of input.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, (repo.outside() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, sub.c_str());
  std::vector<std::string> envs = zelk_e2e::environment_block(zelk_e2e::quiet_env(repo.home()));
  std::vector<char*> envp;
  // These arrays hold pointers into the strings of envs and argv_s, so both vectors must stay
  // alive and unchanged until the spawn. Each array ends with a null pointer, as exec requires.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = {ZELK_BIN, "config", "set", "api-key", "-"};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number directly, so 0 is the success value here.
  ASSERT_EQ(::posix_spawn(&pid, ZELK_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  // posix_spawn returns once the child has let go of the parent's memory, which the kernel does
  // before it has laid out the new program's arguments: until then the command line reads empty.
  // zelk waits on the pipe, so it is still there when its arguments appear.
  std::string cmdline;
  // The wait is bounded at 500 turns of 10 milliseconds, about five seconds, so a child that fails
  // to start ends in a failed expectation and not in a hang.
  for (int i = 0; i < 500 && cmdline.empty(); ++i) {
    cmdline = read(fmt::format("/proc/{}/cmdline", pid));
    if (cmdline.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Finding api-key proves that a real command line was read. Without this, an empty string would
  // pass the next check and show nothing.
  EXPECT_NE(cmdline.find("api-key"), std::string::npos);
  EXPECT_EQ(cmdline.find(key), std::string::npos);
  auto ps = run("ps", {"-eo", "args"});
  EXPECT_EQ(ps.out.find(key), std::string::npos);
  // The key is written only after both looks at the process list, because the child is blocked on
  // the pipe until then and so is still running when ps lists it. Closing the write end afterwards
  // gives it the end of its input.
  ASSERT_TRUE(zelk::fs::write_all(in[1], key + "\n"));
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(repo.outside() / "out"), "✓ Gemini API Key updated.\n");
  // The key is sent with a newline and must be stored without it.
  EXPECT_EQ(stored()["gemini_api_key"], key);

  // The argument form keeps working; an empty pipe is refused and stores nothing.
  EXPECT_EQ(zelk({"config", "set", "api-key", "sk-arg"}).status, 0);
  EXPECT_EQ(stored()["gemini_api_key"], "sk-arg");
  // The empty string here is a standard input that ends at once. Nothing in this test has set
  // cloud-token before, so null afterwards means the refused call stored nothing.
  auto empty = run(ZELK_BIN, {"config", "set", "cloud-token", "-"}, {}, std::nullopt, std::string());
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "✗ no value for cloud-token on standard input\n");
  EXPECT_TRUE(stored()["cloud_api_token"].is_null());
  auto piped_token = run(ZELK_BIN, {"config", "set", "cloud-token", "-"}, {}, sub, std::string("tok-piped\n"));
  EXPECT_EQ(piped_token.status, 0);
  EXPECT_EQ(stored()["cloud_api_token"], "tok-piped");
}

// Writers of different keys and the start-up's daily stamp, all at once: every key is kept.
TEST_F(LocalCommands, EightWritersAndTheStartUpStampsKeepEveryKey) {
  // Six writers set a key of their own, and two add to the same list. The list is the strictest
  // case: a writer that saved from an old copy of the file would drop the other's node.
  const std::vector<std::vector<std::string>> writers = {
      {"config", "set", "api-key", "g-key"},        {"config", "set", "cloud-url", "https://c.example"},
      {"config", "set", "cloud-token", "c-token"},  {"config", "set", "dev-mode", "true"},
      {"config", "set", "local-embeddings", "true"}, {"config", "set", "telemetry", "false"},
      {"request-access", "node_a"},                 {"request-access", "node_b"},
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The stamp is due in every process of the round.
    zelk_test::write_text(config_file(), R"({"desktop": {"theme": "dark"}, "last_update_check": 0})");
    std::vector<std::thread> runs;
    std::atomic<int> failures{0};
    for (const auto& w : writers) runs.emplace_back([&, w] {
      if (zelk_in(sub, w).status != 0) ++failures;
    });
    for (int i = 0; i < 8; ++i) runs.emplace_back([&] {
      if (zelk({"commands"}).status != 0) ++failures;
    });
    for (auto& t : runs) t.join();
    EXPECT_EQ(failures.load(), 0);
    const zelk::Json c = stored();
    EXPECT_EQ(c["gemini_api_key"], "g-key");
    EXPECT_EQ(c["cloud_url"], "https://c.example");
    EXPECT_EQ(c["cloud_api_token"], "c-token");
    EXPECT_EQ(c["dev_mode"], true);
    EXPECT_EQ(c["use_local_embeddings"], true);
    EXPECT_EQ(c["telemetry_enabled"], false);
    auto list = c["secret_allowlist"].get<std::vector<std::string>>();
    // The two nodes are stored in whichever order their processes finished, so the list is sorted
    // before it is compared.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"node_a", "node_b"}));
    EXPECT_GT(c["last_update_check"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(c["desktop"]["theme"], "dark");
  }
}

}  // namespace
