// Appending zelk's blocks to git hook files: once per marker, a shebang only
// where none is, mode 0755, foreign hooks kept, and core.hooksPath honoured.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "zelk/proc.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_hooks::HookInstaller;

TEST(HookInstaller, AppendTable) {
  const std::string block = zelk_hooks::intent_gate_block("/opt/z/zelk");
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {
      {"new file", std::nullopt, "#!/bin/sh\n" + block + "\n"},
      {"bash hook kept", "#!/bin/bash\nnpx lint\n", "#!/bin/bash\nnpx lint\n" + block + "\n"},
      {"no shebang: one goes before the block", "npx lint\n", "npx lint\n#!/bin/sh\n" + block + "\n"},
      {"one byte", "#", "##!/bin/sh\n" + block + "\n"},
      {"already armed by hand", "#!/bin/sh\nzelk verify-intent\n", "#!/bin/sh\nzelk verify-intent\n"},
  };
  for (const auto& c : cases) {
    zelk_test::TempDir dir;
    const auto hook = dir / "pre-commit";
    if (c.before) zelk_test::write_file(hook, *c.before);
    ASSERT_TRUE(HookInstaller::append_hook_safely(hook, block, "verify-intent")) << c.name;
    EXPECT_EQ(zelk_test::read_text(hook), c.after) << c.name;
    ASSERT_TRUE(HookInstaller::append_hook_safely(hook, block, "verify-intent")) << c.name;
    EXPECT_EQ(zelk_test::read_text(hook), c.after) << c.name << " (second run)";
    struct stat st{};
    ASSERT_EQ(::stat(hook.c_str(), &st), 0);
    if (c.before && c.after == *c.before) continue;  // untouched, mode too
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
  }
  EXPECT_EQ(block,
            "\n# --- ZELK INTENT GATE ---\nif [ \"${ZELK_SKIP:-0}\" != \"1\" ]; then\n    \"/opt/z/zelk\" verify-intent "
            "--staged\n    if [ $? -ne 0 ]; then\n        exit 1\n    fi\nfi\n# ----------------------------\n");
}

TEST(HookInstaller, AHookThatIsNotUtf8IsLeftAlone) {
  zelk_test::TempDir dir;
  const auto hook = dir / "pre-commit";
  zelk_test::write_file(hook, "#!/bin/sh\n\xff\xfe\n");
  EXPECT_FALSE(HookInstaller::append_hook_safely(hook, "\nblock\n", "verify-intent"));
  EXPECT_EQ(zelk_test::read_text(hook), "#!/bin/sh\n\xff\xfe\n");
}

TEST(HookInstaller, ArmsWhereGitKeepsHooks) {
  zelk_test::GitRepo repo;
  EXPECT_EQ(HookInstaller::hooks_dir(repo.root()), repo.root() / ".git/hooks");
  repo.git({"config", "core.hooksPath", "tools/hooks"});
  ASSERT_TRUE(HookInstaller::arm_intent_gate(repo.root(), "zelk"));
  const std::string text = zelk_test::read_text(repo.root() / "tools/hooks/pre-commit");
  EXPECT_NE(text.find("    \"zelk\" verify-intent --staged\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".git/hooks/pre-commit"));
  zelk_test::TempDir plain;
  EXPECT_EQ(HookInstaller::hooks_dir(plain.path()), plain.path() / ".git/hooks");
}

TEST(HookInstaller, EnableWritesEveryBlockOnceAndChainsWithManagers) {
  zelk_test::GitRepo repo;
  zelk_test::write_file(repo.root() / ".git/hooks/pre-commit", "#!/bin/bash\nnpx lint-staged\n");
  std::filesystem::create_directories(repo.root() / ".husky");
  zelk_test::write_file(repo.root() / ".lefthook.yml", "");
  zelk_test::write_file(repo.root() / ".lefthook", "");
  std::ostringstream out;
  ASSERT_TRUE(HookInstaller::enable(repo.root(), std::string("/opt/z/zelk"), out));
  EXPECT_EQ(out.str(),
            "  \u2139 Detected external hook derudur(s): Husky (npm), Lefthook, Lefthook\n"
            "  \u21b3 Zelk will chain alongside existing hooks (non-destructive).\n"
            "\u2713 Hooks installed safely (Zelk is parasitic to Git)\n"
            "\u2713 Project configured with non-destructive semantic hooks\n"
            "\u2713 Chained with: Husky (npm), Lefthook, Lefthook\n"
            "Ready.\n");
  const auto blocks = zelk_hooks::capture_blocks("/opt/z/zelk");
  const auto hooks = repo.root() / ".git/hooks";
  EXPECT_EQ(zelk_test::read_text(hooks / "pre-commit"),
            "#!/bin/bash\nnpx lint-staged\n" + blocks[0].text + "\n" + blocks[1].text + "\n");
  EXPECT_EQ(zelk_test::read_text(hooks / "commit-msg"), "#!/bin/sh\n" + blocks[2].text + "\n");
  EXPECT_EQ(zelk_test::read_text(hooks / "post-merge"), "#!/bin/sh\n" + blocks[4].text + "\n" + blocks[5].text + "\n");
  const std::string push = zelk_test::read_text(hooks / "pre-push");
  EXPECT_EQ(push, "#!/bin/sh\n" + blocks[6].text + "\n" + blocks[7].text + "\n");
  EXPECT_EQ(push.find("force-with-lease"), std::string::npos);
  EXPECT_NE(blocks[2].text.find("\"/opt/z/zelk\" inject-trailer \"$1\"\n"), std::string::npos);
  for (const char* h : {"pre-commit", "commit-msg", "post-commit", "post-merge", "pre-push"}) {
    struct stat st{};
    ASSERT_EQ(::stat((hooks / h).c_str(), &st), 0) << h;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << h;
    // Every hook must stay a valid shell script.
    EXPECT_EQ(zelk_test::run("sh", {"-n", (hooks / h).string()}).exit_code, 0) << h;
  }
  std::map<std::string, std::string> first;
  for (const auto& e : std::filesystem::directory_iterator(hooks)) first[e.path().string()] = zelk_test::read_text(e.path());
  std::ostringstream again;
  ASSERT_TRUE(HookInstaller::enable(repo.root(), std::nullopt, again));
  EXPECT_NE(again.str().find("Could not verify the zelk binary path"), std::string::npos);
  for (const auto& [path, text] : first) EXPECT_EQ(zelk_test::read_text(path), text) << path;
}

TEST(HookInstaller, EnableOutsideARepositoryWritesNothing) {
  zelk_test::TempDir dir;
  std::ostringstream out;
  auto r = HookInstaller::enable(dir.path(), std::string("zelk"), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not a git repository. Please run `git init` first.");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HookInstaller, EnableHonoursHooksPathAndAnExistingIntentBlock) {
  zelk_test::GitRepo repo;
  repo.git({"config", "core.hooksPath", "tools/hooks"});
  // block 8 holds block 7's marker, so a hook with it gets no block 7
  zelk_test::write_file(repo.root() / "tools/hooks/pre-push", "#!/bin/sh\ngit push origin refs/notes/zelk-intent\n");
  std::ostringstream out;
  ASSERT_TRUE(HookInstaller::enable(repo.root(), std::string("zelk"), out));
  EXPECT_NE(out.str().find("core.hooksPath=tools/hooks"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "tools/hooks/pre-push"), "#!/bin/sh\ngit push origin refs/notes/zelk-intent\n");
  EXPECT_TRUE(std::filesystem::exists(repo.root() / "tools/hooks/pre-commit"));
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".git/hooks/pre-commit"));
}

}  // namespace
