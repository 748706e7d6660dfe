// Running the plan's commands: captured output, signals, the extra
// environment, delays between probes and teardown.
#include <gtest/gtest.h>

#include "env/worktree_scripts/worktree_scripts.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ws = zelk::worktree_scripts;
using zelk_env::drive::StepState;

zelk_env::plan::Plan plan_of(std::vector<zelk_env::plan::Step> steps) {
  zelk_env::plan::Plan p;
  p.digest = "sha256:x";
  p.steps = std::move(steps);
  return p;
}

// The id doubles as the label. Leaving out `check` or `install` means the step has no such
// command; `wait` is the time in seconds allowed for `ready`.
zelk_env::plan::Step step(std::string id, std::optional<std::string> check, std::optional<std::string> install,
                          std::optional<std::string> ready = std::nullopt, std::uint32_t wait = 0) {
  return {id, id, std::move(check), std::move(install), std::move(ready), wait, zelk_env::plan::StepKind::package};
}

TEST(WorktreeScripts, CapturedOutputSignalsAndExtraEnvironment) {
  zelk_test::TempDir dir;
  // The same name is given twice on purpose: the `env` step passes only if the later value wins
  // and the command runs in `dir`.
  const ws::ExtraEnv extra = {{"ZELK_WT_A", "first"}, {"ZELK_WT_A", "second"}};
  std::vector<std::uint64_t> delays;
  auto report = ws::pump(
      zelk_env::drive::Run(
          plan_of({
              step("stdout-only", "echo '  out only  '; exit 3", std::nullopt),
              step("both", "echo out; echo err >&2; exit 4", std::nullopt),
              step("signal", "kill -9 $$", std::nullopt),
              step("env", "test \"$ZELK_WT_A\" = second && test \"$(pwd)\" = " + dir.path().string(), std::nullopt),
              step("install-fails", "false", "echo failing install >&2; exit 9"),
              step("probe", "false", "true", "n=$(cat n 2>/dev/null || echo 0); echo $((n+1)) > n; [ $n -ge 1 ]", 10),
          }),
          false),
      dir.path(), true, extra, {}, [&](std::uint64_t ms) { delays.push_back(ms); });
  // All six steps are reported, although several fail along the way.
  ASSERT_EQ(report.steps.size(), 6u);
  EXPECT_EQ(report.steps[0].detail, "the spec describes this state but not how to reach it");
  // Checks that fail without an install leave no output in the report, so
  // look at an install that fails instead for the captured text.
  EXPECT_EQ(report.steps[3].state, StepState::already_at_spec);
  EXPECT_EQ(report.steps[4].state, StepState::failed);
  EXPECT_EQ(report.steps[4].code, 9);
  EXPECT_EQ(report.steps[4].detail, "failing install");
  EXPECT_EQ(report.steps[5].state, StepState::brought);
  // The callback records the delay instead of sleeping. The first probe reads 0 from `n`, stores 1
  // and fails; after one delay of 2000 ms the second reads 1 and passes.
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{2000}));

  // These four show how the detail is chosen. Standard error wins when it has text, as in `c`.
  // When it is blank, as in `b`, standard output is used. Surrounding spaces are trimmed, as in
  // `a`.
  auto installs = ws::pump(zelk_env::drive::Run(plan_of({
                                                    step("a", std::nullopt, "echo '  only out  '; exit 3"),
                                                    step("b", std::nullopt, "echo out; echo '' >&2; exit 4"),
                                                    step("c", std::nullopt, "echo out; echo err >&2; exit 5"),
                                                    step("d", std::nullopt, "kill -9 $$"),
                                                }),
                                                false),
                           dir.path(), true, {}, {}, [](std::uint64_t) {});
  EXPECT_EQ(installs.steps[0].detail, "only out");
  EXPECT_EQ(installs.steps[0].code, 3);
  EXPECT_EQ(installs.steps[1].detail, "out");
  EXPECT_EQ(installs.steps[2].detail, "err");
  // A command killed by a signal has no exit code of its own, so -1 is reported.
  EXPECT_EQ(installs.steps[3].code, -1);
}

