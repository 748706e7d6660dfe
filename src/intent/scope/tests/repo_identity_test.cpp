/*
 * Tests how a repository and a checkout get their ids, on temporary directories driven by real git
 * commands. An identity request needs an opted-in checkout; it then reads a stored identity back,
 * or derives the id from the first commit, or draws a random one when there is no history, and
 * stores the result. Several tests therefore call once to create and again to compare. The later
 * tests cover checkout ids, which hash a path, and repository discovery, whose reused handle has
 * to follow changes on disk.
 */
#include "intent/scope/repo_identity.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <git2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "intent/intent_log/tests/test_support.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"

namespace zelk::scope {
namespace {

namespace stdfs = std::filesystem;
// Fixed seconds passed in as the current time, so created_at can be compared exactly.
constexpr std::uint64_t kNow = 1'750'000'000;
using intent_test::git;
using intent_test::read_text;
using intent_test::TempDir;
using intent_test::write_text;

TEST(IntentRepoIdentity, DerivedFromTheFirstCommitInEveryWorktree) {
  TempDir dir;
  const auto repo = dir / "repo";
  stdfs::create_directories(repo);
  const std::string first = intent_test::init_repo_with_commit(repo);
  write_text(repo / "b.txt", "more\n");
  git(repo, {"add", "b.txt"});
  git(repo, {"commit", "-q", "-m", "second"});
  stdfs::create_directories(repo / ".zelk");
  std::ofstream(repo / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in

  auto id = repo_identity(repo, kNow);
  ASSERT_TRUE(id.has_value()) << id.error().message;
  // The id is "rid-" plus the first 16 hex digits of the SHA-256 of the commit's id text. HEAD is
  // already the second commit, so hashing HEAD instead of the root would fail here.
  EXPECT_EQ(id->repo_id, "rid-" + crypto::sha256_hex(first).substr(0, 16));
  EXPECT_EQ(id->derived_from, "root-commit");
  EXPECT_EQ(id->root_commit, first);
  EXPECT_EQ(id->created_at, kNow);
  const std::string text = read_text(identity_path(repo));
  EXPECT_EQ(text, json::dump_pretty(id->to_json()));
  EXPECT_NE(text.back(), '\n');
  // With the clock five seconds on, a regenerated identity would differ in created_at even though
  // its derived repo_id would match.
  EXPECT_EQ(repo_identity(repo, kNow + 5).value(), *id);  // read back, not made again

  const auto wt = dir / "wt";
  git(repo, {"worktree", "add", "-q", wt.string()});
  // A new worktree holds committed files, and .zelk was not committed, so this checkout needs its
  // own opt-in.
  stdfs::create_directories(wt / ".zelk");
  std::ofstream(wt / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  auto wt_id = repo_identity(wt, kNow);
  ASSERT_TRUE(wt_id.has_value());
  EXPECT_EQ(wt_id->repo_id, id->repo_id);
  EXPECT_NE(checkout_id(wt), checkout_id(repo));
}

TEST(IntentRepoIdentity, RandomWithoutHistoryAndKeptAfterwards) {
  // A repository whose HEAD has no commit and a plain directory both lack a root commit, so both
  // take the random path.
  for (bool is_git : {true, false}) {
    TempDir dir;
    if (is_git) git(dir.path(), {"init", "-q"});
    stdfs::create_directories(dir / ".zelk");
    std::ofstream(dir / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
    auto id = repo_identity(dir.path(), kNow);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(id->derived_from, "random");
    EXPECT_FALSE(id->root_commit.has_value());
    EXPECT_EQ(id->repo_id.size(), 20u);
    EXPECT_EQ(read_text(identity_path(dir.path())).find("root_commit"), std::string::npos);
    // A random id cannot be derived a second time, so equality shows that the stored one was read.
    EXPECT_EQ(repo_identity(dir.path(), kNow).value(), *id);
  }
}

// Only what `zelk init` and `zelk enable` write, or what only an opted-in
// checkout holds, opts it in; a `.zelk` that quarantine records or the MCP
// server's per-call records made does not.
TEST(IntentRepoIdentity, OptedInByWhatInitAndEnableWriteNotByTheDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool opted;
  } cases[] = {
      {"nothing", {}, false},
      {"quarantine and per-call records",
       {".zelk/quarantine/events.jsonl", ".zelk/sessions/s.json", ".zelk/sentinel/claims/s.json",
        ".zelk/edit_reasons.json", ".zelk/.intent_logged", ".zelk/snapshots/x.json"},
       false},
      {"ignore file of init and enable", {".zelk/.gitignore"}, true},
      {"identity", {".zelk/identity.json"}, true},
      {"intent log of an earlier version", {".zelk/intent_log.jsonl"}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The content is the same "{}" in each case, so the answer depends on which files exist, not
    // on what they hold.
    for (const auto& f : c.files) write_text(dir / f, "{}");
    EXPECT_EQ(opted_in(dir.path()), c.opted) << c.name;
    if (!c.opted) {
      auto id = repo_identity(dir.path(), kNow);
      ASSERT_FALSE(id) << c.name;
      EXPECT_EQ(id.error().reason, kNotFound) << c.name;
      // An identity file is itself an opt-in mark, so a refusal that left one behind would opt the
      // directory in for the next call.
      EXPECT_FALSE(stdfs::exists(identity_path(dir.path()))) << c.name;
    }
  }
}

TEST(IntentRepoIdentity, Refusals) {
  TempDir dir;
  auto missing = repo_identity(dir.path(), kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason, kNotFound);
  EXPECT_EQ(missing.error().message, dir.path().string() + " has no .zelk directory — repo has not opted into Zelk");
  EXPECT_FALSE(stdfs::exists(dir / ".zelk"));

  // Valid JSON, but without created_at, so it is not a complete identity.
  write_text(identity_path(dir.path()), R"({"repo_id":"rid-0123456789abcdef","derived_from":"random"})");
  // Asked twice, because a first refusal that repaired or replaced the file would let the second
  // call succeed.
  for (int i = 0; i < 2; ++i) {
    auto bad = repo_identity(dir.path(), kNow);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().reason, kInvalidData);
    EXPECT_EQ(bad.error().message,
              identity_path(dir.path()).string() + ": exists but does not parse; refusing to regenerate repo_id");
  }
}

TEST(IntentRepoIdentity, ExtraKeysAreReadAndNeverRewritten) {
  TempDir dir;
  // The compact layout differs from the pretty one used when an identity is written, so even a
  // rewrite that kept the extra key would show.
  const std::string text =
      R"({"repo_id":"rid-00000000000000aa","derived_from":"random","created_at":7,"note":{"x":1}})";
  write_text(identity_path(dir.path()), text);
  auto id = repo_identity(dir.path(), kNow);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->repo_id, "rid-00000000000000aa");
  EXPECT_EQ(id->created_at, 7u);
  EXPECT_EQ(read_text(identity_path(dir.path())), text);
}

TEST(IntentRepoIdentity, RacingCreatorsAgreeOnOneRandomId) {
  TempDir dir;
  stdfs::create_directories(dir / ".zelk");
  std::ofstream(dir / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  constexpr int kProcs = 12;
  int pipes[kProcs][2];
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and the test framework's own
    // shutdown; those belong to the parent.
    if (pid == 0) {
      auto id = repo_identity(dir.path(), kNow);
      // A failure is sent as text too, so it shows up in the parent's set as an extra or wrongly
      // prefixed entry.
      std::string out = id ? id->repo_id : "error:" + id.error().message;
      (void)!::write(pipes[i][1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(pipes[i][1]);
    kids.push_back(pid);
  }
  std::set<std::string> ids;
  for (int i = 0; i < kProcs; ++i) {
    char buf[512];
    // The parent has closed its copy of the write end, so a child that dies without writing gives
    // end of file here instead of a hang.
    ssize_t n = ::read(pipes[i][0], buf, sizeof buf);
    ::close(pipes[i][0]);
    ids.insert(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    ::waitpid(kids[i], nullptr, 0);
  }
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(ids.begin()->starts_with("rid-")) << *ids.begin();
  EXPECT_EQ(repo_identity(dir.path(), kNow)->repo_id, *ids.begin());
}

TEST(IntentCheckoutId, CanonicalPathOrTheTextAsGiven) {
  TempDir dir;
  stdfs::create_directories(dir / "real");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(checkout_id(dir / "link"), checkout_id(dir / "real"));
  // "wtr-" and 12 hex digits of the canonical path's SHA-256 make the 16 characters checked next.
  EXPECT_EQ(checkout_id(dir / "real"), "wtr-" + crypto::sha256_hex((dir / "real").string()).substr(0, 12));
  EXPECT_EQ(checkout_id(dir / "real").size(), 16u);

  intent_test::ScopedCwd cwd(dir.path());
  // This path does not exist, so it cannot be made canonical and its text is hashed as given. The
  // relative and absolute spellings then get different ids, although both name the same place from
  // this directory.
  EXPECT_EQ(checkout_id("nowhere/x"), "wtr-" + crypto::sha256_hex("nowhere/x").substr(0, 12));
  EXPECT_NE(checkout_id("nowhere/x"), checkout_id(dir / "nowhere/x"));
  EXPECT_EQ(short_hex("abc", 64), crypto::sha256_hex("abc"));
  EXPECT_EQ(short_hex("abc", 3), "ba7");
}

TEST(IntentDiscoverRoot, WorkingTreeFromBelowNothingOutside) {
  TempDir dir;
  git(dir.path(), {"init", "-q"});
  stdfs::create_directories(dir / "a" / "b");
  EXPECT_EQ(discover_root(dir / "a" / "b"), dir.path());
  TempDir plain;
  EXPECT_EQ(discover_root(plain.path()), std::nullopt);
  // A bare repository has no working tree, so discovery reports no root even from inside it.
  git(plain.path(), {"init", "-q", "--bare", "bare.git"});
  EXPECT_EQ(discover_root(plain / "bare.git"), std::nullopt);
}

std::string config_email(const OpenedRepository& opened) {
  git_config* raw = nullptr;
  // The string returned by the lookup belongs to the snapshot, so it is copied into `out` before
  // the snapshot is freed. A missing key or a failed snapshot gives "".
  if (git_repository_config_snapshot(&raw, opened.repo.get()) != 0) return "";
  const char* value = nullptr;
  std::string out = git_config_get_string(&value, raw, "user.email") == 0 ? value : "";
  git_config_free(raw);
  return out;
}

TEST(IntentDiscoverRoot, AReusedRepositoryIsTheOneDiscoveryWouldFindNow) {
  TempDir dir;
  intent_test::init_repo_with_commit(dir.path());
  git(dir.path(), {"config", "user.email", "first@example.com"});
  stdfs::create_directories(dir / "a" / "b");

  const OpenedRepository* first = open_repository_reused(dir / "a" / "b");
  ASSERT_NE(first, nullptr);
  // Kept to compare with the handle of the next call; it is not dereferenced after that.
  git_repository* handle = first->repo.get();
  EXPECT_EQ(first->root, dir.path());
  EXPECT_EQ(config_email(*first), "first@example.com");

  // Asked again: the same handle, its configuration read afresh.
  git(dir.path(), {"config", "user.email", "second@example.com"});
  const OpenedRepository* again = open_repository_reused(dir / "a" / "b");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->repo.get(), handle);
  EXPECT_EQ(config_email(*again), "second@example.com");

  // A repository made nearer, between the directory and the old root.
  git(dir / "a", {"init", "-q"});
  const OpenedRepository* nearer = open_repository_reused(dir / "a" / "b");
  ASSERT_NE(nearer, nullptr);
  EXPECT_EQ(nearer->root, dir / "a");
  stdfs::remove_all(dir / "a" / ".git");

  // The repository replaced at the same place: its new git directory, whose
  // HEAD has no commit yet.
  EXPECT_FALSE(git_repository_head_unborn(open_repository_reused(dir / "a" / "b")->repo.get()));
  stdfs::remove_all(dir / ".git");
  git(dir.path(), {"init", "-q"});
  // The root path is unchanged, so the path alone cannot tell the two apart. The old repository
  // had a commit and the new one has none, hence 1 below.
  const OpenedRepository* replaced = open_repository_reused(dir / "a" / "b");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(git_repository_head_unborn(replaced->repo.get()), 1);

  // And none once it is gone.
  stdfs::remove_all(dir / ".git");
  EXPECT_EQ(open_repository_reused(dir / "a" / "b"), nullptr);
}

}  // namespace
}  // namespace zelk::scope
