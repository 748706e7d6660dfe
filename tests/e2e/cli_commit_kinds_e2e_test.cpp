// Every kind of commit git makes, through the hooks `zelk enable` installs:
// whatever the road (amend, rebase, pull, a merge, a worktree, a hooks
// directory of its own, a hook of the user's in shell or Python), history
// stays one trailer per commit, each trailer's checkpoint is the note of that
// very commit, git finds nothing to complain about, and `zelk audit` flags
// exactly the commits without a trailer. Checkpoints also reach a shared
// remote when two clones push in turn.

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;

// Splits at newlines and drops empty lines, so "a\n\nb" gives "a" and "b". A last line without a
// newline is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    const auto end = nl == std::string::npos ? text.size() : nl;
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    // Without a further newline `end` is the text's size, so this steps past it and ends the loop.
    pos = end + 1;
  }
  return out;
}

// First content of a.py in these tests; the "commit <paths>" case appends a comment to it to have
// a change that stays uncommitted.
constexpr const char* kPy = "def exported_one():\n    return 1\n\n\ndef exported_two(x):\n    return x * 2\n";

// One repository (or clone) with the hooks installed; git and zelk run in it.
class Checkout {
 public:
  // The scratch directory receives the helper scripts. The fixture passes the parent of the
  // checkouts, so scripts never appear as untracked files in a repository.
  Checkout(stdfs::path root, stdfs::path home, stdfs::path scratch)
      : root_(std::move(root)), home_(std::move(home)), scratch_(std::move(scratch)) {}

