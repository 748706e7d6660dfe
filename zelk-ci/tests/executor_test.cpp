/*
 * Runs real shell commands and gates through the executor and checks the outcomes, from single
 * steps up to whole repositories. Each test works in a temporary directory that serves as the
 * root, and the helpers build steps in code, so only the last test goes through TOML files. The
 * single-step tests cover output capture, budgets and killing on time-out; the later ones cover
 * how results combine into a verdict, a headline and a list of blockers. Several tests depend on
 * real time and on Linux's /proc and pidfds.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "zelk_ci/ci.hpp"
#include "zelk_test/support.hpp"

namespace zelk_ci {
namespace {

using model::Status;
using model::Trigger;

model::Step run_step(std::string command, bool blocking = true, std::optional<std::uint64_t> budget = {}) {
  model::Step s;
  // Copied before the next line moves the command.
  s.name = command;
  s.kind = {model::StepKind::Type::Run, std::move(command)};
  s.blocking = blocking;
  s.budget_secs = budget;
  return s;
}

model::Step gate_step(std::string id, bool blocking) {
  model::Step s;
  s.name = parse::gates_default_name(id);
  s.kind = {model::StepKind::Type::Gate, std::move(id)};
  s.blocking = blocking;
  return s;
}

// Runs the step alone under the manual trigger, which needs no match in a step's own list.
// EXPECT_EQ does not stop the function, so at() is used: a missing result throws instead of
// reading past the end.
model::StepResult one(const model::Step& step, const std::filesystem::path& root) {
  model::Pipeline p{"p", {Trigger::Manual}, {step}};
  auto run = executor::run(p, Trigger::Manual, {}, root);
  EXPECT_EQ(run.steps.size(), 1u);
  return run.steps.at(0);
}

// Live processes whose working directory is `dir`.
std::vector<pid_t> processes_in(const std::filesystem::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // The link cannot be read once a process has gone, or when it belongs to someone else, and
    // such entries are passed over. The kernel gives a resolved path, so `dir` matches only if it
    // contains no symlinks itself.
    const auto cwd = std::filesystem::read_symlink(e.path() / "cwd", link_ec);
    if (!link_ec && cwd == dir) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

TEST(Executor, CommandOutcomes) {
  zelk_test::TempDir root;
  struct Case {
    const char* command;
    Status status;
    std::string summary;
    std::optional<std::string> detail;
  };
  // A detail is expected only where the command printed something: a "$ command" line, then the
  // output. The pwd case shows both that the command is trimmed and that it runs in the root. In
  // the printf case the carriage return is dropped and the byte 377, invalid in UTF-8, becomes the
  // replacement character U+FFFD.
  const std::vector<Case> cases = {
      {"exit 0", Status::Pass, "`exit 0` passed.", std::nullopt},
      {"echo hi; exit 3", Status::Fail, "`echo hi; exit 3` failed.", "$ echo hi; exit 3\nhi"},
      {"kill -TERM $$", Status::Fail, "`kill -TERM $$` failed.", std::nullopt},
      {"  pwd  ", Status::Pass, "`pwd` passed.", "$ pwd\n" + root.path().string()},
      {"printf 'a\\r\\nb\\377'", Status::Pass, "`printf 'a\\r\\nb\\377'` passed.",
       "$ printf 'a\\r\\nb\\377'\na\nb\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto r = one(run_step(c.command), root.path());
    EXPECT_EQ(r.kind, "run");
    EXPECT_EQ(r.status, c.status) << c.command;
    EXPECT_TRUE(r.blocking);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.detail, c.detail) << c.command;
  }
  // The step asks to block, yet a blank command yields a skip that does not.
  const auto empty = one(run_step("   "), root.path());
  EXPECT_EQ(empty.status, Status::Skip);
  EXPECT_FALSE(empty.blocking);
  EXPECT_EQ(empty.summary, "Nothing to run (empty command).");
  EXPECT_EQ(empty.duration_ms, 0u);
}

// The command prints 30 lines to stdout and 5 to stderr. The expected tail has 20: all five error
// lines first, though they were printed last, then out16 to out30.
TEST(Executor, TailKeepsErrorLinesThenTheLastOutputLines) {
  zelk_test::TempDir root;
  const auto r = one(run_step("for i in $(seq 1 30); do echo out$i; done; for i in 1 2 3 4 5; do echo err$i >&2; done"),
                     root.path());
  std::string want = "$ for i in $(seq 1 30); do echo out$i; done; for i in 1 2 3 4 5; do echo err$i >&2; done";
  for (int i = 1; i <= 5; ++i) want += "\nerr" + std::to_string(i);
  for (int i = 16; i <= 30; ++i) want += "\nout" + std::to_string(i);
  EXPECT_EQ(r.detail, want);
  EXPECT_EQ(executor::tail_detail("x", "", ""), std::nullopt);
}

TEST(Executor, LargeOutputPassesWithinItsBudget) {
  zelk_test::TempDir root;
  const auto start = std::chrono::steady_clock::now();
  // Each stream gets 1 MiB, far more than a pipe holds by default on Linux. If either were left
  // undrained, the command would block on writing until the 5 second budget ran out.
  const auto r = one(run_step("head -c 1048576 /dev/zero | tr '\\0' 'x'; echo; head -c 1048576 /dev/zero >&2", true, 5),
                     root.path());
  EXPECT_EQ(r.status, Status::Pass) << r.summary;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A budget past a year is a year: in milliseconds this one would wrap round to 384.
TEST(Executor, HugeBudgetIsCappedNotWrapped) {
  zelk_test::TempDir root;
  // The sleep is longer than 384 ms, so a wrapped budget would show up as a time-out.
  const auto r = one(run_step("sleep 1", true, 18'446'744'073'709'552ULL), root.path());
  EXPECT_EQ(r.status, Status::Pass) << r.summary;
}

TEST(Executor, TimeOutKillsTheWholeGroup) {
  zelk_test::TempDir root;
  const auto start = std::chrono::steady_clock::now();
  // The shell starts one sleep in the background and one in the foreground, so stopping the shell
  // alone would leave others running.
  const auto r = one(run_step("sleep 30 & sleep 30", true, 1), root.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, Status::Timeout);
  EXPECT_TRUE(r.blocking);
  EXPECT_EQ(r.summary, "`sleep 30 & sleep 30` took too long and was stopped.");
  EXPECT_EQ(r.detail, "Budget: 1s");
  // The lower bound sits a little under the 1 second budget to allow for timer slack; the upper
  // one is far below the 30 seconds a full sleep would take.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  // Every process started in the step's directory must end: wait on each one's
  // exit; a survivor would hold on for its full 30 seconds.
  for (pid_t pid : processes_in(root.path())) {
    // A pidfd becomes readable when its process exits, so the poll below returns 1 for a process
    // that ends and 0 after 5 seconds for one that is still alive.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // already gone
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1) << "process " << pid << " outlived the time-out";
    ::close(fd);
  }
}

TEST(Executor, VerdictsAndHeadlines) {
  zelk_test::TempDir root;
  struct Case {
    const char* name;
    std::vector<model::Step> steps;
    Trigger trigger;
    bool blocked;
    std::string headline;
  };
  // In the last row a blank command, an unknown gate and a taste gate without facts all skip, so
  // nothing counts as having run even though blocking was asked for. The advisory row has a
  // failure but stays unblocked, and the wording changes to "needs a look".
  const std::vector<Case> cases = {
      {"blocking failure, push", {run_step("true"), run_step("false")}, Trigger::PrePush, true,
       "Your safety checks ran — 1 passed, 1 stopped the push."},
      {"blocking failure, commit", {run_step("false")}, Trigger::PreCommit, true,
       "Your safety checks ran — 0 passed, 1 stopped the commit."},
      {"blocking failure, pr", {run_step("false")}, Trigger::Pr, true,
       "Your safety checks ran — 0 passed, 1 needs fixing first."},
      {"two blocking failures, manual", {run_step("false"), run_step("exit 2")}, Trigger::Manual, true,
       "Your safety checks ran — 0 passed, 2 need fixing first."},
      {"advisory failure", {run_step("false", false), run_step("true")}, Trigger::PrePush, false,
       "Your safety checks ran — 1 passed, 1 needs a look."},
      {"all pass", {run_step("true"), run_step("true")}, Trigger::Pr, false,
       "Your safety checks ran — all 2 checks passed."},
      {"one passes", {run_step("true")}, Trigger::Pr, false, "Your safety checks ran — all 1 check passed."},
      {"only skips, unknown blocking gate", {run_step(" "), gate_step("lint", true), gate_step("taste", true)},
       Trigger::Pr, false, "No safety checks ran for this step."},
  };
  for (const auto& c : cases) {
    // The steps carry no triggers of their own and so inherit these three. Manual is not among
    // them, yet the manual case still runs both of its steps.
    model::Pipeline p{"p", {Trigger::PreCommit, Trigger::PrePush, Trigger::Pr}, c.steps};
    const auto run = executor::run(p, c.trigger, {}, root.path());
    EXPECT_EQ(run.blocked, c.blocked) << c.name;
    EXPECT_EQ(run.status, c.blocked ? Status::Fail : Status::Pass) << c.name;
    EXPECT_EQ(run.headline, c.headline) << c.name;
  }
  model::Pipeline p{"p", {Trigger::Pr}, {gate_step("lint", true)}};
  const auto unknown = executor::run(p, Trigger::Pr, {}, root.path()).steps.at(0);
  EXPECT_EQ(unknown.kind, "gate:lint");
  EXPECT_EQ(unknown.summary, "Unknown check `lint` — skipped.");
  EXPECT_EQ(unknown.detail, "This pipeline names a gate Zelk doesn't recognize. Valid gates: no-secrets, no-stubs, "
                            "goal-aligned, intent-match, taste, build.");
}

TEST(Executor, RunOverTheRepositoryAndBlockers) {
  zelk_test::TempDir root;
  const auto dir = root / ".zelk" / "pipelines";
  // Taste must ask to block because its default is advisory; the other two gates block by default.
  zelk_test::write_text(dir / "a.toml", R"(
name = "gates"
on = ["pr"]
[[step]]
gate = "taste"
blocking = true
[[step]]
gate = "no-secrets"
[[step]]
gate = "no-stubs"
)");
  zelk_test::write_text(dir / "b.toml", "name = \"push only\"\non = [\"push\"]\n[[step]]\nrun = \"false\"\n");
  gates::GateContext facts;
  facts.taste = std::vector<gates::TasteFinding>{{"a.rs", "rule", "why"}};
  // One node is both a secret and a stub, so no-secrets and no-stubs each have something to find,
  // next to the taste finding above.
  facts.nodes.push_back({.identifier = "KEY", .contains_secret = true, .is_stub = true});

  auto runs = run(root.path(), Trigger::Pr, facts);
  ASSERT_TRUE(runs) << runs.error().message;
  // Only a.toml is selected, as b.toml lists push alone.
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_TRUE(any_blocked(*runs));
  const auto blockers = unenforced_blockers(*runs);
  // Of the three gates given findings, unenforced_blockers is expected to return just no-stubs.
  ASSERT_EQ(blockers.size(), 1u);
  EXPECT_EQ(blockers[0].kind, "gate:no-stubs");

  // No pipeline here names pre-commit; that is a success with an empty list, not an error.
  auto none = run(root.path(), Trigger::PreCommit, facts);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(any_blocked(*none));
  // The name narrows the run to one pipeline, and the manual trigger lets it run despite its
  // push-only list.
  auto named = run(root.path(), Trigger::Manual, facts, std::string("push only"));
  ASSERT_TRUE(named);
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ(named->at(0).pipeline, "push only");
  EXPECT_EQ(named->at(0).trigger, Trigger::Manual);
  // Pins the key order as well as the values: keys must stay in insertion order, since sorted keys
  // would put "blocked" first. The text is cut at 47 characters, before the parts that vary, such
  // as durations.
  EXPECT_EQ(named->at(0).to_json().dump().substr(0, 47), R"({"pipeline":"push only","trigger":"manual","ste)");

  // A step with neither gate nor run is invalid, and it fails the whole run although a.toml is
  // still good.
  zelk_test::write_text(dir / "c.toml", "[[step]]\n");
  EXPECT_FALSE(run(root.path(), Trigger::Pr, facts));
}

}  // namespace
}  // namespace zelk_ci
