// The commit road through real git hooks: the pre-commit capture stages a
// checkpoint, commit-msg names it in the message, post-commit attaches it as
// a note and files it on the shadow branch.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code/checkpoint/checkpoint.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;

constexpr const char* kPy = "def exported_one():\n    return 1\n\n\ndef exported_two(x):\n    return x * 2\n";

// src/m00.py, src/m01.py, ... and, past ten, a second folder, so index
// order differs from the order the files were written in.
std::string fmt_file(int i) {
  const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
  return (i % 3 == 0 ? "lib/m" : "src/m") + n + ".py";
}

std::string zelk_checkpoint_id(const std::string& staged_text) {
  auto j = zelk::json::parse(staged_text);
  return j && j->contains("id") ? (*j)["id"].get<std::string>() : std::string();
}

class CommitRoad : public ::testing::Test {
 public:
  void SetUp() override {
    root = tmp.path() / "repo";
    home = tmp.path() / "home";
    stdfs::create_directories(home);
    stdfs::create_directories(root);
    git({"init", "-q", "-b", "main"});
    // The hooks as `zelk enable` installs them, naming the built program.
    settings();
    auto on = zelk_e2e::run_zelk({"enable", "--quiet"}, root, home);
    ASSERT_EQ(on.exit_code, 0) << on.out << on.err;
    ASSERT_NE(zelk_test::read_text(root / ".git/hooks/pre-commit").find(std::string("\"") + ZELK_BIN + "\" capture-context"),
              std::string::npos);
    zelk_test::write_text(root / "a.py", kPy);
    zelk_test::write_text(root / "b.py", "def helper():\n    return 0\n");
  }

  // A process still storing a blob ahead is waited for (it holds its log
  // until it ends) before the repository goes.
  void TearDown() override {
    const auto log = root / ".git" / "ZELK_CTX.blob.log";
    if (stdfs::exists(log)) run("flock", {log.string(), "true"});
  }

