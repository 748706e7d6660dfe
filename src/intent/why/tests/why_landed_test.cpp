// The other files a commit changed, read from the folders whose trees differ
// only, judged by the library's diff of the whole trees (what the answer
// read before) and by `git diff-tree`: after every kind of commit, they name
// the same files.

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/git.hpp"

namespace zelk::why {
namespace {

namespace stdfs = std::filesystem;

using why_test::GitRepo;

constexpr std::uint64_t T0 = 1'700'000'000;

// Brings either reference list into the form the answer is compared in: the asked path dropped,
// byte order, each path once. The sort has to come before unique, which folds adjacent equals
// only. A file that turns into a link needs this, since libgit2 by default reports it as a
// deletion and an addition of the same path.
std::vector<std::string> sorted_without(std::vector<std::string> paths, const std::string& asked) {
  std::erase(paths, asked);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The paths libgit2's diff of HEAD~1 and HEAD names, with its default options.
std::vector<std::string> library_diff(const GitRepo& repo) {
  // Handles are released in reverse order of declaration, so the repository, declared first,
  // outlives the objects read from it.
  git::Repository r;
  git::Commit commit, parent;
  git::Tree older, newer;
  git::Diff diff;
  git_oid head;
  std::vector<std::string> out;
  if (git_repository_open(git::out_ptr(r), repo.root().c_str()) != 0) return out;
  if (git_reference_name_to_id(&head, r.get(), "HEAD") != 0) return out;
  if (git_commit_lookup(git::out_ptr(commit), r.get(), &head) != 0) return out;
  // Parent 0 is HEAD~1, so the repository needs a second commit before this is called; with the
  // base commit alone the list comes back empty.
  if (git_commit_parent(git::out_ptr(parent), commit.get(), 0) != 0) return out;
  if (git_commit_tree(git::out_ptr(older), parent.get()) != 0) return out;
  if (git_commit_tree(git::out_ptr(newer), commit.get()) != 0) return out;
  if (git_diff_tree_to_tree(git::out_ptr(diff), r.get(), older.get(), newer.get(), nullptr) != 0) return out;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i)
    out.emplace_back(git_diff_get_delta(diff.get(), i)->new_file.path);
  return out;
}

std::vector<std::string> git_diff_tree(const GitRepo& repo) {
  // With -r the files inside changed folders are named instead of the folders, --no-renames keeps
  // both paths of a moved file, and -z leaves names outside ASCII unquoted.
  const std::string out = repo.git({"diff-tree", "-r", "--no-renames", "--name-only", "-z", "HEAD~1", "HEAD"});
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\0', at);
    // A last path without its NUL still counts, and end + 1 then ends the loop.
    if (end == std::string::npos) end = out.size();
    if (end > at) paths.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return paths;
}

TEST(WhyLanded, TheOtherFilesChangedAreTheLibrarysDiffAfterEveryKindOfCommit) {
  GitRepo repo;
  const stdfs::path root = repo.root();
  repo.write("marker.txt", "0\n");
  for (const char* path : {"a/b/c.txt", "a/b/d.txt", "a/e.txt", "f.txt", "g/h.txt", "k", "dir2/x.txt", "dir2/y/z.txt",
                           "script.sh", "same/one.txt", "same/deep/two.txt"}) {
    repo.write(path, std::string(path) + "\n");
  }
  repo.commit("base", T0);
  const std::string submodule_id = repo.git({"rev-parse", "HEAD"});

  // Stages a gitlink at `path` (the working tree has no submodule there).
  auto gitlink = [&](const std::string& path, const std::string& id) {
    // Mode 160000 marks a gitlink; --cacheinfo writes the entry to the index alone, and --add lets
    // it in when the path is new there.
    repo.git({"update-index", "--add", "--cacheinfo", "160000," + id + "," + path});
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    // Needed while a gitlink must stay: `add -A` finds nothing at its path in the working tree and
    // would stage its removal.
    bool staged_by_hand = false;  // committed without staging the whole tree
  };
  // The cases run in order on one repository, each starting from the tree the one before left, so
  // moving one can break those after it.
  const Case cases[] = {
      {"one file deep below folders that stay", [&] { repo.write("a/b/c.txt", "changed\n"); }},
      {"a folder added", [&] {
         repo.write("n/o/p.txt", "p\n");
         repo.write("n/q.txt", "q\n");
       }},
      {"a folder removed", [&] { stdfs::remove_all(root / "dir2"); }},
      {"a file becomes a folder", [&] {
         stdfs::remove(root / "k");
         repo.write("k/inner.txt", "inner\n");
       }},
      {"a folder becomes a file", [&] {
         stdfs::remove_all(root / "g");
         repo.write("g", "g\n");
       }},
      {"only the mode", [&] {
         // The blob id stays the same here, so only a comparison that includes entry modes notices
         // the change.
         stdfs::permissions(root / "script.sh", stdfs::perms::owner_exec, stdfs::perm_options::add);
       }},
      {"a file becomes a link", [&] {
         stdfs::remove(root / "f.txt");
         stdfs::create_symlink("a/e.txt", root / "f.txt");
       }},
      {"files across folders and a name outside ASCII", [&] {
         repo.write("a/e.txt", "e2\n");
         repo.write("a/b/d.txt", "d2\n");
         repo.write("n/o/p.txt", "p2\n");
         repo.write("top.txt", "top\n");
         repo.write("\xc3\xa4/\xc3\xbc.txt", "u\n");
       }},
      {"nothing but the marker", [] {}},
      {"a submodule added", [&] { gitlink("sub", submodule_id); }, true},
      {"a submodule changed beside a file", [&] {
         // HEAD is now the commit that added the gitlink, so HEAD~1 is a different id from the
         // base commit stored in it.
         gitlink("sub", repo.git({"rev-parse", "HEAD~1"}));
         repo.write("a/e.txt", "e3\n");
         repo.git({"add", "a/e.txt"});
       }, true},
      {"a submodule removed", [] {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    c.change();
    // A new number each round puts the marker in every commit, so the answer about it must land on
    // HEAD: case 3 writes 3 and commits at T0 + 180.
    repo.write("marker.txt", std::to_string(n) + "\n");
    if (c.staged_by_hand) {
      repo.git({"add", "marker.txt"});
      repo.git({"commit", "-q", "-m", c.what}, T0 + 60 * static_cast<std::uint64_t>(n));
    } else {
      repo.commit(c.what, T0 + 60 * static_cast<std::uint64_t>(n));
    }
    auto a = answer(repo::Context::at(root), "marker.txt");
    ASSERT_TRUE(a.has_value()) << c.what;
    ASSERT_TRUE(a->landed.has_value()) << c.what;
    EXPECT_EQ(a->landed->sha, repo.git({"rev-parse", "HEAD"})) << c.what;
    // The answer's list is compared as it comes, so it must already be sorted, free of duplicates
    // and without the marker.
    EXPECT_EQ(a->landed->also_changed, sorted_without(library_diff(repo), "marker.txt")) << c.what;
    EXPECT_EQ(a->landed->also_changed, sorted_without(git_diff_tree(repo), "marker.txt")) << c.what;
  }
}

}  // namespace
}  // namespace zelk::why
