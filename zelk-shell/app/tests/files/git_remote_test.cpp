/*
 * Runs clone, init, template, fetch, pull, push, sync and merge against a bare repository on the
 * local disk, so no network is needed. The fixture publishes one commit on main, and the tests
 * then create further repositories beside it or let two working copies exchange commits through
 * it. Results are read back with plain git commands and from the files on disk. Refusals are
 * checked by their error text and by what must not have appeared on disk.
 */
#include "cmd_files/git_remote.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_files {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// A bare remote with one commit on main, and an empty place for new folders.
class Remote : public ::testing::Test {
 protected:
  Remote() {
    repo.write("a.txt", "base\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    zelk_test::git(repo.outside(), {"init", "-q", "--bare", "remote.git"});
    repo.git({"remote", "add", "origin", remote().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    // The identity goes into the global configuration because the tests also commit in clones and
    // new folders, which do not read this repository's local settings. Each entry is cut at its
    // first '=', so "user.name=Page" gives the key user.name and the value Page.
    for (auto* kv : {"user.name=Page", "user.email=page@example.com"}) {
      std::string s(kv);
      repo.git({"config", "--global", s.substr(0, s.find('=')), s.substr(s.find('=') + 1)});
    }
  }
  stdfs::path remote() const { return repo.outside() / "remote.git"; }
  // The fixture only names this folder and does not create it, so the calls under test must cope
  // with a missing parent.
  stdfs::path place() const { return repo.outside() / "place"; }
  zelk_test::GitRepo repo;
};

TEST(RepoName, FromUrls) {
  // The name is the last part after a slash or colon, without outer spaces, trailing slashes or a
  // .git suffix: "git@h:o/tool.git/" loses the slash, then .git, and leaves tool. When nothing
  // remains, the name is "repo".
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/o/zelk.git", "zelk"}, {"git@h:o/tool.git/", "tool"}, {"  /x/y//  ", "y"},
      {".git", "repo"},                  {"", "repo"},                    {"host:proj", "proj"}};
  for (auto [url, name] : cases) EXPECT_EQ(repo_name_from_url(url), name) << url;
}

TEST_F(Remote, CloneTakesTheUrlAsDataAndKeepsTheFolderInItsParent) {
  // The spaces around the URL must be trimmed. With no folder name given, it is derived from
  // remote.git, which makes the clone land in place/remote.
  auto r = git_clone("  " + remote().string() + " ", place().string(), std::nullopt, repo.outside());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), Json({{"root", (place() / "remote").string()}, {"name", "remote"}}).dump());
  EXPECT_EQ(zelk_test::read_text(place() / "remote" / "a.txt"), "base\n");
  // Repeating the clone meets the folder just filled and must be refused.
  EXPECT_EQ(git_clone(remote().string(), place().string(), std::nullopt, repo.outside()).error().message,
            (place() / "remote").string() + " already exists and is not empty.");
  // An option-shaped URL reaches git as a repository name and runs nothing.
  const std::string marker = (repo.outside() / "pwned").string();
  auto bad = git_clone("--upload-pack=touch " + marker, place().string(), "evil", repo.outside());
  ASSERT_FALSE(bad);
  EXPECT_FALSE(stdfs::exists(marker));
  for (const char* name : {"../escape", "a/b", ".."}) {
    auto out = git_clone(remote().string(), place().string(), std::string(name), repo.outside());
    ASSERT_FALSE(out) << name;
    EXPECT_TRUE(out.error().message.starts_with("the folder name must be a single path component")) << name;
  }
  // This is where "../escape" would have landed, one level above place.
  EXPECT_FALSE(stdfs::exists(repo.outside() / "escape"));
  EXPECT_EQ(git_clone("  ", place().string(), std::nullopt, repo.outside()).error().message, "Repository URL is required.");
}