  Env env(const Env& extra = {}) const {
    Env e = zelk_e2e::quiet_env(home);
    for (auto kv : Env{{"GIT_AUTHOR_NAME", "Test"},
                       {"GIT_AUTHOR_EMAIL", "test@example.com"},
                       {"GIT_COMMITTER_NAME", "Test"},
                       {"GIT_COMMITTER_EMAIL", "test@example.com"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_EDITOR", "true"},
                       {"ZELK_NONINTERACTIVE", std::nullopt},
                       {"ZELK_INTENT", std::nullopt},
                       {"ZELK_CAPTURE_TIMEOUT_SECS", std::nullopt},
                       {"USER", "tester"}})
      e.push_back(kv);
    for (const auto& kv : extra) e.push_back(kv);
    return e;
  }

  zelk::proc::Output run(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
                         std::optional<std::string> input = std::nullopt) const {
    return zelk_e2e::run_program(program, args, root, env(extra), std::move(input));
  }
  zelk::proc::Output git(const std::vector<std::string>& args, const Env& extra = {}) const {
    return run("git", args, extra);
  }
  std::string ok(const std::vector<std::string>& args, const Env& extra = {}) const {
    auto r = git(args, extra);
    EXPECT_EQ(r.exit_code, 0) << "git " << args.front() << "\n" << r.out << r.err;
    return zelk_test::chomp(r.out);
  }
  std::string rev(const std::string& name) const {
    auto r = git({"rev-parse", "-q", "--verify", name});
    return zelk_test::chomp(r.out);
  }
  std::optional<zelk::Json> note(const std::string& commit = "HEAD") const {
    auto r = git({"notes", "--ref=zelk", "show", commit});
    if (r.exit_code != 0) return std::nullopt;
    auto j = zelk::json::parse(r.out);
    return j ? std::optional<zelk::Json>(*j) : std::nullopt;
  }
  bool staged_file() const { return stdfs::exists(root / ".git" / "ZELK_CTX.json"); }
  void edit(const std::string& rel, const std::string& text) const { zelk_test::write_text(root / rel, text); }
  stdfs::path script(const std::string& name, const std::string& body) const {
    const auto p = tmp.path() / name;
    zelk_test::write_text(p, "#!/bin/sh\n" + body);
    stdfs::permissions(p, stdfs::perms::owner_all);
    return p;
  }
  void first_commit() {
    ok({"add", "a.py", "b.py"});
    ok({"commit", "-q", "-m", "first commit message"});
  }
  // The global settings: strict mode as asked, and embeddings made here, never by a remote service.
  void settings(bool strict_on = false) const {
    zelk_test::write_text(home / ".zelk" / "credentials.json",
                          std::string("{\"use_local_embeddings\": true, \"strict_gatekeeper_mode\": ") +
                              (strict_on ? "true" : "false") + "}");
  }
  void strict(bool on) const { settings(on); }

  zelk_test::TempDir tmp;
  stdfs::path root, home;
};

TEST_F(CommitRoad, EveryKindOfCommitCarriesItsCheckpoint) {
  first_commit();
  ASSERT_TRUE(note().has_value()) << "the first commit (no HEAD at capture) gets its note";
  const std::string editor = script("editor.sh", "printf 'edited in the editor\\n' | cat - \"$1\" > \"$1.tmp\" && mv "
                                                 "\"$1.tmp\" \"$1\"\n").string();
  struct Case {
    const char* name;
    std::function<void(CommitRoad&)> make;
    bool signed_off = false;
  };
  int n = 0;
  const std::vector<Case> cases = {
      {"commit -m", [&](CommitRoad& t) { t.edit("a.py", std::string(kPy) + "# " + std::to_string(++n) + "\n");
                                          t.ok({"add", "a.py"}); t.ok({"commit", "-q", "-m", "plain"}); }},
      {"commit -a", [&](CommitRoad& t) { t.edit("b.py", "def helper():\n    return " + std::to_string(++n) + "\n");
                                          t.ok({"commit", "-q", "-a", "-m", "all"}); }},
      {"commit <paths>", [&](CommitRoad& t) { t.edit("a.py", std::string(kPy) + "# p" + std::to_string(++n) + "\n");
                                               t.edit("b.py", "def helper():\n    return 99\n");
                                               t.ok({"commit", "-q", "a.py", "-m", "paths"});
                                               t.ok({"checkout", "--", "b.py"}); }},
      {"commit -v with an editor", [&](CommitRoad& t) {
         t.edit("a.py", std::string(kPy) + "# v" + std::to_string(++n) + "\n");
         t.ok({"add", "a.py"});
         t.ok({"commit", "-q", "-v"}, {{"GIT_EDITOR", editor}}); }},
      {"commit -s", [&](CommitRoad& t) { t.edit("a.py", std::string(kPy) + "# s" + std::to_string(++n) + "\n");
                                          t.ok({"commit", "-q", "-s", "-a", "-m", "signed"}); }, true},
      {"commit --amend", [&](CommitRoad& t) { t.edit("b.py", "def helper():\n    return 7\n");
                                               t.ok({"commit", "-q", "-a", "--amend", "-m", "amended"}); }},
      {"merge resolved with git commit", [&](CommitRoad& t) {
         t.ok({"checkout", "-q", "-b", "side"});
         t.edit("b.py", "def helper():\n    return 'side'\n");
         t.ok({"commit", "-q", "-a", "-m", "side change"});
         t.ok({"checkout", "-q", "main"});
         t.edit("b.py", "def helper():\n    return 'main'\n");
         t.ok({"commit", "-q", "-a", "-m", "main change"});
         EXPECT_NE(t.git({"merge", "-q", "side"}).exit_code, 0);
         t.edit("b.py", "def helper():\n    return 'both'\n");
         t.ok({"add", "b.py"});
         t.ok({"commit", "-q"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shadow_before = rev("refs/heads/zelk/checkpoints");
    const std::string previous_message = ok({"log", "-1", "--format=%B", "HEAD"});
    c.make(*this);
    const auto j = note();
    ASSERT_TRUE(j.has_value());
    const std::string id = (*j)["id"].get<std::string>();
    const std::string body = ok({"log", "-1", "--format=%B", "HEAD"});
    auto trailers = run("git", {"interpret-trailers", "--parse"}, {}, body);
    EXPECT_NE(trailers.out.find("Zelk-Checkpoint: " + id + "\n"), std::string::npos) << body;
    if (c.signed_off) {
      EXPECT_NE(trailers.out.find("Signed-off-by: Test <test@example.com>"), std::string::npos) << body;
    }
    EXPECT_EQ(body.find("# "), std::string::npos) << body;
    EXPECT_NE(rev("refs/heads/zelk/checkpoints"), shadow_before);
    // The shadow branch's new record is the note's own blob.
    const std::string filed = ok({"diff-tree", "-r", "--root", "--no-commit-id", "--name-only", "refs/heads/zelk/checkpoints"});
    const auto record = filed.find("/checkpoint.json");
    ASSERT_NE(record, std::string::npos) << filed;
    const auto line = filed.rfind('\n', record);
    const std::string path = filed.substr(line == std::string::npos ? 0 : line + 1, record + 16 - (line == std::string::npos ? 0 : line + 1));
    EXPECT_EQ(rev("refs/heads/zelk/checkpoints:" + path), ok({"notes", "--ref=zelk", "list", "HEAD"}));
    EXPECT_FALSE(staged_file());
    EXPECT_EQ((*j)["intent"].get<std::string>().find(zelk_test::chomp(previous_message)), std::string::npos);
    EXPECT_EQ((*j)["intent_vector_model"], "zelk-local-trigram-v1");
    EXPECT_EQ((*j)["intent_vector"].size(), 256u);
  }
  ok({"fsck", "--strict", "--no-dangling"});
}

// The shadow branch is filed beside the note's write and names the note's
// blob; when the note cannot be written, the branch still files the record,
// with the blob stored by itself, and names no missing object.
TEST_F(CommitRoad, ANoteThatCannotBeWrittenLeavesTheShadowBranchWhole) {
  first_commit();
  const std::string notes_tip = rev("refs/notes/zelk");
  ASSERT_FALSE(notes_tip.empty());
  // The notes ref names a blob: no note can be added on top of it.
  const std::string stray = zelk_test::chomp(run("git", {"hash-object", "-w", "--stdin"}, {}, "not a commit\n").out);
  ok({"update-ref", "refs/notes/zelk", stray});
  const std::string shadow_before = rev("refs/heads/zelk/checkpoints");
  edit("a.py", std::string(kPy) + "# changed\n");
  ok({"add", "a.py"});
  auto commit = git({"commit", "-q", "-m", "note refused"});
  ASSERT_EQ(commit.exit_code, 0) << commit.out << commit.err;
  const std::string said = commit.out + commit.err;
  EXPECT_NE(said.find("Failed to persist checkpoint"), std::string::npos) << said;
  EXPECT_EQ(said.find("Shadow branch write skipped"), std::string::npos) << said;
  EXPECT_EQ(rev("refs/notes/zelk"), stray);
  ASSERT_NE(rev("refs/heads/zelk/checkpoints"), shadow_before);
  // The record filed is the one the commit names, and its blob is stored.
  const std::string body = ok({"log", "-1", "--format=%B", "HEAD"});
  const auto named = body.find("Zelk-Checkpoint: ");
  ASSERT_NE(named, std::string::npos) << body;
  const std::string id = body.substr(named + 17, 36);
  const std::string filed = ok({"diff-tree", "-r", "--no-commit-id", "--name-only", "refs/heads/zelk/checkpoints"});
  const auto record = filed.find("/checkpoint.json");
  ASSERT_NE(record, std::string::npos) << filed;
  const auto line = filed.rfind('\n', record);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  const std::string path = filed.substr(from, record + 16 - from);
  EXPECT_EQ(path.substr(0, 2) + path.substr(3, 34), id) << path;
  EXPECT_EQ(zelk_checkpoint_id(ok({"show", "refs/heads/zelk/checkpoints:" + path})), id);
  ok({"update-ref", "refs/notes/zelk", notes_tip});
  ok({"fsck", "--strict", "--no-dangling"});
}

// The note's blob is stored from the staged text while that text is read as
// a record: a record not in its stored form (written by another hand, here
// compact) is attached in the stored form, never as the text found, and both
// the note and the shadow branch hold that one blob.
TEST_F(CommitRoad, AStagedRecordNotInItsStoredFormIsAttachedInIt) {
  first_commit();
  const auto stored = note();
  ASSERT_TRUE(stored.has_value());
  zelk::Json record = *stored;
  record["id"] = "ef111111-2222-4333-8444-555555555555";
  const std::string compact = zelk::json::dump(record);
  zelk_test::write_text(root / ".git" / "ZELK_CTX.json", compact);
  zelk_test::write_text(root / ".git" / "ZELK_CTX.tree", ok({"rev-parse", "HEAD^{tree}"}));
  auto r = run(ZELK_BIN, {"persist-checkpoint"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string blob = ok({"notes", "--ref=zelk", "list", "HEAD"});
  const std::string text = zelk_test::chomp(run("git", {"cat-file", "blob", blob}).out);
  EXPECT_NE(text, compact);
  EXPECT_NE(text.find("\n  \"id\": \"ef111111-2222-4333-8444-555555555555\",\n"), std::string::npos) << text;
  auto back = zelk::json::parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
  EXPECT_EQ(rev("refs/heads/zelk/checkpoints:ef/111111-2222-4333-8444-555555555555/0/checkpoint.json"), blob);
  EXPECT_FALSE(staged_file());
  ok({"fsck", "--strict", "--no-dangling"});
}

// The capture stores the note's blob while the commit is made, and names it
// beside the record; the post-commit hook attaches that blob only while it is
// the record's own. A side file that is gone (the capture's store failed) or
// names what is not the record's blob leaves the hook to store the record
// itself: the note and the shadow branch are the record either way.
TEST_F(CommitRoad, TheNoteBlobStoredAheadIsUsedOnlyWhenItIsTheRecords) {
  first_commit();
  const auto seen = tmp.path() / "seen";
  const auto record = tmp.path() / "record";
  const auto before = tmp.path() / "before-persist.sh";
  const auto hook = root / ".git" / "hooks" / "post-commit";
  std::string text = zelk_test::read_text(hook);
  ASSERT_TRUE(text.starts_with("#!/bin/sh\n"));
  zelk_test::write_text(hook, "#!/bin/sh\nsh '" + before.string() + "'\n" + text.substr(10));
  // The blob is stored ahead by a process of its own, which holds its log
  // locked until it ends: waited for here, so the case's change comes after it.
  const std::string keep = "flock .git/ZELK_CTX.blob.log true\ncp .git/ZELK_CTX.json '" + record.string() + "'\n";
  const std::string digest = "$(sha256sum .git/ZELK_CTX.json | cut -c1-64)";
  struct Case {
    const char* what;
    std::string change;  // shell, run in the work tree just before the post-commit hook's own command
    bool used;           // whether the blob named ahead is the note's
  };
  const std::vector<Case> cases = {
      {"as the capture left it", "cp .git/ZELK_CTX.blob '" + seen.string() + "'\n", true},
      {"gone", "rm .git/ZELK_CTX.blob\n", false},
      {"naming a missing object", "printf 'b1 %s\\n%s' \"" + digest + "\" " + std::string(39, '1') + "2 > .git/ZELK_CTX.blob\n",
       false},
      {"naming another blob",
       "printf 'b1 %s\\n%s' \"" + digest + "\" \"$(echo stray | git hash-object -w --stdin)\" > .git/ZELK_CTX.blob\n", false},
      {"damaged", "printf 'b1 ' > .git/ZELK_CTX.blob\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove(seen);
    zelk_test::write_text(before, keep + c.change);
    edit("a.py", std::string(kPy) + "# change " + std::to_string(++n) + "\n");
    ok({"add", "a.py"});
    auto commit = git({"commit", "-q", "-m", std::string("change ") + c.what});
    ASSERT_EQ(commit.exit_code, 0) << commit.out << commit.err;
    const std::string blob = ok({"notes", "--ref=zelk", "list", "HEAD"});
    const std::string staged = zelk_test::read_text(record);
    EXPECT_EQ(run("git", {"cat-file", "blob", blob}).out, staged);
    const std::string id = zelk_checkpoint_id(staged);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(rev("refs/heads/zelk/checkpoints:" + id.substr(0, 2) + "/" + id.substr(2) + "/0/checkpoint.json"), blob);
    if (c.used) {
      ASSERT_TRUE(stdfs::exists(seen));
      const std::string side = zelk_test::read_text(seen);
      EXPECT_EQ(side.substr(side.find('\n') + 1), blob);
    }
    EXPECT_FALSE(staged_file());
    EXPECT_FALSE(stdfs::exists(root / ".git" / "ZELK_CTX.blob"));
    ok({"fsck", "--strict", "--no-dangling"});
  }
}

// Where the process that stores the blob ahead cannot be had (another one
// still holds its log), the capture stores the blob itself; by hand, that
// process names git's own blob for the staged record, and with nothing
// staged it fails without touching anything.
TEST_F(CommitRoad, TheBlobIsStoredHereWhenItsOwnProcessCannotBeHad) {
  first_commit();
  const auto seen = tmp.path() / "seen";
  const auto record = tmp.path() / "record";
  const auto hook = root / ".git" / "hooks" / "post-commit";
  const std::string text = zelk_test::read_text(hook);
  ASSERT_TRUE(text.starts_with("#!/bin/sh\n"));
  zelk_test::write_text(hook, "#!/bin/sh\ncp .git/ZELK_CTX.json '" + record.string() + "'\ncp .git/ZELK_CTX.blob '" +
                                  seen.string() + "'\n" + text.substr(10));
  const auto log = root / ".git" / "ZELK_CTX.blob.log";
  edit("a.py", std::string(kPy) + "# held\n");
  ok({"add", "a.py"});
  // The log is held by another process for the whole commit.
  auto held = run("flock", {log.string(), "git", "commit", "-q", "-m", "log held"});
  ASSERT_EQ(held.exit_code, 0) << held.out << held.err;
  const std::string blob = ok({"notes", "--ref=zelk", "list", "HEAD"});
  EXPECT_EQ(run("git", {"cat-file", "blob", blob}).out, zelk_test::read_text(record));
  ASSERT_TRUE(stdfs::exists(seen)) << "stored by the capture itself";
  const std::string side = zelk_test::read_text(seen);
  EXPECT_EQ(side.substr(side.find('\n') + 1), blob);
  EXPECT_EQ(zelk_test::read_text(log), "");
  ok({"fsck", "--strict", "--no-dangling"});

  // By hand: nothing staged is an error, and nothing is written.
  const auto git_dir = root / ".git";
  stdfs::remove(git_dir / "ZELK_CTX.blob");
  auto none = zelk_e2e::run_zelk({"capture-context", "--store-blob-in", git_dir.string()}, root, home);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no staged checkpoint"), std::string::npos) << none.err;
  EXPECT_FALSE(stdfs::exists(git_dir / "ZELK_CTX.blob"));
  // A staged record's blob is git's own for its text, named by the text's digest.
  const std::string staged = zelk_test::read_text(record);
  zelk_test::write_text(git_dir / "ZELK_CTX.json", staged);
  auto stored = zelk_e2e::run_zelk({"capture-context", "--store-blob-in", git_dir.string()}, root, home);
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  const std::string want = zelk_test::chomp(run("git", {"hash-object", "--stdin"}, {}, staged).out);
  const std::string digest = zelk_test::chomp(run("sha256sum", {(git_dir / "ZELK_CTX.json").string()}).out).substr(0, 64);
  EXPECT_EQ(zelk_test::read_text(git_dir / "ZELK_CTX.blob"), "b1 " + digest + "\n" + want);
  EXPECT_EQ(zelk_test::chomp(run("git", {"cat-file", "-t", want}).out), "blob");
  EXPECT_EQ(zelk_e2e::run_zelk({"capture-context", "--force", "--store-blob-in", git_dir.string()}, root, home).exit_code,
            2);
}

// Many changed files in one commit are parsed side by side; the checkpoint
// still lists every file's nodes in index order, each under its own file.
TEST_F(CommitRoad, ManyChangedFilesKeepTheirNodesInIndexOrder) {
  first_commit();
  auto expected = [&](int round) {
    std::vector<std::string> names;
    for (const char* f : {"a.py", "b.py"}) {
      for (const auto& n : f == std::string("a.py") ? std::vector<std::string>{"exported_one", "exported_two"}
                                                    : std::vector<std::string>{"helper"})
        names.push_back(std::string(f) + ":" + n);
    }
    for (int i = 0; i < 24; ++i) {
      const std::string file = fmt_file(i);
      names.push_back(file + ":f" + std::to_string(i) + "_a");
      if (round > 0 && i % 2 == 0) names.push_back(file + ":f" + std::to_string(i) + "_r" + std::to_string(round));
      names.push_back(file + ":f" + std::to_string(i) + "_b");
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
      return x.substr(0, x.find(':')) < y.substr(0, y.find(':'));
    });
    return names;
  };
  auto write_all = [&](int round) {
    for (int i = 0; i < 24; ++i) {
      if (round > 0 && i % 2 != 0) continue;
      std::string text = "def f" + std::to_string(i) + "_a():\n    return " + std::to_string(i) + "\n\n\n";
      if (round > 0) text += "def f" + std::to_string(i) + "_r" + std::to_string(round) + "():\n    return 0\n\n\n";
      text += "def f" + std::to_string(i) + "_b(x):\n    return x + " + std::to_string(i) + "\n";
      edit(fmt_file(i), text);
    }
  };
  auto seen = [&]() {
    std::vector<std::string> names;
    const auto j = note();
    EXPECT_TRUE(j.has_value());
    if (!j) return names;
    for (const auto& n : (*j)["ast_nodes"]) {
      if (!n.contains("identifier") || !n["identifier"].is_string()) continue;
      if (n.contains("top_level") && n["top_level"].is_boolean() && !n["top_level"].get<bool>()) continue;
      names.push_back(n["file_path"].get<std::string>() + ":" + n["identifier"].get<std::string>());
    }
    return names;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    write_all(round);
    ok({"add", "-A", "."});
    ok({"commit", "-q", "-m", "many files"});
    std::vector<std::string> functions;
    for (const auto& n : seen())
      if (n.find(":f") != std::string::npos || n.find(":exported_") != std::string::npos ||
          n.find(":helper") != std::string::npos)
        functions.push_back(n);
    EXPECT_EQ(functions, expected(round));
  }
}

// The commit goes on when the ignore file cannot be kept current, and says so.
TEST_F(CommitRoad, AnIgnoreFileThatCannotBeKeptCurrentIsReported) {
  stdfs::remove(root / ".zelk" / ".gitignore.lock");
  stdfs::create_directories(root / ".zelk" / ".gitignore.lock");
  ok({"add", "a.py"});
  auto r = git({"commit", "-q", "-m", "first commit message"}, {{"PATH", stdfs::path(ZELK_BIN).parent_path().string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Zelk: could not keep .zelk/.gitignore current: "), std::string::npos) << r.err;
  EXPECT_FALSE(rev("HEAD").empty());
}

TEST_F(CommitRoad, ALinkedWorktreeKeepsItsRecordInItsOwnGitDirectory) {
  first_commit();
  const stdfs::path wt = tmp.path() / "wt";
  ok({"worktree", "add", "-q", wt.string(), "-b", "side"});
  zelk_test::write_text(wt / "a.py", std::string(kPy) + "# in the worktree\n");
  auto r = zelk_e2e::run_program("git", {"commit", "-q", "-a", "-m", "from the worktree"}, wt, env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto j = note("side");
  ASSERT_TRUE(j.has_value());
  const std::string body = ok({"log", "-1", "--format=%B", "side"});
  EXPECT_NE(body.find("Zelk-Checkpoint: " + (*j)["id"].get<std::string>()), std::string::npos) << body;
  EXPECT_FALSE(stdfs::exists(root / ".git" / "worktrees" / "wt" / "ZELK_CTX.json"));
  EXPECT_FALSE(staged_file());
  ASSERT_TRUE(note("main").has_value());
  EXPECT_NE((*note("main"))["id"], (*j)["id"]);
}

TEST_F(CommitRoad, ACommitTakesCommittedLocalStateOutOfGit) {
  first_commit();
  // Committed past the hooks, before the ignore file knew better.
  zelk_test::write_text(root / ".zelk" / "sessions" / "s.json", "{}\n");
  ok({"add", "-f", ".zelk/sessions/s.json"});
  ok({"commit", "-q", "--no-verify", "-m", "oops, local state"});
  stdfs::remove(root / ".zelk" / ".gitignore");
  edit("a.py", std::string(kPy) + "# next\n");
  ok({"add", "a.py"});
  auto r = git({"commit", "-m", "next"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("untracked 1 file of per-machine state (.zelk/sessions/)"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(ok({"ls-tree", "-r", "--name-only", "HEAD", ".zelk"}), "");
  EXPECT_TRUE(stdfs::exists(root / ".zelk" / "sessions" / "s.json"));
  EXPECT_NE(zelk_test::read_text(root / ".zelk" / ".gitignore").find("\nsessions/\n"), std::string::npos);
  ASSERT_TRUE(note().has_value());
  EXPECT_NE(ok({"log", "-1", "--format=%B"}).find("Zelk-Checkpoint: " + (*note())["id"].get<std::string>()),
            std::string::npos);
}

TEST_F(CommitRoad, AStaleRecordIsRemovedNotAttached) {
  first_commit();
  // An editor that leaves the message empty aborts the commit after the capture.
  const std::string empty_editor = script("empty.sh", ": > \"$1\"\n").string();
  edit("a.py", std::string(kPy) + "# aborted\n");
  ok({"add", "a.py"});
  auto aborted = git({"commit"}, {{"GIT_EDITOR", empty_editor}});
  EXPECT_NE(aborted.exit_code, 0);
  EXPECT_TRUE(staged_file());

  edit("b.py", "def helper():\n    return 'nv'\n");
  ok({"add", "b.py"});
  auto nv = git({"commit", "--no-verify", "-m", "skipped hooks"});
  EXPECT_EQ(nv.exit_code, 0) << nv.err;
  EXPECT_NE(nv.err.find("was removed, not attached"), std::string::npos) << nv.err;
  EXPECT_FALSE(note().has_value());
  EXPECT_FALSE(staged_file());
  EXPECT_EQ(ok({"log", "-1", "--format=%B"}).find("Zelk-Checkpoint"), std::string::npos);
  const std::string nv_commit = rev("HEAD");

  // A rebase runs post-commit for each commit it writes.
  ok({"checkout", "-q", "-b", "feature", "HEAD~1"});
  edit("c.py", "def feature():\n    return 1\n");
  ok({"add", "c.py"});
  ok({"commit", "-q", "-m", "feature"});
  const std::string feature_id = (*note())["id"].get<std::string>();
  edit("c.py", "def feature():\n    return 2\n");
  ok({"add", "c.py"});
  EXPECT_NE(git({"commit"}, {{"GIT_EDITOR", empty_editor}}).exit_code, 0);
  EXPECT_TRUE(staged_file());
  const std::string stale_id = zelk_checkpoint_id(zelk_test::read_text(root / ".git" / "ZELK_CTX.json"));
  ok({"stash", "-q"});
  auto rebase = git({"rebase", "main"});
  EXPECT_EQ(rebase.exit_code, 0) << rebase.err;
  EXPECT_NE((rebase.out + rebase.err).find("was removed, not attached"), std::string::npos) << rebase.err;
  EXPECT_FALSE(staged_file());
  // The replayed commit keeps the note of the commit it replaces, never the stale record.
  ASSERT_TRUE(note().has_value());
  EXPECT_EQ((*note())["id"], feature_id);
  EXPECT_NE(feature_id, stale_id);

  auto audit = zelk_e2e::run_zelk({"audit"}, root, home);
  EXPECT_NE(audit.out.find(nv_commit.substr(0, 7)), std::string::npos) << audit.out << audit.err;
}

TEST_F(CommitRoad, StrictModeHaltsAnUnaccountedRemoval) {
  first_commit();
  strict(true);
  const std::string head = rev("HEAD");
  edit("a.py", "def exported_one():\n    return 1\n");
  ok({"add", "a.py"});
  auto r = git({"commit", "-m", "shrink"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE((r.out + r.err).find("exported_two"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Commit halted."), std::string::npos);
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_FALSE(stdfs::is_empty(root / ".zelk" / "snapshots"));
}

TEST_F(CommitRoad, TheChecksAndTheCheckpointJudgeTheStagedCopy) {
  first_commit();
  // Staged with a secret, then cleaned in the working copy only: git commits the staged one.
  // A token of a known shape, spelt in pieces so that this file itself carries none.
  const std::string token = std::string("gh") + "p_" + "16C7e42F292c6912E7710c838347Ae178B4a";
  const std::string leaky = std::string(kPy) + "\n\ndef token():\n    return \"" + token + "\"\n";
  edit("a.py", leaky);
  ok({"add", "a.py"});
  edit("a.py", std::string(kPy) + "\n\ndef token():\n    return None\n");
  strict(true);
  const std::string head = rev("HEAD");
  auto r = git({"commit", "-m", "token"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Semantic Sentinel: High-Entropy Secret detected in token"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(rev("HEAD"), head);

  // The checkpoint describes the commit: the staged blob, not the working copy.
  strict(false);
  edit("b.py", "def helper():\n    return 'staged'\n");
  ok({"add", "b.py"});
  edit("b.py", "def helper():\n    return 'working copy'\n");
  ok({"reset", "-q", "a.py"});
  ok({"checkout", "--", "a.py"});
  auto c = git({"commit", "-m", "helper"});
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  const auto j = note();
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["file_oids"]["b.py"], "v3:" + rev("HEAD:b.py"));
}

TEST_F(CommitRoad, StrictModeWantsALoggedReasonThatNamesTheChange) {
  first_commit();
  strict(true);
  struct Case {
    const char* name;
    std::optional<std::string> logged;  // zelk log-intent text, --writes a.py
    int status;
    const char* shows;
  };
  const Case cases[] = {
      {"nothing logged", std::nullopt, 1, "Unexplained Writes: 1 file(s)"},
      {"a reason that names nothing", "misc tweaks", 1, "Intent Poisoning Detected: Logic Mismatch."},
      {"a reason naming the function", "make exported_two double its input", 0, "Checkpoint logic staged."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edit("a.py", std::string(kPy) + "# " + std::to_string(++n) + "\n");
    ok({"add", "a.py"});
    if (c.logged) {
      auto l = zelk_e2e::run_zelk({"log-intent", *c.logged, "--writes", "a.py"}, root, home);
      ASSERT_EQ(l.exit_code, 0) << l.err;
    }
    const std::string head = rev("HEAD");
    auto r = git({"commit", "-m", "change"});
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos) << r.out << r.err;
    if (c.status != 0) {
      EXPECT_EQ(rev("HEAD"), head);
    }
  }
}

TEST_F(CommitRoad, TheHookCommandsRunByHand) {
  // Before the first commit the capture only stages; afterwards it attaches to HEAD at once.
  ok({"add", "a.py", "b.py"});
  auto staged = zelk_e2e::run_zelk({"capture-context"}, root, home, {{"GIT_INDEX_FILE", std::nullopt}});
  EXPECT_EQ(staged.exit_code, 0) << staged.err;
  EXPECT_NE(staged.out.find("Checkpoint logic staged."), std::string::npos) << staged.out;
  EXPECT_TRUE(staged_file());
  ok({"commit", "-q", "-m", "first"});
  const std::string first_id = (*note())["id"].get<std::string>();
  zelk_test::write_text(root / ".zelk" / "live" / "impacts_pending", "1\n");
  auto saved = zelk_e2e::run_zelk({"capture-context"}, root, home);
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_NE(saved.out.find("Checkpoint saved."), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find("1 unresolved cross-branch impact alert. Run zelk live impacts"), std::string::npos)
      << saved.out;
  EXPECT_FALSE(staged_file());
  EXPECT_NE((*note())["id"].get<std::string>(), first_id);
  EXPECT_EQ(zelk_e2e::run_zelk({"persist-checkpoint"}, root, home).out, "");

  // inject-trailer: nothing staged leaves the file alone; a missing file is an error and is not created.
  const auto msg = tmp.path() / "MSG";
  zelk_test::write_text(msg, "subject\n");
  EXPECT_EQ(zelk_e2e::run_zelk({"inject-trailer", msg.string()}, root, home).exit_code, 0);
  EXPECT_EQ(zelk_test::read_text(msg), "subject\n");
  edit("a.py", std::string(kPy) + "# by hand\n");
  ok({"add", "a.py"});
  ASSERT_EQ(zelk_e2e::run_zelk({"capture-context"}, root, home, {{"GIT_INDEX_FILE", ".git/index"}}).exit_code, 0);
  const auto missing = tmp.path() / "nope";
  auto bad = zelk_e2e::run_zelk({"inject-trailer", missing.string()}, root, home);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Error: "), std::string::npos);
  EXPECT_FALSE(stdfs::exists(missing));
  EXPECT_EQ(zelk_e2e::run_zelk({"inject-trailer", msg.string()}, root, home).exit_code, 0);
  auto parsed = zelk_checkpoint_id(zelk_test::read_text(root / ".git" / "ZELK_CTX.json"));
  EXPECT_EQ(zelk_test::read_text(msg), "subject\n\n\nZelk-Checkpoint: " + parsed + "\n");
}

TEST_F(CommitRoad, WarnOnlyModeFallsBackWithoutATerminalAndAsksOnOne) {
  first_commit();
  strict(false);
  edit("a.py", "def exported_one():\n    return 1\n");
  ok({"add", "a.py"});
  auto r = git({"commit", "-m", "shrink"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("[Zelk] Nothing is attached to answer \"Continue? 1 logic node(s) will be removed\""),
            std::string::npos)
      << r.err;
  ASSERT_TRUE(note().has_value());

  // Under a terminal the question is asked there; "n" cancels.
  edit("b.py", "\n");
  ok({"add", "b.py"});
  const std::string head = rev("HEAD");
  auto t = run("script", {"-qec", "git commit -m gone", "/dev/null"}, {}, "n\n");
  EXPECT_NE(t.out.find("Continue? 1 logic node(s) will be removed"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("Nothing is attached"), std::string::npos) << t.out;
  EXPECT_EQ(rev("HEAD"), head);
}

TEST_F(CommitRoad, TheProgressLineIsDrawnOnATerminalOnly) {
  first_commit();
  strict(false);
  // A new function with no logged intent: the warn-only notice shows above the line.
  edit("a.py", std::string(kPy) + "\n\ndef exported_three():\n    return 3\n");
  ok({"add", "a.py"});
  const std::string head = rev("HEAD");
  auto t = run("script", {"-qec", "git commit -m three", "/dev/null"}, {}, "y\ny\ny\n");
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_NE(rev("HEAD"), head) << t.out;
  EXPECT_NE(t.out.find("\r\x1b[2K\u280b Analyzing staged files semantically..."), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Parsed 1 changed file(s); reused 1 unchanged"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\r\x1b[2K\u2139 4 logic node(s) changed without a logged intent \u2014 capturing anyway "
                       "(warn-only mode)."),
            std::string::npos)
      << t.out;

  // Without a terminal the same kind of commit draws nothing and drops the notice.
  edit("b.py", "def helper():\n    return 0\n\n\ndef helper_two():\n    return 2\n");
  ok({"add", "b.py"});
  auto r = git({"commit", "-m", "helper two"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* spinner_bytes : {"\x1b[2K", "\u280b", "Scanning for deleted logic nodes", "warn-only mode"})
    EXPECT_EQ(r.err.find(spinner_bytes), std::string::npos) << spinner_bytes << "\n" << r.err;
}

TEST_F(CommitRoad, TheWatchdogLetsASlowCaptureGo) {
  first_commit();
  // Enough source for the scan to outlast a one-second budget.
  std::string big;
  for (int i = 0; i < 4000; ++i)
    big += "def f" + std::to_string(i) + "(a, b):\n    return g(a) + h(b) * " + std::to_string(i) + "\n\n";
  for (int f = 0; f < 40; ++f) edit("gen/m" + std::to_string(f) + ".py", big);
  ok({"add", "gen"});
  auto r = git({"commit", "-q", "-m", "generated"}, {{"ZELK_CAPTURE_TIMEOUT_SECS", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[Zelk] Semantic analysis passed 1s and is still going"), std::string::npos) << r.err;
  EXPECT_EQ(ok({"log", "-1", "--format=%s"}), "generated");
  if (staged_file()) {
    auto text = zelk_test::read_text(root / ".git" / "ZELK_CTX.json");
    EXPECT_TRUE(zelk::json::parse(text).has_value()) << "a torn staging file";
  }
  for (const auto& e : stdfs::recursive_directory_iterator(root / ".git" / "refs"))
    EXPECT_NE(e.path().extension(), ".lock") << e.path();
}

TEST_F(CommitRoad, SaveCommitsTrackedChangesOnly) {
  first_commit();
  edit("a.py", std::string(kPy) + "# saved\n");
  edit("secret.env", "TOKEN=1\n");
  auto r = zelk_e2e::run_zelk({"save", "keep the parser fix"}, root, home,
                              {{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.com"},
                               {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.com"},
                               {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Snapshotted 1 file\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Git commit created"), std::string::npos) << r.out;
  EXPECT_EQ(ok({"log", "-1", "--format=%s"}), "keep the parser fix");
  EXPECT_EQ(ok({"show", "--name-only", "--format=", "HEAD"}), "a.py");
  EXPECT_NE(ok({"status", "--porcelain"}).find("?? secret.env"), std::string::npos);
  const auto j = note();
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["intent"].get<std::string>(), "[MCP Standard Protocol]\nkeep the parser fix");

  // A message that is not UTF-8 is saved, its row holding U+FFFD for the stray byte.
  edit("a.py", std::string(kPy) + "# saved again\n");
  auto odd = zelk_e2e::run_zelk({"save", "fix \xff parser"}, root, home,
                                {{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.com"},
                                 {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.com"},
                                 {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(odd.exit_code, 0) << odd.out << odd.err;
  EXPECT_NE(odd.out.find("Git commit created"), std::string::npos) << odd.out << odd.err;
  const std::string log = zelk_test::read_text(root / ".zelk" / "intent_log.jsonl");
  auto last = zelk::json::parse(zelk_test::chomp(log.substr(log.rfind('\n', log.size() - 2) + 1)));
  ASSERT_TRUE(last.has_value()) << log;
  EXPECT_EQ((*last)["intent"], "fix \uFFFD parser");
}

TEST_F(CommitRoad, SaveRecordsACommandBlockThatBlocksListShows) {
  first_commit();
  const Env git_env = {{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.com"},
                       {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.com"},
                       {"GIT_CONFIG_NOSYSTEM", "1"}, {"SHELL", "/bin/zsh"}, {"USER", "ada"}};
  auto list = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"blocks", "list"});
    return zelk_e2e::run_zelk(args, root, home);
  };
  auto empty = list({});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "(no blocks recorded yet — try `zelk save \"...\"`)\n");

  edit("a.py", std::string(kPy) + "# one\n");
  auto first = zelk_e2e::run_zelk({"save", "keep \"the\" fix"}, root, home, git_env);
  EXPECT_NE(first.out.find("Block recorded: BlockId("), std::string::npos) << first.out;
  edit("a.py", std::string(kPy) + "# two\n");
  auto second = zelk_e2e::run_zelk({"save", "second"}, root, home, git_env);
  EXPECT_NE(second.out.find("Block recorded: BlockId("), std::string::npos) << second.out;

  auto digest = list({});
  EXPECT_EQ(digest.exit_code, 0) << digest.err;
  EXPECT_TRUE(digest.out.starts_with("📦 2 blocks\n")) << digest.out;
  const auto newest = digest.out.find("  Command BlockId(");
  ASSERT_NE(newest, std::string::npos) << digest.out;
  EXPECT_LT(digest.out.find("  second  @ "), digest.out.find("  keep \"the\" fix  @ ")) << digest.out;
  EXPECT_NE(digest.out.find(" +00:00:00\n"), std::string::npos) << digest.out;

  auto one = list({"--limit", "1"});
  EXPECT_TRUE(one.out.starts_with("📦 1 block\n")) << one.out;

  auto json = list({"--json"});
  auto all = zelk::json::parse(json.out);
  ASSERT_TRUE(all.has_value()) << json.out;
  ASSERT_EQ(all->size(), 2u);
  const auto& older = (*all)[1];
  EXPECT_EQ(older["kind"]["kind"], "command");
  EXPECT_EQ(older["intent"]["summary"], "keep \"the\" fix");
  EXPECT_EQ(older["payload"]["command"], "zelk save \"keep \\\"the\\\" fix\"") << older.dump();
  EXPECT_EQ(older["payload"]["shell"], "zsh");
  EXPECT_EQ(older["provenance"]["actor"], "did:zelk:user/ada");
  EXPECT_EQ(older["extensions"]["save.modified_files"], zelk::Json::array({"a.py"}));

  EXPECT_EQ(list({"--kind", "message"}).out, empty.out);
  EXPECT_EQ(list({"--limit", "0"}).out, empty.out);
  auto unknown = list({"--kind", "nope"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "Unknown --kind 'nope'. See `zelk-blocks::BlockKind`.\n");
  EXPECT_EQ(unknown.out, "");

  // A store that cannot be opened: one line on standard error, status 1.
  stdfs::remove(root / ".zelk" / "blocks" / "store.db");
  stdfs::create_directories(root / ".zelk" / "blocks" / "store.db");
  auto broken = list({});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.err.starts_with("list blocks: open block store at ")) << broken.err;
}

// The raw bytes of the note on a commit, and its blob's id.
std::string note_blob(const CommitRoad& t, const std::string& commit = "HEAD") {
  return zelk_test::chomp(t.git({"notes", "--ref=zelk", "list", commit}).out);
}

// A checkpoint as the plain path writes it: the strict reader over a parsed
// tree, then the pretty writer over its JSON value.
std::string straightforward(const std::string& text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return "unreadable: " + node.error().message;
  auto cp = zelk::checkpoint::checkpoint_from_node(*node);
  if (!cp) return "not a checkpoint: " + cp.error().message;
  return zelk::json::dump_pretty(zelk::checkpoint::to_json(*cp));
}

TEST_F(CommitRoad, NotesAreTheStraightforwardRecordThroughAHistoryOfChanges) {
  first_commit();
  const std::vector<std::pair<std::string, std::function<void(CommitRoad&)>>> steps = {
      {"add files of several languages", [](CommitRoad& t) {
         t.edit("c.rs", "fn parse(x: u32) -> u32 {\n    helper(x)\n}\n\nfn helper(x: u32) -> u32 { x + 1 }\n");
         t.edit("d.go", "package d\n\nfunc Run() int {\n\treturn Step()\n}\n\nfunc Step() int { return 2 }\n");
         t.edit("e.ts", "export function load(p: string): string {\n  return p.trim();\n}\n");
         t.edit("g.c", "static int twice(int x) { return 2 * x; }\nint main(void) { return twice(1); }\n");
         t.ok({"add", "c.rs", "d.go", "e.ts", "g.c"}); }},
      {"modify one", [](CommitRoad& t) {
         t.edit("a.py", std::string(kPy) + "\n\ndef exported_three():\n    return exported_two(3)\n");
         t.ok({"add", "a.py"}); }},
      {"delete one", [](CommitRoad& t) { t.ok({"rm", "-q", "b.py"}); }},
      {"rename one", [](CommitRoad& t) {
         zelk_test::write_text(t.root / "sub" / ".keep", "");
         t.ok({"mv", "d.go", "sub/d2.go"}); }},
      {"modify two and add one", [](CommitRoad& t) {
         t.edit("e.ts", "export function load(p: string): string {\n  return p;\n}\n");
         t.edit("c.rs", "fn parse(x: u32) -> u32 {\n    x\n}\n");
         t.edit("F.java", "class F {\n  int f() { return 1; }\n}\n");
         t.ok({"add", "e.ts", "c.rs", "F.java"}); }},
      {"nothing of the code", [](CommitRoad& t) {
         t.edit("README.md", "text\n");
         t.ok({"add", "README.md"}); }},
  };
  for (const auto& [name, make] : steps) {
    SCOPED_TRACE(name);
    make(*this);
    ok({"commit", "-q", "-m", name}, {{"ZELK_INTENT", name}});
    const std::string blob = note_blob(*this);
    ASSERT_EQ(blob.size(), 40u);
    const std::string text = ok({"cat-file", "blob", blob});
    EXPECT_EQ(text, straightforward(text));
    // The shadow branch files the same bytes: the note's own blob.
    const std::string id = (*zelk::json::parse(text))["id"].get<std::string>();
    const auto shadow = ok({"ls-tree", "-r", "refs/heads/zelk/checkpoints", id.substr(0, 2) + "/" + id.substr(2) + "/"});
    EXPECT_NE(shadow.find(blob + "\t" + id.substr(0, 2) + "/" + id.substr(2) + "/0/checkpoint.json"), std::string::npos)
        << shadow;
  }
  ok({"fsck", "--strict", "--no-dangling"});

  // The nodes carried over commit by commit are the ones a repository that
  // commits the same files at once parses.
  const stdfs::path fresh = tmp.path() / "fresh";
  stdfs::create_directories(fresh);
  auto in_fresh = [&](const std::vector<std::string>& args) {
    auto r = zelk_e2e::run_program("git", args, fresh, env());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return zelk_test::chomp(r.out);
  };
  in_fresh({"init", "-q", "-b", "main"});
  ASSERT_EQ(zelk_e2e::run_zelk({"enable", "--quiet"}, fresh, home).exit_code, 0);
  std::string listed = ok({"ls-files"});
  std::vector<std::string> files;
  for (std::size_t pos = 0; pos < listed.size();) {
    const auto nl = listed.find('\n', pos);
    files.push_back(listed.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? listed.size() : nl + 1;
  }
  for (const auto& f : files) {
    stdfs::create_directories((fresh / f).parent_path());
    stdfs::copy_file(root / f, fresh / f);
    in_fresh({"add", "--", f});
  }
  in_fresh({"commit", "-q", "-m", "all at once"});
  // Located dependencies name the repository's own directory.
  auto located = [](std::string text, const stdfs::path& dir) {
    const std::string from = dir.string();
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), "ROOT");
    return zelk::json::parse(text);
  };
  const auto carried = located(ok({"cat-file", "blob", note_blob(*this)}), root);
  const auto parsed =
      located(in_fresh({"cat-file", "blob", in_fresh({"notes", "--ref=zelk", "list", "HEAD"})}), fresh);
  ASSERT_TRUE(carried && parsed);
  EXPECT_EQ((*carried)["file_oids"], (*parsed)["file_oids"]);
  EXPECT_EQ((*carried)["ast_nodes"], (*parsed)["ast_nodes"]);
  EXPECT_GT((*carried)["ast_nodes"].size(), 8u);
}

// A commit reads the newest checkpoint and no other, however many there are:
// with the blobs of every older note gone from the object database (any read
// of one fails), the capture still compares the change with the previous
// checkpoint, whose blast radius of a changed function shows on a terminal.
TEST_F(CommitRoad, ACommitReadsNoCheckpointButTheNewest) {
  zelk_test::write_text(root / "b.py", "def helper():\n    return 0\n\n\ndef user():\n    return helper()\n");
  first_commit();
  for (int i = 0; i < 6; ++i) {
    edit("a.py", std::string(kPy) + "# " + std::to_string(i) + "\n");
    ok({"commit", "-q", "-a", "-m", "step " + std::to_string(i)});
  }
  const std::string newest = note_blob(*this);
  std::size_t removed = 0;
  for (const auto* commit : {"HEAD~1", "HEAD~2", "HEAD~3", "HEAD~4", "HEAD~5", "HEAD~6"}) {
    const std::string blob = note_blob(*this, commit);
    ASSERT_EQ(blob.size(), 40u);
    ASSERT_NE(blob, newest);
    removed += stdfs::remove(root / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2)) ? 1 : 0;
  }
  ASSERT_EQ(removed, 6u) << "the older notes were loose objects";

  edit("b.py", "def helper():\n    return 1\n\n\ndef user():\n    return helper()\n");
  ok({"add", "b.py"});
  const std::string head = rev("HEAD");
  auto t = run("script", {"-qec", "git commit -m 'change helper'", "/dev/null"}, {}, "y\ny\ny\n");
  EXPECT_EQ(t.exit_code, 0) << t.out;
  EXPECT_NE(rev("HEAD"), head) << t.out;
  EXPECT_NE(t.out.find("Proactive Blast Radius"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("user"), std::string::npos) << t.out;
  // (The new note itself cannot be filed in a notes tree whose other blobs
  // are gone; the capture is what is judged here.)
}

}  // namespace

namespace {

// The newest checkpoint need not be HEAD's: after a commit on another branch,
// a commit back on main finds files the newest checkpoint holds otherwise than
// main's index although main's HEAD has them as staged, and files changed
// against HEAD that the checkpoint already holds as staged. Each file's nodes
// are those of its staged copy, whichever way they were had.
// A record that cannot be staged halts the commit with the reason, whatever
// else the capture judged meanwhile; nothing is attached.
TEST_F(CommitRoad, ARecordThatCannotBeStagedHaltsTheCommit) {
  first_commit();
  const std::string head = rev("HEAD");
  // A folder where the record goes: it cannot be renamed into place.
  stdfs::create_directories(root / ".git" / "ZELK_CTX.json" / "in-the-way");
  edit("a.py", std::string(kPy) + "\n\ndef third():\n    return 3\n");
  ok({"add", "a.py"});
  auto r = git({"commit", "-q", "-m", "blocked"});
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(rev("HEAD"), head);
  const std::string said = r.out + r.err;  // git hands a hook's output to standard error
  EXPECT_NE(said.find("Error: "), std::string::npos) << said;
  EXPECT_NE(said.find("Semantic analysis failed. Commit aborted."), std::string::npos) << said;
  EXPECT_EQ(said.find("Checkpoint logic staged."), std::string::npos) << said;
}

TEST_F(CommitRoad, NodesFollowTheStagedCopyWhenTheNewestCheckpointIsAnotherBranchs) {
  first_commit();
  ok({"checkout", "-q", "-b", "side"});
  edit("b.py", "def helper_on_side():\n    return 2\n");
  edit("c.py", "def only_on_side():\n    return 3\n");
  ok({"add", "b.py", "c.py"});
  ok({"commit", "-q", "-m", "side work"});
  ok({"checkout", "-q", "main"});
  ASSERT_FALSE(stdfs::exists(root / "c.py"));
  // a.py changed against main's HEAD and the newest checkpoint; b.py as
  // main has it (changed against the checkpoint only); c.py as the side
  // branch has it (changed against HEAD only).
  edit("a.py", std::string(kPy) + "\n\ndef added_on_main():\n    return 4\n");
  edit("c.py", "def only_on_side():\n    return 3\n");
  ok({"add", "a.py", "c.py"});
  ok({"commit", "-q", "-m", "main again"});

  const auto j = note();
  ASSERT_TRUE(j.has_value());
  std::map<std::string, std::set<std::string>> by_file;
  for (const auto& n : (*j)["ast_nodes"])
    if (n.contains("identifier") && n["identifier"].is_string())
      by_file[n["file_path"].get<std::string>()].insert(n["identifier"].get<std::string>());
  const std::map<std::string, std::set<std::string>> expected = {
      {"a.py", {"exported_one", "exported_two", "added_on_main"}},
      {"b.py", {"helper"}},
      {"c.py", {"only_on_side"}},
  };
  for (const auto& [file, names] : expected) {
    SCOPED_TRACE(file);
    for (const auto& name : names) EXPECT_TRUE(by_file[file].contains(name)) << name;
  }
  EXPECT_FALSE(by_file["b.py"].contains("helper_on_side")) << "b.py's nodes came from the side branch's checkpoint";
  // The file keys name the staged blobs.
  for (const char* file : {"a.py", "b.py", "c.py"})
    EXPECT_EQ((*j)["file_oids"][file], "v3:" + ok({"rev-parse", std::string("HEAD:") + file})) << file;
}

TEST_F(CommitRoad, TheActiveTasksGoalsAreProvedOnEachCommit) {
  first_commit();
  // A task in progress on the board, and its goal with stored requirements:
  // one in the code, one not yet.
  zelk_test::write_text(root / ".zelk/tasks/tasks.json",
                        R"({"tasks":[{"id":"task-1","sequence_id":5,"title":"Ship the exports",)"
                        R"("status":"in_progress","updated_at":"2026-01-01T00:00:00Z"}]})");
  zelk_test::write_text(root / ".zelk/goals.jsonl",
                        R"({"id":"goal_x","text":"Ship the exports","task_id":"task-1","task_seq":5,)"
                        R"("decomposition":{"requirements":[{"node_name":"exported_one","node_type":"Function"},)"
                        R"({"node_name":"exported_three","node_type":"Function"}],"decomposed_at":1},)"
                        R"("runs":[],"created_at":1,"updated_at":1})"
                        "\n");
  edit("a.py", std::string(kPy) + "\n\ndef exported_three():\n    return 3\n");
  ok({"add", "a.py"});
  auto r = git({"commit", "-m", "third export"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string head = rev("HEAD");
  EXPECT_NE((r.out + r.err).find("✓ Goal re-checked: Ship the exports — built and checked (2 of 2 parts)\n"),
            std::string::npos)
      << r.out << r.err;
  auto goals = zelk::goals::store::for_task(root, "task-1");
  ASSERT_EQ(goals.size(), 1u);
  ASSERT_EQ(goals[0].runs.size(), 1u);
  EXPECT_EQ(goals[0].runs[0].run_key, "build:" + head.substr(0, 12));
  EXPECT_EQ(goals[0].runs[0].verdict, zelk::goals::model::Verdict::Verified);
}

}  // namespace
