/*
 * Lays out one temporary repository and several folders whose `.git` entries point into it in
 * different ways, then checks what the path lookups answer for each. One table covers the checkout
 * root, the main root and the checkout name, followed by the shared and private state paths. Two
 * further tables check how paths are made relative and how they are normalized as plain text.
 */
#include <gtest/gtest.h>

#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::worktree_paths;

TEST(WorktreePaths, FindsTheMainCheckoutFromEveryKindOfGitEntry) {
  zelk_test::TempDir t;
  const stdfs::path r = t / "r";
  stdfs::create_directories(r / ".git/worktrees/feat");
  stdfs::create_directories(r / ".git/modules/sub");
  stdfs::create_directories(r / "src/deep");
  // Read from `r/.git/worktrees/feat`, `../..` leads to `r/.git`, whose parent `r` is the expected
  // main root. The newline has to be trimmed first.
  zelk_test::write_text(r / ".git/worktrees/feat/commondir", "../..\n");
  // A linked worktree with an absolute gitdir; one with a relative gitdir.
  zelk_test::write_text(t / "w/feat/.git", "gitdir: " + (r / ".git/worktrees/feat").string() + "\n");
  // A relative gitdir counts from the folder holding the `.git` file, so `../../r` from `w2/feat`
  // reaches `r`.
  zelk_test::write_text(t / "w2/feat/.git", "gitdir: ../../r/.git/worktrees/feat");
  // A submodule: its git directory has no commondir.
  zelk_test::write_text(r / "sub/.git", "gitdir: ../.git/modules/sub");
  // Without the `gitdir:` prefix the folder counts as its own main root.
  zelk_test::write_text(t / "odd/.git", "not a pointer");
  stdfs::create_directories(t / "none");

  // The `none` row holds while no folder above the temporary directory has a `.git` entry, since
  // the lookups climb to the root.
  struct Case {
    stdfs::path cwd;
    std::optional<stdfs::path> repo, checkout;
    std::optional<std::string> worktree;
  };
  const Case cases[] = {
      {r, r, r, std::nullopt},
      {r / "src/deep", r, r, std::nullopt},
      {t / "w/feat", r, t / "w/feat", "feat"},
      {t / "w2/feat", r, t / "w2/feat", "feat"},
      {r / "sub", r, r / "sub", "sub"},
      {t / "odd", t / "odd", t / "odd", std::nullopt},
      {t / "none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repo_root_from(c.cwd), c.repo) << c.cwd;
    EXPECT_EQ(checkout_root_from(c.cwd), c.checkout) << c.cwd;
    EXPECT_EQ(current_worktree(c.cwd), c.worktree) << c.cwd;
  }
  EXPECT_EQ(shared_zelk_path(t / "w/feat", "sentinel/messages"), r / ".zelk/sentinel/messages");
  EXPECT_EQ(private_zelk_path(t / "w/feat", "sessions"), r / ".zelk/worktrees/feat/sessions");
  EXPECT_EQ(private_zelk_path(r, "sessions"), shared_zelk_path(r, "sessions"));
  EXPECT_EQ(shared_zelk_path(t / "none"), t / "none/.zelk");

  const stdfs::path w = t / "w/feat";
  // A checkout root itself comes back unchanged, and `featx` is not taken to lie under `feat`,
  // because whole components are compared.
  const std::pair<std::string, std::string> rel[] = {
      {"src/a.rs", "src/a.rs"},
      {(w / "src/../src/a.rs").string(), "src/a.rs"},
      {(r / "lib/b.rs").string(), "lib/b.rs"},
      {"/elsewhere/c.rs", "/elsewhere/c.rs"},
      {w.string(), w.string()},
      {(t / "w/featx/a").string(), (t / "w/featx/a").string()},
  };
  for (const auto& [in, out] : rel) EXPECT_EQ(repo_relative(w, in), out) << in;
  const std::pair<std::string, std::string> lexical[] = {
      {"/a/../../b/./c/..", "/b"}, {"a/..", ""},           {"../a", "a"},      {"//a//b/", "/a/b"},
      {"/..", "/"},                {"", ""},               {"./.a/...", ".a/..."}, {"a/b/../../c/", "c"},
  };
  for (const auto& [in, out] : lexical) EXPECT_EQ(normalize(in).native(), out) << in;
}

}  // namespace
