#include "cmd_resources/cmd_resources.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "worktree/worktree.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace worktree = zelk_shell_lib::worktree;
using zelk::Json;

TEST(Resources, TheSnapshotCountsThisProgramAndSortsByMemory) {
  BodyHarness h;
  auto snap = h.call(&dispatch::bodies::resource_snapshot, "resource_snapshot", Json{{"root", nullptr}});
  ASSERT_TRUE(snap) << h.error(snap);
  const Json& s = *snap;
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_percent", "used_memory_mb", "total_memory_mb", "app_share_percent",
                                            "zelk_memory_mb", "processes", "disk_free_bytes", "disk_total_bytes", "copies_root"}));
  bool own = false;
  std::uint64_t last = UINT64_MAX;
  for (const Json& row : s["processes"]) {
    if (row["pid"] == static_cast<std::uint32_t>(::getpid())) own = true;
    EXPECT_LE(row["memory_mb"].get<std::uint64_t>(), last);
    last = row["memory_mb"];
  }
  EXPECT_TRUE(own);
  EXPECT_GT(s["total_memory_mb"].get<std::uint64_t>(), 0u);
  EXPECT_GT(s["app_share_percent"].get<double>(), 0.0);
  EXPECT_EQ(s["copies_root"], (h.home / ".zelk" / "worktrees").string());
  EXPECT_GT(s["disk_total_bytes"].get<std::uint64_t>(), 0u);
}

TEST(Resources, CountedNamesAndDiskCandidates) {
  for (const char* n : {"zelk-pty-daemon", "zelk-shell-mcp", "Claude", "GEMINI", "codex", "cursor-agent", "my_zelk_shell_x"})
    EXPECT_TRUE(cmd_resources::counted(n)) << n;
  for (const char* n : {"zelk", "claude-code", "bash", "zelkshell"}) EXPECT_FALSE(cmd_resources::counted(n)) << n;

  zelk_test::TempDir dir;
  zelk::repo::Context context;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // A root that does not exist yet is measured by its nearest existing folder.
  auto [free_bytes, total] = cmd_resources::disk_figures(context, "  " + (dir / "not" / "yet").string() + "  ", std::nullopt);
  EXPECT_EQ(total, unit * st.f_blocks);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(cmd_resources::disk_figures(context, "   ", std::nullopt), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(Worktrees, ProjectIdsMatchPythonsBytesHashAndTheRootFollowsTheConfiguration) {
  for (const std::string& path : std::vector<std::string>{"/home/u/repo", "", "/a/b/c/exactly8", std::string("/caf\xc3\xa9/\x01\xfe", 9)}) {
    std::string bytes = path + "\xff";
    std::string literal = "b'";
    for (unsigned char c : bytes) literal += "\\x" + fmt::format("{:02x}", c);
    literal += "'";
    auto py = zelk_test::run("env", {"PYTHONHASHSEED=0", "python3", "-c", "print('p-%x' % (hash(" + literal + ") & 0xFFFFFFFFFFFFFFFF))"});
    ASSERT_TRUE(py.success()) << py.err;
    EXPECT_EQ(worktree::project_id_for(path), zelk_test::chomp(py.out)) << path;
  }
  zelk_test::TempDir home;
  zelk::repo::Context context;
  EXPECT_FALSE(worktree::derudud_root(context));
  context.home = home.path();
  EXPECT_EQ(worktree::derudud_root(context), home / ".zelk" / "worktrees");
  zelk_test::write_text(home / ".zelk" / "credentials.json", R"({"worktree_base_path": "  /srv/copies  "})");
  EXPECT_EQ(worktree::derudud_root(context), stdfs::path("/srv/copies"));
  zelk_test::write_text(home / ".zelk" / "credentials.json", R"({"worktree_base_path": "relative"})");
  EXPECT_EQ(worktree::derudud_root(context), home / ".zelk" / "worktrees");
}

}  // namespace
}  // namespace zelk_shell::services_test
