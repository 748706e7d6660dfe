// Build verification with fake build tools on PATH: which checks run, their
// statuses and tails, the one budget, and a time-out that leaves no process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "taste/build_verify/build_verify.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::build_verify::verify;

// Runs verify against a throwaway directory tree in which shell scripts play the build tools, and
// checks what it reports and what it leaves behind. A test writes scripts with tool(), creates
// empty marker files with marker(), then hands context() to verify. The scripts record that they
// ran, or with which arguments, in files named after $0, which land beside the script in bin().
// Reading those files tells a tool that was started from one that was not.
class BuildVerifyTest : public ::testing::Test {
 protected:
  // dir is declared last in the class, yet it is ready here: members are constructed before the
  // constructor's body runs.
  BuildVerifyTest() { stdfs::create_directories(bin()); stdfs::create_directories(project()); }
  stdfs::path bin() const { return dir / "bin"; }
  stdfs::path project() const { return dir / "project"; }
  void tool(const std::string& name, const std::string& body) const {
    const auto p = bin() / name;
    zelk_test::write_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
  }
  void marker(const std::string& name) const { zelk_test::write_text(project() / name, ""); }
  zelk::repo::Context context() const {
    auto ctx = zelk::repo::Context::at(project());
    // The scripts' directory comes first, so a fake wins over an installed tool of the same name;
    // the system directories behind it supply touch and sleep to the scripts.
    ctx.env["PATH"] = bin().string() + ":/usr/bin:/bin";
    return ctx;
  }
  zelk_test::TempDir dir;
};

TEST_F(BuildVerifyTest, NoMarkersIsSkipped) {
  tool("cargo", "touch \"$0.ran\"\n");
  const auto s = verify(context(), 10);
  EXPECT_EQ(s.status, "skipped");
  EXPECT_TRUE(s.checks.empty());
  EXPECT_EQ(s.total_ms, 0u);
  EXPECT_FALSE(stdfs::exists(bin() / "cargo.ran"));
}

TEST_F(BuildVerifyTest, ChecksInTableOrderWithTheirArguments) {
  for (const char* t : {"cargo", "npx", "go", "mypy"}) tool(t, "echo \"$@\" > \"$0.args\"\n");
  // The go and mypy scripts from the loop are replaced by failing ones; cargo and npx keep theirs
  // and exit with 0.
  tool("go", "echo \"$@\" > \"$0.args\"\necho out-only\nexit 1\n");
  tool("mypy", "echo \"$@\" > \"$0.args\"\ni=0; while [ $i -lt 30 ]; do echo \"line $i\" >&2; i=$((i+1)); done\nexit 3\n");
  // Five markers give four checks, because package.json and tsconfig.json together stand for the
  // one TypeScript check.
  for (const char* m : {"Cargo.toml", "package.json", "tsconfig.json", "go.mod", "mypy.ini"}) marker(m);
  const auto s = verify(context(), 30);
  ASSERT_EQ(s.checks.size(), 4u);
  EXPECT_EQ(s.checks[0].name, "cargo-check");
  EXPECT_EQ(s.checks[0].status, "green");
  // A green check has no tail at all, which is distinct from the empty tail of a failed check that
  // wrote nothing to standard error.
  EXPECT_FALSE(s.checks[0].stderr_tail);
  EXPECT_EQ(s.checks[1].name, "tsc-noemit");
  EXPECT_EQ(s.checks[2].status, "red");
  EXPECT_EQ(s.checks[2].stderr_tail, "");  // failed with standard output only
  EXPECT_EQ(s.checks[3].status, "red");
  ASSERT_TRUE(s.checks[3].stderr_tail);
  EXPECT_TRUE(s.checks[3].stderr_tail->starts_with("line 10\n")) << *s.checks[3].stderr_tail;
  EXPECT_TRUE(s.checks[3].stderr_tail->ends_with("\nline 29")) << *s.checks[3].stderr_tail;
  EXPECT_EQ(s.status, "red");
  // TypeScript is checked with the project's own tsc only: never a package fetched for it.
  EXPECT_EQ(zelk_test::read_text(bin() / "npx.args"), "--no tsc --noEmit\n");
  EXPECT_EQ(zelk_test::read_text(bin() / "cargo.args"), "check --quiet\n");
  EXPECT_EQ(zelk_test::read_text(bin() / "go.args"), "build ./...\n");
  EXPECT_EQ(zelk_test::read_text(bin() / "mypy.args"), ". --no-error-summary\n");
}

