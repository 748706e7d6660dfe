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
  // A hook that pushes the intent notes already gets no block 8, but still
  // gets block 7: the checkpoint notes are not the intent notes.
  zelk_test::write_file(repo.root() / "tools/hooks/pre-push", "#!/bin/sh\ngit push origin refs/notes/zelk-intent\n");
  std::ostringstream out;
  ASSERT_TRUE(HookInstaller::enable(repo.root(), std::string("zelk"), out));
  EXPECT_NE(out.str().find("core.hooksPath=tools/hooks"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "tools/hooks/pre-push"),
            "#!/bin/sh\ngit push origin refs/notes/zelk-intent\n" + zelk_hooks::capture_blocks("zelk")[6].text + "\n");
  EXPECT_TRUE(std::filesystem::exists(repo.root() / "tools/hooks/pre-commit"));
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".git/hooks/pre-commit"));
}

TEST(HookInstaller, WhetherABlockWouldRunTable) {
  struct Case {
    const char* text;
    bool runs;
  };
  const Case cases[] = {
      {"#!/bin/sh\nnpx lint\n", true},
      {"npx lint\n", true},  // no "#!": git runs it with sh
      {"#!/usr/bin/env bash\nif ! lint; then echo no; fi\n", true},
      {"#!/bin/sh\nexec 1>&2\nexec 2>/dev/null\n", true},       // redirections only
      {"#!/bin/sh\necho 'see: exit codes'\n# exit 0\n", true},  // words, not commands
      {"#!/bin/sh\nnpx lint\nexit 0\n", false},
      {"#!/bin/sh\nlint || exit 1\n", false},
      {"#!/bin/sh\n[ -n \"$CI\" ] && { exit 0; }\n", false},
      {"#!/bin/sh\nif true; then exit; fi\n", false},
      {"#!/bin/sh\nexec git diff-index --check HEAD\n", false},
      {"#!/usr/bin/env python3\nprint(1)\n", false},
      {"#!/usr/bin/node\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!zelk_hooks::why_unreachable(c.text, std::string_view(c.text).size()), c.runs) << c.text;
  // zelk's own blocks, and what follows the block, do not count.
  const std::string gate = zelk_hooks::intent_gate_block("zelk");
  const std::string text = "#!/bin/sh\n" + gate + "\nexit 0\n";
  EXPECT_FALSE(zelk_hooks::why_unreachable(text, text.find("verify-intent")));
  EXPECT_TRUE(zelk_hooks::why_unreachable("#!/bin/sh\nexit 0\n" + gate, 20));
}

TEST(HookInstaller, AHookTheBlockWouldNotRunInIsChainedAndPutBack) {
  const std::string block = zelk_hooks::capture_blocks("zelk")[0].text;
  for (const std::string before : {"#!/usr/bin/env python3\nprint('mine')\n", "#!/bin/sh\nlint\nexit 0\n"}) {
    zelk_test::TempDir dir;
    const auto hook = dir / "pre-commit";
    zelk_test::write_file(hook, before);
    ::chmod(hook.c_str(), 0750);
    std::string why;
    auto placed = HookInstaller::install_block(hook, block, "capture-context", &why);
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, zelk_hooks::Placement::Chained) << before;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(zelk_test::read_text(dir / "pre-commit.zelk-chained"), before);
    const std::string wrapper = zelk_test::read_text(hook);
    EXPECT_TRUE(wrapper.starts_with("#!/bin/sh\n# --- ZELK CHAINED HOOK ---\n")) << wrapper;
    EXPECT_NE(wrapper.find(block), std::string::npos);
    EXPECT_EQ(zelk_test::run("sh", {"-n", hook.string()}).exit_code, 0);
    EXPECT_FALSE(zelk_hooks::why_unreachable(wrapper, wrapper.find("capture-context")));
    // Again: nothing changes.
    EXPECT_EQ(*HookInstaller::install_block(hook, block, "capture-context"), zelk_hooks::Placement::Present);
    EXPECT_EQ(zelk_test::read_text(hook), wrapper);
    // Taken out: the user's hook is back, mode and all.
    ASSERT_TRUE(*HookInstaller::remove_blocks(hook));
    EXPECT_EQ(zelk_test::read_text(hook), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "pre-commit.zelk-chained"));
    struct stat st{};
    ASSERT_EQ(::stat(hook.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  // Something already in the chained hook's place is never overwritten.
  zelk_test::TempDir dir;
  zelk_test::write_file(dir / "pre-commit", "#!/usr/bin/env python3\n");
  zelk_test::write_file(dir / "pre-commit.zelk-chained", "mine\n");
  EXPECT_FALSE(HookInstaller::install_block(dir / "pre-commit", block, "capture-context"));
  EXPECT_EQ(zelk_test::read_text(dir / "pre-commit.zelk-chained"), "mine\n");
}

TEST(HookInstaller, RemovingBlocksRewritesAtomicallyThroughALink) {
  zelk_test::TempDir dir;
  const std::string block = zelk_hooks::capture_blocks("zelk")[0].text;
  zelk_test::write_file(dir / "shared" / "pre-commit", "#!/bin/sh\nlint\n" + block + "\n");
  ::chmod((dir / "shared" / "pre-commit").c_str(), 0700);
  std::filesystem::create_symlink(dir / "shared" / "pre-commit", dir / "pre-commit");
  ASSERT_TRUE(*HookInstaller::remove_blocks(dir / "pre-commit"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "pre-commit"));
  EXPECT_EQ(zelk_test::read_text(dir / "shared" / "pre-commit"), "#!/bin/sh\nlint\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "shared" / "pre-commit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(*HookInstaller::remove_blocks(dir / "pre-commit"));
  EXPECT_FALSE(*HookInstaller::remove_blocks(dir / "missing"));
}

TEST(HookInstaller, AnEarlierPushBlockMakesWayForTheOneThatUnitesFirst) {
  zelk_test::GitRepo repo;
  const auto hooks = repo.root() / ".git/hooks";
  const std::string legacy =
      "\n# --- ZELK SEMANTIC ENGINE ---\nREMOTE=\"$1\"\nif git rev-parse --verify refs/notes/zelk >/dev/null 2>&1; then\n"
      "    git push \"$REMOTE\" refs/notes/zelk:refs/notes/zelk --no-verify 2>/dev/null || true\nfi\n"
      "# ----------------------------\n";
  zelk_test::write_file(hooks / "pre-push", "#!/bin/sh\nmine\n" + legacy + "\n");
  std::ostringstream out;
  ASSERT_TRUE(HookInstaller::enable(repo.root(), std::string("zelk"), out));
  const auto blocks = zelk_hooks::capture_blocks("zelk");
  EXPECT_EQ(zelk_test::read_text(hooks / "pre-push"), "#!/bin/sh\nmine\n" + blocks[6].text + "\n" + blocks[7].text + "\n");
  EXPECT_EQ(zelk_test::read_text(hooks / "post-rewrite"), "#!/bin/sh\n" + blocks[8].text + "\n");
}

}  // namespace
