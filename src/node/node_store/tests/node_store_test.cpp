// The data directory: repo ids, listing, creation, HEAD repair and ref snapshots.

#include <gtest/gtest.h>

#include "node/node_store/node_store.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_store {
namespace {

namespace stdfs = std::filesystem;

// Checks valid_repo_id and repo_path on the same inputs, so the two cannot drift apart. Lengths
// 128 and 129 pin the upper limit, and "a%2e" fails on the '%' itself, as nothing is decoded.
TEST(NodeStoreIds, TheRepoIdRule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"my-repo_1", true},        {std::string(128, 'a'), true}, {"", false},
               {std::string(129, 'a'), false}, {"a.b", false},          {"a/b", false},
               {"ünï", false},             {"a b", false},               {"..", false},
               {"a%2e", false}};
  // The root need not exist, because repo_path only joins names.
  NodeStore store("/data");
  for (const auto& c : cases) {
    EXPECT_EQ(valid_repo_id(c.id), c.ok) << c.id;
    EXPECT_EQ(store.repo_path(c.id).has_value(), c.ok) << c.id;
  }
  EXPECT_EQ(*store.repo_path("x"), stdfs::path("/data/x.git"));
}

// The first case shows data_dir winning over home and staying relative; the last shows the
// fallback to the working directory.
TEST(NodeStoreIds, DataDirectoryRule) {
  EXPECT_EQ(resolve_data_dir(std::string("rel/dir"), std::string("/home/u")), stdfs::path("rel/dir"));
  EXPECT_EQ(resolve_data_dir(std::nullopt, std::string("/home/u")), stdfs::path("/home/u/.zelk/node/repos"));
  EXPECT_EQ(resolve_data_dir(std::nullopt, std::nullopt), stdfs::path("./.zelk/node/repos"));
}

TEST(NodeStoreList, ListsDirectoriesNamedDotGitOnly) {
  zelk_test::TempDir dir;
  stdfs::create_directories(dir / "b.git");
  stdfs::create_directories(dir / "a.git");
  stdfs::create_directories(dir / "plain");
  // Has the right suffix but is a plain file, so it must not be listed.
  zelk_test::write_text(dir / "file.git", "x");
  zelk_test::TempDir elsewhere;
  // The link's target is a directory outside the root; it is still listed, because the directory
  // check follows links.
  stdfs::create_symlink(elsewhere.path(), dir / "linked.git");
  NodeStore store(dir.path());
  // "b.git" was created before "a.git", so this order comes from the sort and not from creation.
  EXPECT_EQ(store.list(), (std::vector<std::string>{"a", "b", "linked"}));
  EXPECT_TRUE(NodeStore(dir / "missing").list().empty());
}

