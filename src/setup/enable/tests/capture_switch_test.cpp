// Taking zelk's blocks out of hook files, and finding agents on PATH.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "setup/enable/capture_switch.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::enable::strip_blocks;

// The rows pin the edges of block removal: indented header and footer lines are still recognized,
// a block without a footer runs to the end of the text, and a file made of blocks alone becomes
// empty. What stays is tidied too, as "\r\n" becomes "\n" and trailing blank lines go.
TEST(CaptureSwitch, StripBlocksTable) {
  const auto blocks = zelk_hooks::capture_blocks("/z/zelk");
  const std::pair<std::string, std::string> cases[] = {
      {"#!/bin/sh\nnpx lint\n" + blocks[0].text + "\n" + blocks[1].text + "\n\n", "#!/bin/sh\nnpx lint\n"},
      {"#!/bin/sh\n   # --- ZELK SEMANTIC ENGINE ---\n  zelk x\n   # ----------------------------\nafter\r\n",
       "#!/bin/sh\nafter\n"},
      {blocks[6].text + blocks[7].text, ""},
      {"#!/bin/sh\n" + blocks[5].text, "#!/bin/sh\n"},
      {"keep\n# --- ZELK INTENT GATE ---\nno footer\nstill inside\n", "keep\n"},
      {"#!/bin/sh\nmine\n", "#!/bin/sh\nmine\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_blocks(in), want) << in;
}

// `codex` sits in the first PATH directory, yet "Claude Code" is expected first, because the order
// comes from the agent table.
TEST(CaptureSwitch, DetectAgentsOnPath) {
  zelk_test::TempDir a, b;
  zelk_test::write_file(a / "codex", "");
  zelk_test::write_file(b / "claude", "#!/bin/sh\n");
  ::chmod((b / "claude").c_str(), 0755);
  zelk_test::write_file(b / "aider", "");  // not executable: still counts
  std::filesystem::create_directories(b / "gemini");  // a directory does not
  const std::string path = a.path().string() + ":" + b.path().string();
  EXPECT_EQ(zelk::enable::detect_agents(path), (std::vector<std::string>{"Claude Code", "Codex CLI", "Aider"}));
  EXPECT_TRUE(zelk::enable::detect_agents(std::nullopt).empty());
}

}  // namespace