// A start command that leaves its service running in the background returns
// at once, although the service keeps the output open.
TEST(WorktreeScripts, BackgroundServiceDoesNotHoldTheRun) {
  zelk_test::TempDir dir;
  auto report = ws::pump(
      zelk_env::drive::Run(plan_of({step("svc", std::nullopt, "sleep 600 & echo $! > pid; echo started")}), false),
      dir.path(), true, {}, {}, [](std::uint64_t) {});
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].state, StepState::brought);
  // The service would go on sleeping for 600 seconds after the test, so its start command saves
  // the process id for the kill below.
  const std::string pid = zelk_test::chomp(zelk_test::read_text(dir / "pid"));
  ASSERT_FALSE(pid.empty());
  zelk_test::run("kill", {pid});
}

// The declaration is read from `root` while the commands run in `work`. Two directories keep these
// roles apart, so a mix-up would show in where the files appear.
TEST(WorktreeScripts, DeclaredObserveBringAndTeardown) {
  zelk_test::TempDir root;
  zelk_test::TempDir work;
  // A missing settings file is no error: it gives a plan without steps, and the teardown counts 0.
  auto observed = ws::observe(root.path(), work.path(), true, {});
  ASSERT_TRUE(observed);
  EXPECT_TRUE(observed->steps.empty());
  EXPECT_EQ(observed->trust.name(), "unsigned");
  EXPECT_EQ(*ws::teardown(root.path(), work.path(), true, {}), 0u);

  // The services have neither a check nor a readiness command, so each start is simply run.
  zelk_test::write_text(root / ".zelk" / "settings.toml",
                        "[worktree]\nsetup = '   '\narchive = 'echo archived > archived'\n"
                        "[[env.service]]\nname = 'a'\nstart = 'true'\nstop = 'echo $ZELK_WT_B > a-stopped'\n"
                        "[[env.service]]\nname = 'b'\nstart = 'true'\nstop = 'exit 1'\n");
  auto brought = ws::bring_to_spec(root.path(), work.path(), true, true, {}, false);
  ASSERT_TRUE(brought);
  EXPECT_EQ(brought->steps.size(), 2u);  // a blank setup is no step
  EXPECT_TRUE(brought->at_spec);
  // The failing stop of b does not keep a's stop or the archive script from running.
  EXPECT_EQ(*ws::teardown(root.path(), work.path(), true, {{"ZELK_WT_B", "bee"}}), 2u);
  // The extra environment reaches the stop commands as well. The count of 2 above includes b,
  // whose stop failed.
  EXPECT_EQ(zelk_test::chomp(zelk_test::read_text(work / "a-stopped")), "bee");
  EXPECT_TRUE(std::filesystem::exists(work / "archived"));
  // A script of nothing but white space counts as success; a nonzero exit gives false.
  EXPECT_TRUE(ws::run_phase(work.path(), "  \n ", true, {}));
  EXPECT_FALSE(ws::run_phase(work.path(), "exit 2", true, {}));

  // A number is not accepted as a version. `teardown` reads the declaration too, so it gives the
  // same error instead of stopping anything.
  zelk_test::write_text(root / ".zelk" / "settings.toml", "[env.toolchain]\nnode = 20\n");
  EXPECT_EQ(ws::declared(root.path()).error().message,
            "env.toolchain.node: expected a version string or a table with a `version`");
  EXPECT_EQ(ws::teardown(root.path(), work.path(), true, {}).error().message,
            "env.toolchain.node: expected a version string or a table with a `version`");
  // The version is a proper string this time, so the error comes from the `derudur` value, and
  // `observe` reports it as a failure and not as an unsatisfied step.
  zelk_test::write_text(root / ".zelk" / "settings.toml", "[env.toolchain]\nderudur = 'nix'\nnode = '20'\n");
  EXPECT_TRUE(ws::observe(root.path(), work.path(), true, {}).error().message.starts_with("toolchain node: Zelk doesn't know"));
}

}  // namespace