// The result is judged by the git program rather than by libgit2, which shows that git itself
// accepts the repository and the section appended to its config.
TEST(NodeStoreRepos, OpenOrInitMakesAPushableBareRepository) {
  zelk_test::TempDir dir;
  NodeStore store(dir.path());
  auto path = store.open_or_init("demo");
  ASSERT_TRUE(path) << path.error().message;
  auto bare = zelk_test::run("git", {"-C", path->string(), "rev-parse", "--is-bare-repository"});
  EXPECT_EQ(zelk_test::chomp(bare.out), "true");
  auto pack = zelk_test::run("git", {"-C", path->string(), "config", "--bool", "http.receivepack"});
  EXPECT_EQ(zelk_test::chomp(pack.out), "true");
  auto fsck = zelk_test::run("git", {"-C", path->string(), "fsck", "--strict"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.err;
  // Something already there is left as it is.
  zelk_test::write_text(dir / "file.git", "x");
  // Success here means only that something stands at the path; the plain file is neither opened as
  // a repository nor replaced.
  EXPECT_TRUE(store.open_or_init("file"));
  EXPECT_EQ(zelk_test::read_text(dir / "file.git"), "x");
  auto bad = store.open_or_init("a.b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid repo id 'a.b'");
}

// A bare repository whose branches are the given names, all at one commit.
std::string bare_with_branches(const stdfs::path& bare, const std::vector<std::string>& branches,
                               const std::string& head) {
  // The commit is made in a temporary work tree and then pushed under each branch name, so the
  // bare repository has its own copy when the function returns.
  zelk_test::TempDir work;
  std::string commit = zelk_test::init_repo_with_commit(work.path());
  zelk_test::run("git", {"init", "-q", "--bare", bare.string()});
  for (const auto& b : branches) zelk_test::git(work.path(), {"push", "-q", bare.string(), "HEAD:refs/heads/" + b});
  // The head need not be among the branches; naming one that is missing is how a test gets an
  // unborn HEAD.
  zelk_test::run("git", {"-C", bare.string(), "symbolic-ref", "HEAD", "refs/heads/" + head});
  return commit;
}

// The cases cover the order of choice: main before master, master before "dev" although "dev"
// sorts first, and any branch when neither exists. In the last case HEAD already resolves to "dev"
// and must stay there although main exists.
TEST(NodeStoreRepos, FixupHeadPointsAnUnbornHeadAtAnExistingBranch) {
  struct Case {
    std::vector<std::string> branches;
    std::string head;
    std::string expected;
  } cases[] = {{{"main"}, "master", "refs/heads/main"},
               {{"dev"}, "master", "refs/heads/dev"},
               {{"main", "master"}, "nope", "refs/heads/main"},
               {{"master", "dev"}, "nope", "refs/heads/master"},
               {{"main", "dev"}, "dev", "refs/heads/dev"}};
  for (const auto& c : cases) {
    zelk_test::TempDir dir;
    bare_with_branches(dir / "r.git", c.branches, c.head);
    NodeStore store(dir.path());
    ASSERT_TRUE(store.fixup_head("r"));
    auto head = zelk_test::run("git", {"-C", (dir / "r.git").string(), "symbolic-ref", "HEAD"});
    EXPECT_EQ(zelk_test::chomp(head.out), c.expected) << c.head;
  }
}

TEST(NodeStoreRepos, SnapshotsHoldDirectRefsOnly) {
  zelk_test::TempDir dir;
  std::string commit = bare_with_branches(dir / "r.git", {"main"}, "main");
  // A lightweight tag is a direct ref to the commit, so its snapshot entry has the same id as the
  // branch. An annotated tag would show the id of the tag object instead.
  zelk_test::run("git", {"-C", (dir / "r.git").string(), "tag", "v1", commit});
  // Exists under "refs/" and resolves, yet it must be absent from the snapshot because it is
  // symbolic.
  zelk_test::run("git", {"-C", (dir / "r.git").string(), "symbolic-ref", "refs/remotes/origin/HEAD", "refs/heads/main"});
  NodeStore store(dir.path());
  auto snap = store.snapshot_refs("r");
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(*snap, (RefSnapshot{{"refs/heads/main", commit}, {"refs/tags/v1", commit}}));
}

// Covers one ref of each kind: moved, deleted, added and unchanged. The unchanged one must not
// appear, and the deleted "refs/heads/gone" must come first although the second pass finds it
// last.
TEST(NodeStoreRepos, DiffOfSnapshots) {
  std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  RefSnapshot before{{"refs/heads/main", a}, {"refs/heads/gone", c}, {"refs/heads/same", c}};
  RefSnapshot after{{"refs/heads/main", b}, {"refs/tags/v1", c}, {"refs/heads/same", c}};
  auto changes = diff_ref_snapshots(before, after);
  std::vector<RefChange> expected{{"refs/heads/gone", c, std::string(kZeroId)},
                                  {"refs/heads/main", a, b},
                                  {"refs/tags/v1", std::string(kZeroId), c}};
  EXPECT_EQ(changes, expected);
}

TEST(NodeStoreKey, KeyIsMadeOnceAndKeptOnDisk) {
  zelk_test::TempDir dir;
  NodeStore store(dir.path());
  // This store holds no key, so both calls go through the file, and equal key ids show that the
  // second call read what the first one wrote.
  auto first = store.node_signing_key();
  ASSERT_TRUE(first);
  auto second = store.node_signing_key();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->key_id(), second->key_id());
  EXPECT_EQ(stdfs::file_size(dir / ".node-key"), 32u);
  // Masking with perms::all leaves only the nine permission bits for the comparison, which must be
  // exactly owner read and write (0600).
  EXPECT_EQ(stdfs::status(dir / ".node-key").permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  // Five bytes instead of 32: a damaged key file must give an error, not a freshly made key.
  zelk_test::write_text(dir / "bad" / ".node-key", "short");
  auto bad = NodeStore(dir / "bad").node_signing_key();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("node identity key: keyfile has wrong length"), std::string::npos);
}

}  // namespace
}  // namespace zelk::node_store
