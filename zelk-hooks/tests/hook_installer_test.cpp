// Appending zelk's blocks to git hook files: once per marker, a shebang only
// where none is, mode 0755, foreign hooks kept, and core.hooksPath honoured.

#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