  Env env(const Env& extra = {}) const {
    Env e = zelk_e2e::quiet_env(home_);
    // A fixed identity and no system configuration keep the machine's own settings out of the
    // commits. `true` as the editor exits with 0 and leaves the file alone, so a `git commit`
    // without -m accepts the message git prepared instead of waiting for a terminal.
    for (auto kv : Env{{"GIT_AUTHOR_NAME", "Test"},
                       {"GIT_AUTHOR_EMAIL", "test@example.com"},
                       {"GIT_COMMITTER_NAME", "Test"},
                       {"GIT_COMMITTER_EMAIL", "test@example.com"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_EDITOR", "true"},
                       {"GIT_SEQUENCE_EDITOR", std::nullopt},
                       {"ZELK_NONINTERACTIVE", "1"},
                       {"ZELK_INTENT", std::nullopt},
                       {"ZELK_CAPTURE_TIMEOUT_SECS", std::nullopt},
                       {"USER", "tester"}})
      e.push_back(kv);
    // The caller's entries go last, after the defaults above; cases that pass their own GIT_EDITOR
    // depend on the later entry being the one that counts.
    for (const auto& kv : extra) e.push_back(kv);
    return e;
  }
  zelk::proc::Output run(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
                         std::optional<std::string> input = std::nullopt, std::optional<stdfs::path> cwd = {}) const {
    return zelk_e2e::run_program(program, args, cwd.value_or(root_), env(extra), std::move(input));
  }
  // Leaves the exit status to the caller, for commands that are expected to fail or whose error
  // text matters; `ok` is for those that must succeed.
  zelk::proc::Output git(const std::vector<std::string>& args, const Env& extra = {}) const {
    return run("git", args, extra);
  }
  // Uses EXPECT because googletest's ASSERT macros can't be used in a function that returns a
  // value. After a failure the test therefore goes on with whatever git printed.
  std::string ok(const std::vector<std::string>& args, const Env& extra = {}) const {
    auto r = git(args, extra);
    EXPECT_EQ(r.exit_code, 0) << "git " << args.front() << " in " << root_ << "\n" << r.out << r.err;
    return zelk_test::chomp(r.out);
  }
  zelk::proc::Output zelk(const std::vector<std::string>& args) const { return run(ZELK_BIN, args); }
  // A failed ASSERT returns from this function only, so the calling test carries on with the
  // failure recorded.
  void enable() const {
    auto on = zelk({"enable", "--quiet"});
    ASSERT_EQ(on.exit_code, 0) << on.out << on.err;
  }
  void edit(const std::string& rel, const std::string& text) const { zelk_test::write_text(root_ / rel, text); }
  // Takes whatever git accepts as a revision, such as "HEAD". A missing note, text that isn't JSON
  // and a note without an id all give nullopt.
  std::optional<std::string> note_id(const std::string& commit) const {
    auto r = git({"notes", "--ref=zelk", "show", commit});
    if (r.exit_code != 0) return std::nullopt;
    auto j = zelk::json::parse(r.out);
    if (!j || !j->contains("id")) return std::nullopt;
    return (*j)["id"].get<std::string>();
  }
  // The Zelk-Checkpoint values git itself reads from a commit's message.
  std::vector<std::string> trailers(const std::string& commit) const {
    // The full message goes through `git interpret-trailers`, so a line that merely looks like a
    // trailer in the middle of the text is not counted. The 17 below is the length of
    // "Zelk-Checkpoint: ", space included.
    const std::string body = ok({"log", "-1", "--format=%B", commit});
    auto parsed = run("git", {"interpret-trailers", "--parse"}, {}, body);
    std::vector<std::string> out;
    for (const auto& line : lines_of(parsed.out))
      if (line.starts_with("Zelk-Checkpoint: ")) out.push_back(line.substr(17));
    return out;
  }
  // Returns the path of an executable shell script, ready to be given to git as an editor.
  stdfs::path script(const std::string& name, const std::string& body) const {
    const auto p = scratch_ / name;
    zelk_test::write_text(p, "#!/bin/sh\n" + body);
    stdfs::permissions(p, stdfs::perms::owner_all);
    return p;
  }

  // The checkpoint id of every note, by the commit it is on, read in one go.
  std::map<std::string, std::string> notes() const {
    std::map<std::string, std::string> by_commit;
    std::string blobs;
    std::vector<std::string> commits;
    // `git notes list` prints "<note blob> <commit>" per line. With ids of 40 hex digits the space
    // is at index 40 and the commit starts at 41. Both lists are filled in the same order, which
    // is what pairs answers with commits below.
    for (const auto& line : lines_of(ok({"notes", "--ref=zelk", "list"}))) {
      blobs += line.substr(0, 40) + "\n";
      commits.push_back(line.substr(41));
    }
    if (commits.empty()) return by_commit;
    // One `cat-file --batch` process answers for the blobs in the order asked, each as "<id> blob
    // <size>", a newline, the content and another newline.
    auto batch = run("git", {"cat-file", "--batch"}, {}, blobs);
    std::size_t pos = 0;
    for (const auto& commit : commits) {
      const auto nl = batch.out.find('\n', pos);
      // The size stands after the last space of the header line. The substring may run on into the
      // content, but std::stoul stops at the newline after the digits.
      const std::size_t size = std::stoul(batch.out.substr(batch.out.rfind(' ', nl) + 1, nl));
      auto j = zelk::json::parse(batch.out.substr(nl + 1, size));
      // A note that can't be parsed or has no id is left out of the map, so its commit later
      // counts as having no note.
      if (j && j->contains("id")) by_commit[commit] = (*j)["id"].get<std::string>();
      // Steps over the header's newline, the content and the newline that closes it. With `nl` at
      // 48 and a size of 10, the content fills 49 to 58, its newline is at 59 and the next header
      // starts at 60.
      pos = nl + 1 + size + 1;
    }
    return by_commit;
  }

  // The agreement the whole road keeps; `bypassed` are the commits made
  // past the hooks on purpose.
  void expect_history_agrees(const std::set<std::string>& bypassed = {}) const {
    // Notes are read up front for the whole repository, so the loop needs no further git process
    // per commit. Only commits reachable from HEAD are compared, so a note left on a commit that
    // an amend or rebase replaced plays no part.
    const auto noted = notes();
    std::set<std::string> without;
    // git's own trailer parser, one line per commit: "<id> <value>,<value>...".
    const std::string log = ok({"log", "--format=%H %(trailers:key=Zelk-Checkpoint,valueonly,separator=%x2C)", "HEAD"});
    for (const auto& line : lines_of(log)) {
      // The id fills the first 40 characters and a space follows, so a line of 41 characters or
      // fewer has no trailer value.
      const std::string commit = line.substr(0, 40);
      const std::string values = line.size() > 41 ? line.substr(41) : std::string();
      // The format joins several trailer values with a comma, so a comma means that a rewrite
      // added a second trailer instead of keeping the first.
      EXPECT_EQ(values.find(','), std::string::npos) << commit << " has more than one trailer: " << values;
      if (values.empty()) {
        // Ids are cut to seven characters to match the length taken from the `zelk audit` lines
        // below.
        without.insert(commit.substr(0, 7));
        continue;
      }
      const auto it = noted.find(commit);
      ASSERT_NE(it, noted.end()) << "no note on " << commit;
      EXPECT_EQ(it->second, values) << commit;
    }
    std::set<std::string> expected;
    for (const auto& b : bypassed) expected.insert(b.substr(0, 7));
    // Equality works both ways: a commit that lost its trailer fails here, and so does a bypassed
    // commit that gained one.
    EXPECT_EQ(without, expected);
    // Amends and rebases leave unreachable commits behind; --no-dangling keeps those out of the
    // report.
    ok({"fsck", "--strict", "--no-dangling"});
    // `zelk audit` flags the commits without a trailer, and only those.
    auto audit = zelk({"audit"});
    std::set<std::string> flagged;
    // The mark is three bytes in UTF-8, so the prefix is six bytes long and the seven characters
    // after it are the short commit id.
    for (const auto& line : lines_of(audit.out))
      if (line.starts_with("  \u2717 ")) flagged.insert(line.substr(std::string("  \u2717 ").size(), 7));
    EXPECT_EQ(flagged, expected) << audit.out;
  }

  // `zelk why` on a file names the checkpoint of the last commit that touched it.
  void expect_why_names_the_checkpoint(const std::string& file) const {
    // The commit is taken from the answer and not assumed to be HEAD, because the file may have
    // been touched last by an older commit. The trailer of that commit is then the expected
    // checkpoint.
    auto why = zelk({"why", file, "--json"});
    ASSERT_EQ(why.exit_code, 0) << why.out << why.err;
    auto j = zelk::json::parse(why.out);
    ASSERT_TRUE(j.has_value()) << why.out;
    const std::string commit = (*j)["commit"]["sha"].get<std::string>();
    const auto t = trailers(commit);
    if (t.empty()) return;  // a commit made past the hooks has none to name
    // Must hold before the id is read, since a checkpoint that is not an object has no such field
    // to compare.
    ASSERT_TRUE((*j)["checkpoint"].is_object()) << why.out;
    EXPECT_EQ((*j)["checkpoint"]["id"], t.front());
  }

  const stdfs::path& root() const { return root_; }

 private:
  stdfs::path root_, home_, scratch_;
};

// One temporary directory per test holds the home and the checkouts side by side, so clones can
// reach each other by path and share the same settings.
class CommitKinds : public ::testing::Test {
 public:
  // Runs before the test body, so the credentials file is in place before the first `zelk` command
  // or hook starts.
  void SetUp() override {
    home = tmp.path() / "home";
    stdfs::create_directories(home);
    zelk_test::write_text(home / ".zelk" / "credentials.json",
                          "{\"use_local_embeddings\": true, \"strict_gatekeeper_mode\": false}");
  }
  // Only makes the directory. The caller then runs `git init` in it or clones into ".", which git
  // accepts because the directory is still empty.
  Checkout repo(const std::string& name) const {
    stdfs::create_directories(tmp.path() / name);
    return Checkout(tmp.path() / name, home, tmp.path());
  }
  // The branch name is given explicitly because later steps check out and push `main`, whatever
  // default git is configured with.
  Checkout fresh(const std::string& name) const {
    Checkout c = repo(name);
    c.ok({"init", "-q", "-b", "main"});
    return c;
  }