TEST_F(Remote, InitAndTemplatesMakeACommittedRepositoryOnMain) {
  // The padded name is trimmed before use, so the folder and the README heading both say proj.
  auto r = git_init(place().string(), " proj ", repo.outside());
  ASSERT_TRUE(r) << r.error().message;
  const stdfs::path p = place() / "proj";
  EXPECT_EQ(zelk_test::read_text(p / "README.md"), "# proj\n");
  EXPECT_EQ(zelk_test::git(p, {"log", "--format=%s"}).out, "Initial commit\n");
  EXPECT_EQ(zelk_test::git(p, {"rev-parse", "--abbrev-ref", "HEAD"}).out, "main\n");
  EXPECT_EQ(zelk_test::run("git", {"fsck", "--strict"}, p).exit_code, 0);

  // Quotes and a backslash need escaping in JSON and in TypeScript source, so pasting the name in
  // unescaped would break both files.
  const std::string odd = "a \"quoted\" \\ name";
  auto t = scaffold_template(place().string(), odd, "node-ts", repo.outside());
  ASSERT_TRUE(t) << t.error().message;
  const stdfs::path q = place() / odd;
  Json package = Json::parse(zelk_test::read_text(q / "package.json"));
  EXPECT_EQ(package["name"], odd);
  EXPECT_EQ(package["devDependencies"]["typescript"], "^5.4.0");
  // The exact byte count means that an edit to the tsconfig template must be matched here.
  EXPECT_EQ(zelk_test::read_text(q / "tsconfig.json").size(), 254u);
  EXPECT_NE(zelk_test::read_text(q / "src/index.ts").find(Json("Hello from " + odd).dump()), std::string::npos);
  // An empty status together with the full file list shows that everything scaffolded was also
  // committed.
  EXPECT_EQ(zelk_test::git(q, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(zelk_test::git(q, {"ls-files"}).out, ".gitignore\nREADME.md\npackage.json\nsrc/index.ts\ntsconfig.json\n");
  EXPECT_EQ(scaffold_template(place().string(), "x", "Minimal", repo.outside()).error().message,
            "unknown template: Minimal");
  // An unknown template must be refused before the project folder is made.
  EXPECT_FALSE(stdfs::exists(place() / "x"));
  EXPECT_EQ(git_init(place().string(), "  ", repo.outside()).error().message, "Project name is required.");
}

TEST_F(Remote, FetchPullPushAndSyncExchangeWithTheRemote) {
  // The second clone plays another contributor, whose push gives the first repository something to
  // fetch.
  auto clone = git_clone(remote().string(), place().string(), std::string("other"), repo.outside());
  ASSERT_TRUE(clone);
  const stdfs::path other = place() / "other";
  zelk_test::write_text(other / "b.txt", "from other\n");
  zelk_test::git(other, {"add", "b.txt"});
  zelk_test::git(other, {"commit", "-qm", "other"});
  ASSERT_TRUE(git_push(other, false));
  EXPECT_EQ(git_remote_origin(repo.root()), remote().string());
  // Outside a repository the origin is an empty string, not an error.
  EXPECT_EQ(git_remote_origin(repo.outside()), "");
  ASSERT_TRUE(git_fetch(repo.root()));
  // Fetching moves only origin/main; b.txt is checked after the pull. chomp is needed because this
  // helper keeps git's final newline while repo.git drops it.
  EXPECT_EQ(repo.git({"rev-parse", "origin/main"}), zelk_test::chomp(zelk_test::git(other, {"rev-parse", "HEAD"}).out));
  ASSERT_TRUE(git_pull(repo.root()));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "b.txt"), "from other\n");
  repo.git({"checkout", "-q", "-b", "topic"});
  // topic is new and has no upstream; passing true must push it and record origin/topic, which the
  // later sync relies on.
  ASSERT_TRUE(git_push(repo.root(), true));
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "topic@{u}"}), "origin/topic");
  repo.write("c.txt", "c\n");
  repo.git({"add", "c.txt"});
  repo.git({"commit", "-qm", "c"});
  ASSERT_TRUE(git_sync(repo.root()));
  EXPECT_EQ(zelk_test::git(remote(), {"rev-parse", "topic"}).out, repo.git({"rev-parse", "HEAD"}) + "\n");
  // A diverged branch is not merged by a pull.
  zelk_test::git(other, {"fetch", "-q"});
  zelk_test::git(other, {"checkout", "-q", "-b", "topic", "origin/topic"});
  zelk_test::write_text(other / "d.txt", "d\n");
  zelk_test::git(other, {"add", "d.txt"});
  zelk_test::git(other, {"commit", "-qm", "d"});
  zelk_test::git(other, {"push", "-q"});
  // Both sides now have a commit of their own on top of "c": "d" on the remote and "e" here. No
  // fast-forward is possible, so the sync must fail.
  repo.write("e.txt", "e\n");
  repo.git({"add", "e.txt"});
  repo.git({"commit", "-qm", "e"});
  auto refused = git_sync(repo.root());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST_F(Remote, MergeStopsOnConflictsAndRefusesOptionShapedBranches) {
  // side and main both rewrite the only line of a.txt, which guarantees a conflict.
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("a.txt", "side\n");
  repo.git({"commit", "-qam", "side"});
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  repo.git({"commit", "-qam", "main"});
  auto bad = git_merge_branch(repo.root(), "--abort", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "branch may not begin with \"-\": --abort");
  auto conflict = git_merge_branch(repo.root(), "side", std::string("merge side"));
  ASSERT_FALSE(conflict);
  // git prints its CONFLICT lines on standard output, so the error has to include that stream and
  // not just standard error.
  EXPECT_NE(conflict.error().message.find("CONFLICT"), std::string::npos) << conflict.error().message;
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "UU a.txt");
  EXPECT_TRUE(stdfs::exists(repo.root() / ".git" / "MERGE_HEAD"));
  // The failed merge is left in progress, as MERGE_HEAD shows, and must be ended before branches
  // can be switched.
  repo.git({"merge", "--abort"});
  repo.git({"checkout", "-q", "-b", "clean"});
  repo.write("f.txt", "f\n");
  repo.git({"add", "f.txt"});
  repo.git({"commit", "-qm", "f"});
  repo.git({"checkout", "-q", "main"});
  auto merged = git_merge_branch(repo.root(), "clean", std::string("bring clean in"));
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s %p"}).substr(0, 14), "bring clean in");
  // main has not moved since the branch was cut, so git could have fast-forwarded; the count of 1
  // proves that a merge commit was made.
  EXPECT_EQ(repo.git({"rev-list", "--count", "--merges", "HEAD"}), "1");
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_files