// No fake mypy is written, so its check cannot be started. Such a check is still listed, with the
// status "timeout" rather than "red" and the spawn error as its tail.
TEST_F(BuildVerifyTest, MarkerPairsAndMissingTool) {
  marker("package.json");
  marker("pyproject.toml");
  // npx absent from PATH would not even be asked: package.json alone adds no TypeScript check.
  const auto s = verify(context(), 5);
  ASSERT_EQ(s.checks.size(), 1u);
  EXPECT_EQ(s.checks[0].name, "mypy");
  EXPECT_EQ(s.checks[0].status, "timeout");
  ASSERT_TRUE(s.checks[0].stderr_tail);
  EXPECT_TRUE(s.checks[0].stderr_tail->starts_with("spawn mypy: ")) << *s.checks[0].stderr_tail;
  EXPECT_EQ(s.status, "timeout");
}

// Reads the process state from /proc. A process that is gone has no stat file there, and a zombie
// (state Z) counts as dead, since it no longer runs and only waits to be reaped.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which stands in parentheses and may contain a parenthesis
  // itself, so the last one is taken. In "42 (sleep) S 1" it is at index 9 and the state at index
  // 11.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(BuildVerifyTest, BudgetTimeOutKillsTheWholeGroup) {
  // cargo starts a "compiler" in the background that would outlive a kill of cargo alone.
  tool("cargo", "sleep 300 &\necho $! > \"$0.child\"\nwait\n");
  tool("go", "touch \"$0.ran\"\n");
  marker("Cargo.toml");
  marker("go.mod");
  const auto started = std::chrono::steady_clock::now();
  const auto s = verify(context(), 1);
  // Far below the 300 seconds of the sleep, so waiting for the background process would fail here,
  // while a slow machine still has ample slack.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_EQ(s.checks.size(), 2u);
  EXPECT_EQ(s.checks[0].status, "timeout");
  ASSERT_TRUE(s.checks[0].stderr_tail);
  EXPECT_TRUE(s.checks[0].stderr_tail->starts_with("timeout after ")) << *s.checks[0].stderr_tail;
  // The budget is spent: go is not started.
  EXPECT_EQ(s.checks[1].status, "timeout");
  EXPECT_EQ(s.checks[1].duration_ms, 0u);
  EXPECT_FALSE(s.checks[1].stderr_tail);
  EXPECT_FALSE(stdfs::exists(bin() / "go.ran"));
  EXPECT_EQ(s.status, "timeout");

  const pid_t child = std::stoi(zelk_test::read_text(bin() / "cargo.child"));
  // SIGKILL is delivered by the time the group is reaped; allow the kernel to finish tearing it down.
  bool gone = !alive(child);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!gone && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
    gone = !alive(child);
  }
  // After a failure the test ends the process itself, so that no long sleep stays behind.
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the background compiler outlived the time-out";
}

TEST_F(BuildVerifyTest, ZeroBudgetTimesOutEveryCheck) {
  tool("cargo", "touch \"$0.ran\"\n");
  marker("Cargo.toml");
  const auto s = verify(context(), 0);
  // The check is listed although it never started. "skipped" is kept for a directory without
  // markers.
  ASSERT_EQ(s.checks.size(), 1u);
  EXPECT_EQ(s.checks[0].status, "timeout");
  EXPECT_FALSE(stdfs::exists(bin() / "cargo.ran"));
}

TEST(CompactDuration, Units) {
  using namespace std::chrono;
  EXPECT_EQ(zelk::build_verify::compact_duration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(zelk::build_verify::compact_duration(milliseconds(250)), "250ms");
  EXPECT_EQ(zelk::build_verify::compact_duration(nanoseconds(7)), "7ns");
}

}  // namespace