  zelk_test::TempDir tmp;
  stdfs::path home;
};

// The cases run in order on one repository, each on top of the history the earlier ones left.
// Adding, removing or moving one shifts what HEAD~3 and HEAD~4 mean in the rebase cases.
TEST_F(CommitKinds, EveryRoadKeepsOneTrailerAndTheNoteOnTheCommit) {
  const Checkout t = fresh("repo");
  // Comes before the first commit, since a commit made without the hooks would have no trailer and
  // would have to be listed as bypassed.
  t.enable();
  t.edit("a.py", kPy);
  t.edit("b.py", "def helper():\n    return 0\n");
  t.ok({"add", "a.py", "b.py"});
  t.ok({"commit", "-q", "-m", "first"});
  // Puts a line above what git and the hooks already wrote in the message file. It goes through a
  // temporary file because the shell would empty "$1" before cat could read it.
  const std::string editor =
      t.script("editor.sh", "printf 'edited in the editor\\n' | cat - \"$1\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  const std::string reword = t.script("reword.sh", "sed -i 's/^pick \\(.*\\) two$/reword \\1 two/' \"$1\"\n");
  // Replaces the first line only, so a trailer already in the message stays for the hooks to find.
  const std::string retitle = t.script("retitle.sh", "sed -i '1s/.*/two, reworded/' \"$1\"\n");
  // An emptied message makes git give up on the commit.
  const std::string empty_editor = t.script("empty.sh", ": > \"$1\"\n");
  int n = 0;
  // The counter grows with each call, so the file always differs from its last content and git
  // never refuses a commit for lack of changes.
  auto touch = [&](const Checkout& c, const std::string& file) {
    c.edit(file, "def helper():\n    return " + std::to_string(++n) + "\n");
  };
  // Holds full commit ids and is shared by the cases, which capture it by reference; a case that
  // rewrites a bypassed commit has to replace its id here.
  std::set<std::string> bypassed;
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"commit -m", [&] { touch(t, "b.py"); t.ok({"add", "b.py"}); t.ok({"commit", "-q", "-m", "plain"}); }},
      {"commit -v with an editor", [&] {
         touch(t, "b.py");
         t.ok({"add", "b.py"});
         // With -v git also puts the staged diff into the message file, and the finished commit
         // must still carry exactly one trailer.
         t.ok({"commit", "-q", "-v"}, {{"GIT_EDITOR", editor}}); }},
      {"commit -s -a", [&] { touch(t, "b.py"); t.ok({"commit", "-q", "-s", "-a", "-m", "signed"}); }},
      {"commit <paths>", [&] { touch(t, "b.py"); t.edit("a.py", std::string(kPy) + "# left\n");
                                // The edit of a.py stays out of the commit, which takes b.py
                                // alone. Restoring a.py afterwards keeps it out of the later
                                // `commit -a` calls and leaves the tree clean for the rebases.
                                t.ok({"commit", "-q", "b.py", "-m", "paths"}); t.ok({"checkout", "--", "a.py"}); }},
      {"commit --amend --no-edit", [&] { touch(t, "b.py"); t.ok({"commit", "-q", "-a", "--amend", "--no-edit"}); }},
      {"commit --amend --no-edit --no-verify", [&] {
         touch(t, "b.py");
         // Not added to `bypassed`: the amended message brings its trailer along, and the note has
         // to be found on the new commit even though --no-verify skips some of the hooks.
         t.ok({"commit", "-q", "-a", "--amend", "--no-edit", "--no-verify"}); }},
      {"aborted, then --no-verify", [&] {
         touch(t, "b.py");
         t.ok({"add", "b.py"});
         // By the time git rejects the empty message the pre-commit hook has already run. Nothing
         // that attempt left behind may end up as a trailer on the next commit, which is made with
         // --no-verify.
         EXPECT_NE(t.git({"commit"}, {{"GIT_EDITOR", empty_editor}}).exit_code, 0);
         t.ok({"commit", "-q", "--no-verify", "-m", "past the hooks"});
         bypassed.insert(t.ok({"rev-parse", "HEAD"})); }},
      {"rebase -i: pick and reword", [&] {
         touch(t, "b.py");
         t.ok({"commit", "-q", "-a", "-m", "two"});
         touch(t, "b.py");
         t.ok({"commit", "-q", "-a", "-m", "three"});
         // The range holds "past the hooks", "two" and "three". The first is picked onto its own
         // parent, so git keeps it as it is and its id in `bypassed` stays valid; "two" gets a new
         // message and "three" is replayed on top.
         t.ok({"rebase", "-q", "-i", "HEAD~3"}, {{"GIT_SEQUENCE_EDITOR", reword}, {"GIT_EDITOR", retitle}});
         EXPECT_EQ(t.ok({"log", "-1", "--format=%s", "HEAD~1"}), "two, reworded"); }},
      {"rebase --force-rebase", [&] {
         // The bypassed commit is rewritten too: it stays without a trailer.
         bypassed.clear();
         // Four commits are replayed, from "paths" up to "three". --force-rebase makes git write
         // new ones although the base is unchanged.
         t.ok({"rebase", "-q", "--force-rebase", "HEAD~4"});
         // The old id is gone after the rewrite, so the commit is found again by its subject and
         // its missing trailer.
         for (const auto& c : lines_of(t.ok({"rev-list", "HEAD"})))
           if (t.trailers(std::string(c)).empty() && t.ok({"log", "-1", "--format=%s", std::string(c)}) == "past the hooks")
             bypassed.insert(std::string(c)); }},
      {"a merge resolved with git commit", [&] {
         t.ok({"checkout", "-q", "-b", "side"});
         t.edit("b.py", "def helper():\n    return 'side'\n");
         t.ok({"commit", "-q", "-a", "-m", "side change"});
         t.ok({"checkout", "-q", "main"});
         t.edit("b.py", "def helper():\n    return 'main'\n");
         t.ok({"commit", "-q", "-a", "-m", "main change"});
         // Both branches changed the same line, so the merge has to stop with a conflict and leave
         // the commit to the user.
         EXPECT_NE(t.git({"merge", "-q", "side"}).exit_code, 0);
         t.edit("b.py", "def helper():\n    return 'both'\n");
         t.ok({"add", "b.py"});
         // Without -m git uses the merge message it prepared, which the default editor leaves
         // untouched.
         t.ok({"commit", "-q"}); }},
      {"a linked worktree", [&] {
         // The worktree lies beside the repository, which is why the edit below reaches it through
         // "../wt".
         const stdfs::path wt = t.root().parent_path() / "wt";
         t.ok({"worktree", "add", "-q", wt.string(), "-b", "in-worktree"});
         t.edit("../wt/b.py", "def helper():\n    return 'wt'\n");
         // Runs in the worktree, whose git directory is not the main checkout's, while the hooks
         // and notes are shared between the two.
         auto r = t.run("git", {"commit", "-q", "-a", "-m", "from the worktree"}, {}, std::nullopt, wt);
         ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
         // A fast-forward brings the same commit to main without making a new one, so the check
         // from the main checkout sees the commit the worktree's hooks handled.
         t.ok({"merge", "-q", "--ff-only", "in-worktree"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Checks the whole history again after each case, so damage done to older commits is reported
    // under the case that caused it.
    t.expect_history_agrees(bypassed);
    t.expect_why_names_the_checkpoint("b.py");
  }
}

TEST_F(CommitKinds, PullRebaseCarriesTheNotesOfTheReplayedCommits) {
  const Checkout origin = repo("origin.git");
  origin.ok({"init", "-q", "--bare", "-b", "main"});
  const Checkout a = repo("a"), b = repo("b");
  // Both clones are made while the origin is still empty. With pull.rebase set, a later pull
  // replays local commits instead of making a merge.
  for (const Checkout* c : {&a, &b}) {
    c->ok({"clone", "-q", origin.root().string(), "."});
    c->ok({"config", "pull.rebase", "true"});
  }
  // Only this clone gets the hooks; commits made in the other one have neither trailer nor note.
  a.enable();
  a.edit("a.py", kPy);
  a.ok({"add", "a.py"});
  a.ok({"commit", "-q", "-m", "first"});
  a.ok({"push", "-q", "origin", "main"});
  b.ok({"pull", "-q", "origin", "main"});
  b.edit("b.py", "def theirs():\n    return 1\n");
  b.ok({"add", "b.py"});
  b.ok({"commit", "-q", "-m", "theirs"});  // a teammate without zelk
  b.ok({"push", "-q", "origin", "main"});
  const std::string theirs = b.ok({"rev-parse", "HEAD"});
  a.edit("c.py", "def mine():\n    return 2\n");
  a.ok({"add", "c.py"});
  a.ok({"commit", "-q", "-m", "mine"});
  // The branches have diverged by one commit each, so "mine" is replayed on top of "theirs" and
  // gets a new id. The note made for the old id must now be found on the new one.
  a.ok({"pull", "-q", "origin", "main"});
  // The tip still has its own subject, so the pull did rebase and made no merge commit.
  EXPECT_EQ(a.ok({"log", "-1", "--format=%s"}), "mine");
  EXPECT_EQ(a.trailers("HEAD").size(), 1u);
  EXPECT_EQ(a.note_id("HEAD"), std::optional<std::string>(a.trailers("HEAD").front()));
  a.expect_why_names_the_checkpoint("c.py");
  a.expect_history_agrees({theirs});
}

TEST_F(CommitKinds, TheUsersOwnHookKeepsRunningAndZelksBlocksRunToo) {
  struct Case {
    const char* name;
    std::string hook;         // the user's pre-commit
    bool hooks_path = false;  // kept in a core.hooksPath directory of the repository
  };
  // The first hook ends with "exit 0", so commands appended below it would never run; the second
  // is not shell at all, so shell lines can't be added to it. Each hook writes one line to a file
  // named "ran" in the git directory.
  const Case cases[] = {
      {"a shell hook that exits early", "#!/bin/sh\necho mine >> \"$(git rev-parse --git-dir)/ran\"\nexit 0\n"},
      {"a Python hook",
       "#!/usr/bin/env python3\nimport subprocess\nd = subprocess.check_output(['git', 'rev-parse', '--git-dir'], "
       "text=True).strip()\nopen(d + '/ran', 'a').write('mine\\n')\n"},
      {"a shell hook in core.hooksPath", "#!/bin/sh\necho mine >> \"$(git rev-parse --git-dir)/ran\"\n", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Checkout t = fresh("user" + std::to_string(++i));
    stdfs::path hooks = t.root() / ".git" / "hooks";
    if (c.hooks_path) {
      t.ok({"config", "core.hooksPath", "tools/hooks"});
      hooks = t.root() / "tools" / "hooks";
    }
    // The hook is in place and executable before `zelk enable`, which therefore has to deal with
    // an existing one.
    zelk_test::write_text(hooks / "pre-commit", c.hook);
    stdfs::permissions(hooks / "pre-commit", stdfs::perms::owner_all);
    auto on = t.zelk({"enable"});
    ASSERT_EQ(on.exit_code, 0) << on.out << on.err;
    auto doctor = t.zelk({"doctor", "--json"});
    auto report = zelk::json::parse(doctor.out);
    ASSERT_TRUE(report.has_value()) << doctor.out;
    EXPECT_EQ((*report)["hooks_installed"], true);
    t.edit("a.py", kPy);
    t.ok({"add", "a.py"});
    auto r = t.git({"commit", "-q", "-m", "first"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Exactly one line means the user's hook ran once for the commit; a second run would give
    // "mine\nmine\n".
    EXPECT_EQ(zelk_test::read_text(t.root() / ".git" / "ran"), "mine\n");
    ASSERT_EQ(t.trailers("HEAD").size(), 1u);
    t.expect_history_agrees();
    // Off again: the user's hook is theirs as it was.
    auto off = t.zelk({"disable"});
    ASSERT_EQ(off.exit_code, 0) << off.out << off.err;
    // Compared byte for byte, so an added newline or a leftover of the block would fail.
    EXPECT_EQ(zelk_test::read_text(hooks / "pre-commit"), c.hook);
  }
}

TEST_F(CommitKinds, DoctorSaysWhenTheBlockNeverRuns) {
  const Checkout t = fresh("repo");
  t.enable();
  const stdfs::path hook = t.root() / ".git" / "hooks" / "pre-commit";
  // A line added above zelk's block by hand after it was installed.
  std::string text = zelk_test::read_text(hook);
  // Inserted right after the first line: if that is "#!/bin/sh", its newline is at index 9 and the
  // text goes in at 10. The shell then leaves before reaching the lines below.
  text.insert(text.find('\n') + 1, "exit 0\n");
  zelk_test::write_text(hook, text);
  auto doctor = t.zelk({"doctor"});
  EXPECT_NE(doctor.out.find("Git hooks installed, but zelk's pre-commit block never runs"), std::string::npos)
      << doctor.out;
  // `zelk enable` mends it: the user's line moves aside, the block runs.
  t.enable();
  auto again = t.zelk({"doctor"});
  // The full stop and newline are part of the search, so the longer line with "but zelk's
  // pre-commit block never runs" can't match.
  EXPECT_NE(again.out.find("  \u2713 Git hooks installed.\n"), std::string::npos) << again.out;
  t.edit("a.py", kPy);
  t.ok({"add", "a.py"});
  // A real commit confirms what doctor reports: the trailer and the note are there again.
  t.ok({"commit", "-q", "-m", "first"});
  EXPECT_EQ(t.trailers("HEAD").size(), 1u);
  EXPECT_TRUE(t.note_id("HEAD").has_value());
}

TEST_F(CommitKinds, TwoClonesPushingInTurnLoseNoCheckpoint) {
  const Checkout origin = repo("origin.git");
  origin.ok({"init", "-q", "--bare", "-b", "main"});
  const Checkout a = repo("a"), b = repo("b");
  for (const Checkout* c : {&a, &b}) {
    c->ok({"clone", "-q", origin.root().string(), "."});
    c->enable();
  }
  std::set<std::string> ids;
  constexpr int kRounds = 20;
  // Neither clone pulls between rounds, so from the second push on, the remote already holds
  // checkpoints that the pushing clone did not make and must not overwrite.
  for (int round = 0; round < kRounds; ++round) {
    for (const Checkout* c : {&a, &b}) {
      // The name carries the clone and the round, such as "a0.py" or "b19.py", so each commit adds
      // a new file.
      const std::string file = (c == &a ? "a" : "b") + std::to_string(round) + ".py";
      c->edit(file, "def f():\n    return " + std::to_string(round) + "\n");
      c->ok({"add", file});
      // The intent gate has nothing to judge here; skipping it keeps the rounds quick.
      c->ok({"commit", "-q", "-m", file}, {{"ZELK_SKIP", "1"}});
      const auto id = c->note_id("HEAD");
      ASSERT_TRUE(id.has_value()) << file;
      ids.insert(*id);
      // Each clone pushes its own branch, so only the checkpoints meet.
      auto push = c->git({"push", "-q", "origin", std::string("HEAD:refs/heads/") + (c == &a ? "a" : "b")});
      ASSERT_EQ(push.exit_code, 0) << push.err;
      // Status 0 is not enough here, because a failed checkpoint push leaves the user's push
      // successful and shows only as a "[Zelk]" line.
      EXPECT_EQ(push.err.find("[Zelk]"), std::string::npos) << push.err;
    }
  }
  // Every checkpoint of both is on the remote, as a note and on the branch.
  const std::string notes = origin.ok({"ls-tree", "-r", "--name-only", "refs/notes/zelk"});
  // The notes tree has one file per annotated commit: two clones with 20 rounds each make 40.
  EXPECT_EQ(lines_of(notes).size(), 2u * kRounds);
  std::set<std::string> noted;
  for (const auto& path : lines_of(notes)) {
    // Git may spread notes over subdirectories, so a path can look like "ab/cdef..."; without the
    // slashes it is the commit id again.
    std::string target(path);
    std::erase(target, '/');
    auto j = zelk::json::parse(origin.ok({"notes", "--ref=zelk", "show", target}));
    ASSERT_TRUE(j.has_value());
    noted.insert((*j)["id"].get<std::string>());
  }
  // Comparing the sets catches a note that was replaced by another, which the count above would
  // miss.
  EXPECT_EQ(noted, ids);
  std::set<std::string> filed;
  for (const auto& path : lines_of(origin.ok({"ls-tree", "-r", "--name-only", "refs/heads/zelk/checkpoints"}))) {
    if (!path.ends_with("/metadata.json")) continue;
    // The directory part of the path is the checkpoint id, split by slashes:
    // "ab/cdef/metadata.json" is cut to "ab/cdef" and then becomes "abcdef".
    std::string id(path.substr(0, path.size() - std::string("/metadata.json").size()));
    std::erase(id, '/');
    filed.insert(id);
  }
  EXPECT_EQ(filed, ids);
  origin.ok({"fsck", "--strict", "--no-dangling"});
}

TEST_F(CommitKinds, AFailedCheckpointPushIsReportedAndTheUsersPushGoesOn) {
  const Checkout origin = repo("origin.git");
  origin.ok({"init", "-q", "--bare", "-b", "main"});
  // The remote refuses zelk's refs, and only those.
  zelk_test::write_text(origin.root() / "hooks" / "update",
                        "#!/bin/sh\ncase \"$1\" in refs/notes/*|refs/heads/zelk/*) exit 1;; esac\n");
  // Git runs the update hook once per pushed ref with the ref's name as first argument, and skips
  // a hook that isn't executable. Other refs match no pattern, and the script then ends with 0 and
  // lets them in.
  stdfs::permissions(origin.root() / "hooks" / "update", stdfs::perms::owner_all);
  const Checkout a = repo("a");
  a.ok({"clone", "-q", origin.root().string(), "."});
  a.enable();
  a.edit("a.py", kPy);
  a.ok({"add", "a.py"});
  a.ok({"commit", "-q", "-m", "first"});
  auto push = a.git({"push", "-q", "origin", "main"});
  // The refused checkpoints are reported on standard error while the user's own push keeps its
  // status of 0.
  EXPECT_EQ(push.exit_code, 0) << push.err;
  EXPECT_NE(push.err.find("[Zelk] Checkpoints were not pushed: cannot push checkpoints to origin"), std::string::npos)
      << push.err;
  // The branch itself reached the remote, at the very commit the clone has.
  EXPECT_EQ(origin.ok({"rev-parse", "main"}), a.ok({"rev-parse", "HEAD"}));
}

}  // namespace
