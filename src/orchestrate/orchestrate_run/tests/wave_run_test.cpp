// The wave run against fake coding agents and a stand-in `zelk` on PATH. The fakes record their
// arguments and environment, and print, fail or stall as a per-call script tells them; the
// stand-in answers `plan`, `handover`, `pr-review` and `fix` from files of the test.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/orchestrate_run/agents.hpp"
#include "orchestrate/orchestrate_run/duo.hpp"
#include "orchestrate/orchestrate_run/wave_run.hpp"
#include "orchestrate/symphony/daemon.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace rec = zelk::orchestrate_records;
namespace orun = zelk::orchestrate_run;
using rec::AgentType;
using rec::OrchestrationStatus;
using rec::WaveStatus;
using zelk::Json;

// One fake agent. Each call takes the next line of "<name>.script" (default "ok"):
//   ok      prints its work, a conversation id on stderr, and changes README.md
//   fail    prints a little and exits 3
//   stall   records its pid and sleeps far past any time-out
//   big     1 MB on each of stdout and stderr
//   pause   does the work, then stores "paused" in the session file under the store's lock,
//           the way `zelk orchestrate pause` from another process does
const char* kAgent = R"(#!/bin/bash
name=__NAME__
if [ "$1" = "--version" ]; then echo "9.9.9"; exit 0; fi
exec 9>"$FAKE/$name.lock"; flock 9
n=$(( $(cat "$FAKE/$name.count" 2>/dev/null || echo 0) + 1 )); echo $n > "$FAKE/$name.count"
flock -u 9; exec 9>&-
for a in "$@"; do printf '%s\0' "$a"; done > "$FAKE/$name.$n.argv"
if [ -n "${CLAUDECODE+x}" ]; then echo set > "$FAKE/$name.$n.claudecode"; fi
pwd > "$FAKE/$name.$n.cwd"
mode=$(sed -n "${n}p" "$FAKE/$name.script" 2>/dev/null); mode=${mode:-ok}
case $mode in
  ok|pause)
    echo "$name did the work $n"
    echo "session 0a1b2c3d-0000-4000-8000-00000000000$n and 0a1b2c3d-0000-4000-8000-0000000000ff" >&2
    echo "changed by $name $n" >> README.md
    if [ $mode = pause ]; then
      python3 - <<'PY'
import fcntl, json, os
d = '.zelk/orchestrate'
with open(os.path.join(d, '.lock'), 'a') as lk:
    fcntl.flock(lk, fcntl.LOCK_EX)
    sid = open(os.path.join(d, 'ACTIVE_SESSION')).read().strip()
    p = os.path.join(d, sid + '.json')
    s = json.load(open(p))
    s['status'] = 'paused'
    open(p, 'w').write(json.dumps(s, indent=2))
PY
    fi ;;
  fail) echo "partial"; echo "boom" >&2; exit 3 ;;
  stall) echo $$ > "$FAKE/$name.pid"; exec sleep 600 ;;
  cat:*) cat "$FAKE/${mode#cat:}" ;;
  block) echo "$name $n" > "$FAKE/started"; read -r _ < "$FAKE/release"; echo "worked after release" ;;
  big) head -c 1048576 /dev/zero | tr '\0' 'o'; head -c 1048576 /dev/zero | tr '\0' 'e' >&2 ;;
esac
)";

// The stand-in for the `zelk` helpers the run starts by name.
const char* kZelk = R"(#!/bin/bash
printf '%s\n' "$*" >> "$FAKE/zelk.calls"
case "$1" in
  plan)
    if [ -f "$FAKE/plan.json" ]; then mkdir -p .zelk/plans && cp "$FAKE/plan.json" .zelk/plans/ACTIVE_PLAN.json; fi
    exit $(cat "$FAKE/plan.status" 2>/dev/null || echo 0) ;;
  handover) echo "<handover>state of the work</handover>" ;;
  pr-review)
    n=$(( $(cat "$FAKE/review.count" 2>/dev/null || echo 0) + 1 )); echo $n > "$FAKE/review.count"
    line=$(sed -n "${n}p" "$FAKE/reviews" 2>/dev/null)
    if [ -z "$line" ]; then line='{"risk_score": 10, "invariant_violations": [], "total_changes": 1}'; fi
    echo "$line" ;;
  fix) echo "fixed things" ;;
  prove) cat "$FAKE/prove.out" 2>/dev/null; cat "$FAKE/prove.err" >&2 2>/dev/null; exit $(cat "$FAKE/prove.status" 2>/dev/null || echo 0) ;;
  rewind) exit $(cat "$FAKE/rewind.status" 2>/dev/null || echo 1) ;;
  *) exit 2 ;;
esac
)";

const char* kFailingReview = R"({"risk_score": 90, "invariant_violations": ["a public function lost its check"], "total_changes": 3})";

// The fake agent ends each argument with a NUL byte, since prompts hold newlines and a line-based
// record could not be split again. The loop cuts at the NULs, so an empty argument survives as an
// empty string, and text after the last NUL would be dropped.
std::vector<std::string> argv_of(const stdfs::path& file) {
  std::vector<std::string> out;
  std::string all = zelk_test::read_text(file);
  std::size_t start = 0;
  for (std::size_t z; (z = all.find('\0', start)) != std::string::npos; start = z + 1) out.push_back(all.substr(start, z - start));
  return out;
}

// Returns the argument that follows the first "-p", or an empty string when there is none or it
// comes last. The bound `i + 1 < argv.size()` keeps argv[i + 1] in range and holds for an empty
// vector too, where `size() - 1` would wrap round.
std::string prompt_of(const std::vector<std::string>& argv) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-p") return argv[i + 1];
  }
  return {};
}

// Fixture for runs in a throwaway repository. Programs go into bin_, which leads PATH. Scripts,
// counters and recorded arguments go into fake_, which the programs find through the FAKE
// variable. A test writes its scripts, calls into the run with ctx_, then reads back the returned
// session, the store, err_ and the records in fake_.
class WaveRun : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("README.md", "first\n");
    repo_.git({"add", "README.md"});
    // The run needs a commit to stand on: waves store the commit they started from, and a retry
    // goes back to it.
    repo_.git({"commit", "-qm", "start"});
    stdfs::create_directories(bin_);
    stdfs::create_directories(fake_);
    put("claude", replace(kAgent, "claude"));
    put("gemini", replace(kAgent, "gemini"));
    put("zelk", kZelk);
    ctx_.cwd = repo_.root();
    ctx_.root = repo_.root();
    ctx_.home = repo_.home();
    // bin_ comes first, so the fakes win over installed programs of the same name. The system
    // folders must stay, because the fakes themselves need bash, sed, flock and python3.
    ctx_.env["PATH"] = bin_.string() + ":/usr/local/bin:/usr/bin:/bin";
    ctx_.env["HOME"] = repo_.home().string();
    ctx_.env["FAKE"] = fake_.string();
    // Set so that a test can tell the agents apart: the variable must be gone from Claude Code's
    // environment and still present in Gemini's. The fake records it in "<name>.<n>.claudecode".
    ctx_.env["CLAUDECODE"] = "1";
    // A fixed time, so that nothing a test compares depends on when it runs.
    ctx_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
  }
  // Takes the template by value and fills in its one marker; 8 is the length of "__NAME__". A text
  // without the marker makes find() return npos, and std::string::replace then throws
  // std::out_of_range.
  static std::string replace(std::string text, const std::string& name) {
    text.replace(text.find("__NAME__"), 8, name);
    return text;
  }
  void put(const std::string& name, const std::string& text) {
    zelk_test::write_file(bin_ / name, text);
    // Replaces the mode with owner read, write and execute. Without the execute bit a lookup by
    // name on PATH would pass the file over.
    stdfs::permissions(bin_ / name, stdfs::perms::owner_all);
  }
  // Takes a program out of bin_ only; it serves for `zelk` as well as for the agents. The system
  // folders are still on PATH, so the tests that use it rely on those holding no program of that
  // name.
  void remove_agent(const std::string& name) { stdfs::remove(bin_ / name); }
  void fake(const std::string& name, const std::string& text) { zelk_test::write_file(fake_ / name, text); }
  std::string fake_text(const std::string& name) const { return zelk_test::read_text(fake_ / name); }
  // How often an agent was really put to work. The fake answers `--version` before it touches its
  // counter, so availability checks do not add to the number. No counter file reads as no calls.
  int calls(const std::string& name) const {
    const std::string c = fake_text(name + ".count");
    return c.empty() ? 0 : std::stoi(c);
  }
  void plan(const nlohmann::json& waves) { fake("plan.json", nlohmann::json{{"waves", waves}}.dump()); }
  zelk_agents::Registry catalog() const { return zelk_agents::Registry::with_defaults(ctx_); }
  stdfs::path store(const std::string& name) const { return rec::orchestrate_dir(ctx_) / name; }
  // Reads a session back from the store, to compare what was saved with what the run returned. It
  // uses EXPECT, since ASSERT cannot be used in a function that returns a value; on a parse error
  // the test is marked failed and goes on with an empty session.
  rec::OrchestrationSession stored(const std::string& id) const {
    auto s = rec::parse_session(zelk_test::read_text(store(id + ".json")));
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : rec::OrchestrationSession{};
  }

  // Must stay the first member: bin_ and fake_ are initialised from repo_.outside(), and members
  // are built in the order of their declaration.
  zelk_test::GitRepo repo_;
  // Git takes author and committer from these four variables ahead of its configuration, so
  // commits do not depend on the settings of the machine.
  zelk_test::ScopedEnv author_{"GIT_AUTHOR_NAME", "Test"};
  zelk_test::ScopedEnv author_mail_{"GIT_AUTHOR_EMAIL", "test@example.com"};
  zelk_test::ScopedEnv committer_{"GIT_COMMITTER_NAME", "Test"};
  zelk_test::ScopedEnv committer_mail_{"GIT_COMMITTER_EMAIL", "test@example.com"};
  stdfs::path bin_ = repo_.outside() / "bin";
  stdfs::path fake_ = repo_.outside() / "fake";
  zelk::repo::Context ctx_;
  // Collects progress text over the whole test. A test that makes several runs and wants the text
  // of just one hands that run a stream of its own.
  std::ostringstream err_;
};

TEST_F(WaveRun, EveryWavePassesAndTheSessionEndsCompletedWithoutPointer) {
  // Two values have the wrong type on purpose: the 7 among the files and the 3 as `verify`. The
  // checks below want the 7 dropped and wave 3 to fall back to "cargo build", with the plan still
  // accepted.
  plan({{{"action", "Refactor the parser"}, {"files", {"src/parse.cpp", 7}}, {"functions", {"parse"}}, {"verify", "make"}},
        {{"action", "write tests"}},
        {{"action", "add tests"}, {"verify", 3}}});
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "make parsing sound", orun::strategy_from_option("round-robin"), "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->status, OrchestrationStatus::Completed);
  // current_wave is the index of the wave to work on next, so a finished run of three waves stands
  // at 3, one past the last index.
  EXPECT_EQ(s->current_wave, 3u);
  EXPECT_FALSE(stdfs::exists(store("ACTIVE_SESSION")));
  // The session handed back must equal the stored one field by field; a change made after the last
  // save would show here.
  EXPECT_EQ(stored(s->id), *s);
  ASSERT_EQ(s->waves.size(), 3u);
  const AgentType expect[] = {AgentType::ClaudeCode, AgentType::GeminiCli, AgentType::ClaudeCode};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->waves[i].assigned_agent, expect[i]) << i;
    EXPECT_EQ(s->waves[i].status, WaveStatus::Passed) << i;
    EXPECT_EQ(s->waves[i].review_summary, "Risk: 10/100 | Violations: 0 | Changes: 1");
    ASSERT_TRUE(s->waves[i].usage);
    // A full SHA-1 commit id in hex has 40 characters, so a shortened id would fail.
    EXPECT_EQ(s->waves[i].git_ref_before->size(), 40u);
  }
  EXPECT_EQ(s->waves[0].files, (std::vector<std::string>{"src/parse.cpp"}));
  EXPECT_EQ(s->waves[2].verify, "cargo build");
  const std::string err = err_.str();
  // The version comes from the fake's `--version` branch. The byte escapes are the UTF-8 forms of
  // the check mark, the dash and, further down, the arrow that the run prints.
  EXPECT_NE(err.find("  \xE2\x9C\x93 Claude Code 9.9.9 \xE2\x80\x94 available\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Dual-agent mode"), std::string::npos);
  EXPECT_NE(err.find("  Wave 2: write tests \xE2\x86\x92 Gemini CLI\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Orchestration complete \xE2\x80\x94 all 3 waves passed."), std::string::npos);
  // A Gemini wave between two Claude waves makes the second start afresh, with the full prompt.
  EXPECT_EQ(err.find("(resumed)"), std::string::npos) << err;

  const auto first = argv_of(fake_ / "claude.1.argv");
  const std::string prompt = prompt_of(first);
  // `rfind(text, 0) == 0` is a starts-with test: the search may only match at position 0. Other
  // checks in these tests use the same form.
  EXPECT_EQ(prompt.rfind("<zelk_orchestrate>\n  <session>" + s->id + "</session>\n  <wave>1 of 3</wave>\n", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("<zelk_semantic_context>\n<handover>state of the work</handover>\n\n</zelk_semantic_context>"),
            std::string::npos);
  EXPECT_NE(prompt.find("  FILES: src/parse.cpp\n  FUNCTIONS: parse\n  VERIFY: make\n"), std::string::npos);
  EXPECT_EQ(prompt.back(), '>');
  EXPECT_EQ(std::find(first.begin(), first.end(), "--resume"), first.end());
  // The third wave's Claude run starts afresh too: the id carried from wave 1 was dropped.
  const auto third = argv_of(fake_ / "claude.2.argv");
  // "claude.2" is Claude's second call, which is wave 3; the number counts calls of one agent, not
  // waves.
  EXPECT_EQ(std::find(third.begin(), third.end(), "--resume"), third.end());
  // Claude Code never sees CLAUDECODE; the agents run at the repository's top.
  EXPECT_FALSE(stdfs::exists(fake_ / "claude.1.claudecode"));
  // The variable is taken away for Claude Code alone; Gemini inherits the environment with it.
  EXPECT_TRUE(stdfs::exists(fake_ / "gemini.1.claudecode"));
  EXPECT_EQ(zelk_test::chomp(fake_text("claude.1.cwd")), repo_.root().string());
  EXPECT_NE(fake_text("zelk.calls").find("plan make parsing sound\n"), std::string::npos);
  EXPECT_NE(fake_text("zelk.calls").find("pr-review --base main --json\n"), std::string::npos);
}

// Manual assignment forces two Claude waves in a row, the case in which the second call continues
// the first one's conversation with `--resume`. The plan's actions alone would not guarantee that.
TEST_F(WaveRun, ConsecutiveClaudeWavesContinueTheConversation) {
  plan({{{"action", "one"}}, {{"action", "two"}, {"files", {"a.c", "b.c"}}}});
  rec::AssignmentStrategy manual;
  manual.kind = rec::AssignmentStrategy::Kind::Manual;
  manual.manual = {AgentType::ClaudeCode, AgentType::ClaudeCode};
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "obj", manual, "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_NE(err_.str().find("Agent: Claude Code (resumed) \xE2\x94\x81"), std::string::npos) << err_.str();
  const auto second = argv_of(fake_ / "claude.2.argv");
  auto at = std::find(second.begin(), second.end(), "--resume");
  ASSERT_NE(at, second.end());
  // The first id on the first run's standard error.
  EXPECT_EQ(*(at + 1), "0a1b2c3d-0000-4000-8000-000000000001");
  // Compared as a whole text: a resumed wave gets this short prompt with no hand-over context and
  // no session header. Empty lists leave their label with a trailing blank, as after FUNCTIONS,
  // and a wave without `verify` still names the default command.
  EXPECT_EQ(prompt_of(second),
            "Continue with Wave 2 of 2.\n\nACTION: two\nFILES: a.c, b.c\nFUNCTIONS: \nVERIFY: cargo build\n\n"
            "Focus ONLY on this wave. Do not modify unrelated files.");
  ASSERT_TRUE(s->waves[1].usage);
  // Half of the input tokens count as saved on a resumed call, in integer division, so an odd
  // count rounds down. Wave 1 was not resumed and saves 0.
  EXPECT_EQ(s->waves[1].usage->saved_by_resume, s->waves[1].usage->input_tokens / 2);
  EXPECT_EQ(s->waves[0].usage->saved_by_resume, 0u);
}

// Walks one wave through its three attempts: Claude, then Claude again after `zelk fix`, then
// Gemini. "Refactor" makes the smart strategy start with Claude, and the call counts of 2 and 1
// below follow from that order.
TEST_F(WaveRun, TheRetryLadderPausesAndResumeGoesOnWithTheSameWave) {
  plan({{{"action", "Refactor the store"}}, {{"action", "document it"}}});
  fake("reviews", std::string(kFailingReview) + "\n" + kFailingReview + "\n" + kFailingReview + "\n" + kFailingReview + "\n");
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "obj", orun::strategy_from_option("smart"), "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  const std::string err = err_.str();
  EXPECT_NE(err.find("  FAILED validation (risk: 90, 1 violations)\n  [retry 1/3] Running zelk fix...\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("  [retry 2/3] Switching agent to Gemini CLI...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  [fail] Wave 1 failed after 3 attempts. Pausing session.\n"), std::string::npos) << err;
  // The message gives a `git stash apply` command because going back to the wave's commit takes
  // uncommitted changes out of the working tree.
  EXPECT_NE(err.find("What you had uncommitted is not gone: `git stash apply "), std::string::npos) << err;
  EXPECT_EQ(s->status, OrchestrationStatus::Paused);
  // The index stays on the failed wave. Resume starts from it, so moving it on would skip the work
  // that never passed.
  EXPECT_EQ(s->current_wave, 0u);
  EXPECT_EQ(s->waves[0].status, WaveStatus::Failed);
  // Counts retries, not attempts: three attempts make two retries. The count is stored, which is
  // why the resume below has none left.
  EXPECT_EQ(s->waves[0].retry_count, 2u);
  EXPECT_EQ(s->waves[0].assigned_agent, AgentType::GeminiCli);
  EXPECT_EQ(s->waves[1].status, WaveStatus::Pending);
  EXPECT_EQ(calls("claude"), 2);
  EXPECT_EQ(calls("gemini"), 1);
  EXPECT_NE(fake_text("zelk.calls").find("fix --base main\n"), std::string::npos);
  // Each retry starts from the wave's commit: the last attempt's change is set aside, not kept.
  EXPECT_EQ(zelk_test::read_text(repo_.root() / "README.md"), "first\n");
  // Unlike a completed or cancelled session, a paused one keeps its pointer; resume finds the
  // session through it.
  EXPECT_EQ(zelk_test::read_text(store("ACTIVE_SESSION")), s->id);
  EXPECT_EQ(stored(s->id), *s);

  // Only a paused session resumes; the retries left are none, so one more failure pauses again.
  auto again = orun::resume_session(ctx_, cat, "main", err_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->status, OrchestrationStatus::Paused);
  EXPECT_EQ(again->current_wave, 0u);
  EXPECT_EQ(calls("gemini"), 2);

  // With reviews passing, resume carries both waves through and completes.
  fake("reviews", "");
  fake("review.count", "0");
  // A stream of its own, because err_ already holds the wave lines of the earlier runs and the
  // check for "Wave" would find those.
  std::ostringstream quiet;
  auto done = orun::resume_session(ctx_, cat, "main", quiet);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, OrchestrationStatus::Completed);
  EXPECT_EQ(done->current_wave, 2u);
  EXPECT_EQ(quiet.str().find("Wave"), std::string::npos) << quiet.str();
  EXPECT_FALSE(stdfs::exists(store("ACTIVE_SESSION")));
  // Completion removed the pointer, so there is nothing left to resume although the session's own
  // file is still stored.
  auto none = orun::resume_session(ctx_, cat, "main", err_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No active orchestration session");
}

// With one agent there is nobody to switch to, so the ladder ends one step early: attempt, `zelk
// fix`, second attempt, pause. Two failing reviews are therefore enough, and retry_count stops at
// 1.
TEST_F(WaveRun, OneAgentOnlyPausesAtTheSecondFailureWithoutMessage) {
  remove_agent("gemini");
  fake("reviews", std::string(kFailingReview) + "\n" + kFailingReview + "\n");
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "one thing", orun::strategy_from_option("smart"), "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_NE(err_.str().find("Single-agent mode (Claude Code)"), std::string::npos);
  EXPECT_EQ(s->status, OrchestrationStatus::Paused);
  EXPECT_EQ(s->waves[0].retry_count, 1u);
  EXPECT_EQ(s->waves[0].status, WaveStatus::Failed);
  EXPECT_EQ(err_.str().find("[retry 2/3]"), std::string::npos);
  EXPECT_EQ(err_.str().find("[fail]"), std::string::npos);
  // The plan failed to give waves: the objective is the one wave.
  EXPECT_EQ(s->waves.size(), 1u);
  EXPECT_EQ(s->waves[0].action, "one thing");

  // Resume of a session that is not paused is refused and writes nothing.
  auto running = *s;
  running.status = OrchestrationStatus::Running;
  ASSERT_TRUE(rec::save_session(ctx_, running));
  auto refused = orun::resume_session(ctx_, cat, "main", err_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Session is not paused (status: Running)");
}

// A pause stored by another process while an agent works is not written over by the run's
// next save: the run records the wave it was in and stops there.
TEST_F(WaveRun, APauseFromAnotherProcessStopsTheRun) {
  plan({{{"action", "one"}}, {{"action", "two"}}, {{"action", "three"}}});
  // Only the first call pauses. Later calls find no script line and work normally, so the resume
  // at the end can finish waves 2 and 3.
  fake("claude.script", "pause\n");
  rec::AssignmentStrategy manual;
  manual.kind = rec::AssignmentStrategy::Kind::Manual;
  manual.manual = {AgentType::ClaudeCode, AgentType::ClaudeCode, AgentType::ClaudeCode};
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "obj", manual, "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->status, OrchestrationStatus::Paused);
  EXPECT_EQ(calls("claude"), 1);
  // The agent had finished its work when the pause was stored, so wave 1 is still reviewed, marked
  // passed and counted. The pause takes effect before wave 2 starts: one Claude call and index 1.
  EXPECT_EQ(s->current_wave, 1u);
  EXPECT_EQ(s->waves[0].status, WaveStatus::Passed);
  EXPECT_EQ(stored(s->id).status, OrchestrationStatus::Paused);
  EXPECT_EQ(zelk_test::read_text(store("ACTIVE_SESSION")), s->id);
  // And the paused run resumes where it stopped.
  auto done = orun::resume_session(ctx_, cat, "main", err_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, OrchestrationStatus::Completed);
  // One call before the pause and two after it; a fourth would mean that resume had repeated the
  // passed wave.
  EXPECT_EQ(calls("claude"), 3);
}

TEST_F(WaveRun, ACancelFromAnotherProcessEndsTheRunWithoutPointer) {
  plan({{{"action", "one"}}, {{"action", "two"}}});
  // The agent stands for another process's `cancel`: it stores the status under the lock.
  std::string agent = replace(kAgent, "claude");
  // Swaps the assignment inside the fake's Python part; 22 is the length of `s['status'] =
  // 'paused'`. The script mode is still called "pause", only the status it stores differs.
  agent.replace(agent.find("s['status'] = 'paused'"), 22, "s['status'] = 'cancelled'");
  put("claude", agent);
  fake("claude.script", "pause\n");
  rec::AssignmentStrategy manual;
  manual.kind = rec::AssignmentStrategy::Kind::Manual;
  manual.manual = {AgentType::ClaudeCode, AgentType::ClaudeCode};
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "obj", manual, "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->status, OrchestrationStatus::Cancelled);
  EXPECT_EQ(calls("claude"), 1);
  EXPECT_EQ(stored(s->id).status, OrchestrationStatus::Cancelled);
  // The fake changes the session file only and leaves the pointer alone, so it is the run that
  // removes it once it sees the cancelled status.
  EXPECT_FALSE(stdfs::exists(store("ACTIVE_SESSION")));
}

TEST_F(WaveRun, NoAgentMeansNoSession) {
  remove_agent("claude");
  remove_agent("gemini");
  auto cat = catalog();
  auto s = orun::run(ctx_, cat, "obj", orun::strategy_from_option("smart"), "main", err_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "No agents available. Install 'claude' (npm i -g @anthropic-ai/claude-code) or 'gemini' CLI.");
  EXPECT_NE(err_.str().find("No agents found. Install at least one to use orchestration.\n\n"), std::string::npos);
  // The refusal comes before anything is stored: not even the orchestrate folder exists, so a
  // later command finds no half-made session.
  EXPECT_FALSE(stdfs::exists(rec::orchestrate_dir(ctx_)));
}

// Calls invoke_agent directly, without a session. The script lines are used up in order: Claude's
// first call fails, its second floods both pipes, and its third has no line and therefore works
// normally.
TEST_F(WaveRun, AgentRunsThatFailStallOrFloodTheirPipes) {
  fake("claude.script", "fail\nbig\n");
  fake("gemini.script", "stall\n");
  auto cat = catalog();
  auto failed = orun::invoke_agent(ctx_, cat, AgentType::ClaudeCode, "prompt!", 30, std::nullopt);
  ASSERT_FALSE(failed);
  // Both streams go into the message with their own final newline kept; the blank line is the
  // fake's `echo` newline followed by the one of the message.
  EXPECT_EQ(failed.error().message, "Agent Claude Code exited with error.\nStdout: partial\n\nStderr: boom\n");

  // Both pipes are drained while the agent runs: a megabyte on each does not block it.
  auto big = orun::invoke_agent(ctx_, cat, AgentType::ClaudeCode, "prompt!", 30, std::nullopt);
  ASSERT_TRUE(big) << big.error().message;
  // The output is stdout and stderr joined by one byte: 1048576 + 1 + 1048576. The fake writes no
  // newline of its own in this mode.
  EXPECT_EQ(big->output.size(), 2u * 1048576u + 1u);
  EXPECT_EQ(big->usage.input_tokens, 2u);  // 7 bytes
  EXPECT_EQ(big->usage.output_tokens, orun::estimate_tokens(big->output.size()));
  // The flood on stderr holds nothing shaped like a conversation id, so none is reported and the
  // call still succeeds.
  EXPECT_EQ(big->conversation_id, std::nullopt);

  // A stalled agent is stopped at its time-out, and nothing of it is left running.
  auto stalled = orun::invoke_agent(ctx_, cat, AgentType::GeminiCli, "p", 1, std::nullopt);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "Agent Gemini CLI timed out after 1s");
  const std::string pid = zelk_test::chomp(fake_text("gemini.pid"));
  ASSERT_FALSE(pid.empty());
  // Signal 0 sends nothing and only asks whether the process exists. The fake wrote its pid and
  // then became `sleep` by `exec`, so the pid is that of the sleeper. ESRCH also shows that it was
  // reaped, since a zombie would still be found.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
  EXPECT_EQ(errno, ESRCH);

  // Gemini never reports a conversation; Claude Code reports the one it was given.
  fake("gemini.script", "stall\nok\n");
  auto g = orun::invoke_agent(ctx_, cat, AgentType::GeminiCli, "", 30, std::nullopt);
  ASSERT_TRUE(g) << g.error().message;
  // The fake prints ids on stderr under the name gemini too, so the empty result shows that they
  // are not looked at for this agent.
  EXPECT_EQ(g->conversation_id, std::nullopt);
  EXPECT_EQ(g->usage.input_tokens, 0u);
  auto c = orun::invoke_agent(ctx_, cat, AgentType::ClaudeCode, "x", 30, "given-id");
  ASSERT_TRUE(c) << c.error().message;
  // This call's stderr carries other ids, yet the id passed in is the one reported back.
  EXPECT_EQ(c->conversation_id, "given-id");

  // Outside a repository there is nothing to run in.
  zelk_test::TempDir outside;
  // Only cwd moves; root in the copy still names the repository. The refusal therefore follows
  // from the folder the caller stands in.
  auto elsewhere = ctx_;
  elsewhere.cwd = outside.path();
  auto none = orun::invoke_agent(elsewhere, cat, AgentType::ClaudeCode, "x", 30, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Not in a git repository");
}

// Feeds one review answer at a time to validate_wave. Wrong types count as missing: a text as risk
// gives 0, the number 4 among the violations is not counted, and a negative change total is shown
// as 0.
TEST_F(WaveRun, TheReviewVerdict) {
  struct Case {
    std::string output;
    double risk;
    std::size_t violations;
    std::string summary;
  };
  // The two-byte é sits at bytes 200 and 201. The expected summary ends after the 199 x's, so the
  // cut falls before a character that would otherwise be split and leave invalid UTF-8.
  const std::string long_text = std::string(199, 'x') + "\xC3\xA9" + "tail";
  const Case cases[] = {
      {R"({"risk_score": 85, "invariant_violations": [], "total_changes": 2})", 85, 0, "Risk: 85/100 | Violations: 0 | Changes: 2"},
      {R"({"risk_score": 69.5, "invariant_violations": ["a", 4, "b"], "total_changes": -1})", 69.5, 2,
       "Risk: 70/100 | Violations: 2 | Changes: 0"},
      {R"({"risk_score": "high"})", 0, 0, "Risk: 0/100 | Violations: 0 | Changes: 0"},
      {long_text, 0, 0, "Review output (non-JSON): " + std::string(199, 'x')},
  };
  for (const Case& c : cases) {
    fake("reviews", c.output + "\n");
    fake("review.count", "0");
    auto v = orun::validate_wave(ctx_, "main");
    ASSERT_TRUE(v) << c.output;
    EXPECT_EQ(v->risk, c.risk) << c.output;
    EXPECT_EQ(v->violations.size(), c.violations) << c.output;
    EXPECT_EQ(v->summary, c.summary) << c.output;
  }
  // Halves go to the even neighbour: 70.5 shows as 70 and 71.5 as 72, just as 69.5 showed as 70 in
  // the table above. Rounding halves up would give 71 for the first.
  EXPECT_EQ(orun::shown_risk(70.5), 70);
  EXPECT_EQ(orun::shown_risk(71.5), 72);
  // With no `zelk` to start, the two helpers differ: a review that cannot run is an error, as it
  // must not pass for a verdict, while a missing hand-over is replaced by a fixed text and the
  // work goes on.
  remove_agent("zelk");
  auto missing = orun::validate_wave(ctx_, "main");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("pr-review failed: ", 0), 0u);
  EXPECT_EQ(orun::generate_handover(ctx_), orun::kHandoverFallback);
}

TEST(Orchestration, ClassifierCostAndNumbers) {
  struct Case {
    const char* action;
    AgentType agent;
  };
  // The empty action has no signal for either side and goes to Gemini, so a tie is Gemini's. The
  // upper-case MIGRATE shows that letter case does not matter.
  const Case cases[] = {
      {"Refactor the parser", AgentType::ClaudeCode}, {"debug the build", AgentType::ClaudeCode},
      {"write tests", AgentType::GeminiCli},          {"add tests", AgentType::GeminiCli},
      {"", AgentType::GeminiCli},                     {"MIGRATE and rewrite", AgentType::ClaudeCode},
  };
  for (const Case& c : cases) EXPECT_EQ(orun::classify_action(c.action), c.agent) << c.action;
  EXPECT_EQ(orun::action_scores("add tests").gemini, 4);

  zelk_agents::Registry empty;
  // An empty registry knows no prices, yet a cost comes out, so built-in rates step in. With a
  // million tokens each way the result is the input rate plus the output rate per million.
  EXPECT_DOUBLE_EQ(orun::calculate_cost(empty, AgentType::ClaudeCode, 1'000'000, 1'000'000), 18.0);
  EXPECT_DOUBLE_EQ(orun::calculate_cost(empty, AgentType::GeminiCli, 1'000'000, 1'000'000), 11.25);

  // The unit is chosen before rounding: 999,999 is still below a million, so it is divided by 1000
  // and rounds to "1000.0k" instead of "1.0M". Below 1000 the number is shown as it is.
  const std::pair<std::uint64_t, const char*> nums[] = {
      {999, "999"}, {1000, "1.0k"}, {999'999, "1000.0k"}, {1'000'000, "1.0M"}, {1'500'000, "1.5M"}, {0, "0"}};
  for (const auto& [n, t] : nums) EXPECT_EQ(orun::format_num(n), t) << n;
  EXPECT_EQ(orun::estimate_tokens(7), 2u);
  EXPECT_EQ(orun::estimate_tokens(0), 0u);

  auto sa = orun::strategy_from_option("round-robin");
  EXPECT_EQ(sa.kind, rec::AssignmentStrategy::Kind::RoundRobin);
  // Manual assignment needs a list of agents that a plain option word cannot carry, so "manual"
  // falls back to Smart. The tests that want it build the strategy themselves.
  EXPECT_EQ(orun::strategy_from_option("manual").kind, rec::AssignmentStrategy::Kind::Smart);
  std::vector<rec::PlannedWave> five(5);
  const auto rr = orun::assign_agents(five, sa, {AgentType::ClaudeCode, AgentType::GeminiCli});
  EXPECT_EQ(rr, (std::vector<AgentType>{AgentType::ClaudeCode, AgentType::GeminiCli, AgentType::ClaudeCode,
                                        AgentType::GeminiCli, AgentType::ClaudeCode}));
  // "write tests" would go to Gemini by its words, but Claude Code is the only agent available;
  // availability comes before preference.
  std::vector<rec::PlannedWave> smart(1);
  smart[0].action = "write tests";
  EXPECT_EQ(orun::assign_agents(smart, orun::strategy_from_option("smart"), {AgentType::ClaudeCode}),
            std::vector<AgentType>{AgentType::ClaudeCode});
}

// The source walk counts exact extensions, skips tool folders and hidden ones, and a link that
// leads back up does not keep it going.
TEST(Orchestration, SourceWalkSkipsToolFoldersAndLinkLoops) {
  // Only a.cpp (100 bytes) and src/b.h (20 bytes) may count, which gives 120 bytes in 2 files.
  // "lib.RS" fails on its upper-case extension, and the 1000-byte files would show at once if one
  // of the skipped folders were entered.
  zelk_test::TempDir dir;
  zelk_test::write_file(dir / "a.cpp", std::string(100, 'x'));
  zelk_test::write_file(dir / "lib.RS", std::string(50, 'x'));
  zelk_test::write_file(dir / "src" / "b.h", std::string(20, 'x'));
  zelk_test::write_file(dir / ".git" / "c.c", std::string(1000, 'x'));
  zelk_test::write_file(dir / "node_modules" / "d.js", std::string(1000, 'x'));
  zelk_test::write_file(dir / "target" / "e.rs", std::string(1000, 'x'));
  zelk_test::write_file(dir / ".hidden", "x");
  // src/loop points back at the top folder. If the walk followed it, a.cpp and b.h would be
  // counted again on each turn.
  stdfs::create_directory_symlink(dir.path(), dir / "src" / "loop");
  // walk_dir adds to the two counters it is given, so they have to start at 0.
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  orun::walk_dir(dir.path(), {"rs", "cpp", "h", "c", "js"}, bytes, files);
  EXPECT_EQ(bytes, 120u);
  EXPECT_EQ(files, 2u);
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  // The factors are applied in integer steps from left to right: 120 * 4 / 10 = 48, then 48 / 4 =
  // 12 tokens. Another order of the steps can round differently for other sizes.
  EXPECT_EQ(orun::estimate_full_context_tokens(ctx), 120u * 4 / 10 / 4);
}

// ---- duo mode ------------------------------------------------------------------------------

class DuoRun : public WaveRun {};

// A full duo run. Gemini's calls are: plan, task 1, then tasks 2 and 3 in round 2, then task 4 in
// round 3. Claude's are: plan, then task 3, which fails and moves to Gemini. The script lines and
// the numbers in the argv file names below depend on this order.
TEST_F(DuoRun, BothAgentsPlanWorkInRoundsRelayAQuestionRetryAndReport) {
  fake("gplan", "Here is my plan:\n[{\"action\": \"write tests for the store\", \"depends_on\": []},\n"
                " {\"action\": \"document the api\", \"depends_on\": [0]}]\nThat is all.");
  // Claude's five elements add just two tasks: the second repeats Gemini's first apart from the
  // capital, the number 5 is no action, and the last one is empty. Dependencies are read as
  // positions in the merged list, so 0, 1 and 2 become ids 1, 2 and 3, and 7 points at nothing and
  // is dropped.
  fake("cplan", R"([{"action": "refactor the store"}, {"action": "Write tests for the store"},
                    {"action": "verify and test", "depends_on": [0, 1, 2, 7]}, {"action": 5}, {"action": ""}])");
  fake("gq", "wrote the tests\n\nWhich approach do you prefer for the store?\nWhy?\n");
  fake("gemini.script", "cat:gplan\ncat:gq\nok\nok\nok\n");
  fake("claude.script", "cat:cplan\nfail\n");
  // The note contains "NOT PROVEN" as bait: a judge that searched the text for words would be
  // misled, while one that reads the verdict says "partially proven".
  fake("prove.out", R"({"goal": "obj", "verdict": "partial", "note": "nothing here is NOT PROVEN"})");
  auto cat = catalog();
  auto s = orun::run_duo(ctx_, cat, "make the store sound", "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  const std::string err = err_.str();
  EXPECT_NE(err.find("Phase 2: Planning \xE2\x80\x94 both agents contributing...\n"), std::string::npos) << err;
  // The proposal counts are taken before the unusable and repeated elements go, hence 2 and 5
  // against 4 after the merge.
  EXPECT_NE(err.find("  Gemini proposed 2 tasks, Claude proposed 5 tasks\n  Merged into 4 tasks\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  4 tasks planned, agents: Claude Code + Gemini CLI\n"
                     "  Task 1: write tests for the store \xE2\x86\x92 Gemini CLI\n"
                     "  Task 2: document the api \xE2\x86\x92 Gemini CLI (after [1])\n"
                     "  Task 3: refactor the store \xE2\x86\x92 Claude Code\n"
                     "  Task 4: verify and test \xE2\x86\x92 Gemini CLI (after [1, 2, 3])\n\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  [parallel] Gemini: 1 task(s) | Claude: 1 task(s)\n"), std::string::npos);
  EXPECT_NE(err.find("  [retry] Task 3 failed, switching to Gemini CLI\n"), std::string::npos);
  // A failed task that still has attempts left is not counted as failed: after round 1 only task 1
  // is done and task 3 is waiting for its second try.
  EXPECT_NE(err.find("  Round 1 complete: 1/4 done, 0 failed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  ~ Goal partially proven\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\nOrchestration Completed \xE2\x80\x94 4/4 tasks done across 3 rounds.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\xF0\x9F\x93\x8A Token Usage Summary:\n"), std::string::npos);
  EXPECT_NE(fake_text("zelk.calls").find("prove --goal make the store sound --json\n"), std::string::npos);

  EXPECT_EQ(s->status, OrchestrationStatus::Completed);
  EXPECT_EQ(s->mode, rec::OrchestrateMode::Duo);
  EXPECT_FALSE(stdfs::exists(store("ACTIVE_SESSION")));
  EXPECT_EQ(stored(s->id), *s);
  ASSERT_EQ(s->rounds.size(), 3u);
  // Task 2 waits for task 1 and task 4 for the other three, so round 1 can only hold 1 and 3. Task
  // 3 appears again in round 2 because it failed and was handed over.
  EXPECT_EQ(s->rounds[0].task_ids, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(s->rounds[1].task_ids, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(s->tasks[2].agent, AgentType::GeminiCli);
  EXPECT_EQ(s->tasks[2].retry_count, 1u);
  // The answer also held "Why?", which is not passed on, so the log has one entry. It is addressed
  // to the other agent and carries the round in which it was asked.
  ASSERT_EQ(s->relay_log.size(), 1u);
  EXPECT_EQ(s->relay_log[0], (rec::RelayMessage{AgentType::GeminiCli, AgentType::ClaudeCode,
                                                "Which approach do you prefer for the store?", 1, rec::RelayType::Question}));
  ASSERT_TRUE(s->token_stats);
  EXPECT_GT(s->token_stats->gemini_tokens, 0u);
  // Claude did plan and had one failed run, but its task ended with Gemini. The statistics are
  // built from the tasks, and planning calls are not part of them.
  EXPECT_EQ(s->token_stats->claude_tokens, 0u);
  // The last task's prompt carries the finished work and the question, and the planning prompt
  // the hand-over context.
  const std::string last = prompt_of(argv_of(fake_ / "gemini.5.argv"));
  EXPECT_NE(last.find("  <partner_output agent=\"gemini\">\n    [Task 1] write tests for the store: wrote the tests"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("  <questions>\n    <q from=\"gemini\">Which approach do you prefer for the store?</q>\n"
                      "  </questions>\n</zelk_relay>"),
            std::string::npos);
  EXPECT_NE(last.find("<your_task>\n  TASK 4: verify and test\n</your_task>"), std::string::npos);
  const std::string planning = prompt_of(argv_of(fake_ / "claude.1.argv"));
  EXPECT_EQ(planning.rfind("<zelk_context>\n<handover>state of the work</handover>\n\n</zelk_context>\n\n"
                           "<objective>make the store sound</objective>",
                           0),
            0u);
}

// The objective contains " and ", yet with a single agent it stays one task, as "0/1 tasks" shows.
// Each failed attempt takes a round of its own, which makes three rounds before the pause.
TEST_F(DuoRun, ATaskThatFailsThreeTimesPausesWithoutReview) {
  remove_agent("gemini");
  fake("claude.script", "fail\nfail\nfail\n");
  auto cat = catalog();
  auto s = orun::run_duo(ctx_, cat, "fix the parser and add tests", "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  const std::string err = err_.str();
  // One agent: no planning prompt, the plan is the one objective; retries stay with it.
  EXPECT_NE(err.find("Phase 2: Planning \xE2\x80\x94 Claude Code contributing...\n"), std::string::npos);
  // The message speaks of switching even when the only agent available is the same one again.
  EXPECT_NE(err.find("  [retry] Task 1 failed, switching to Claude Code\n"), std::string::npos);
  EXPECT_NE(err.find("  1 task(s) failed after retries, pausing.\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Validating final state"), std::string::npos);
  EXPECT_EQ(err.find("Phase 4"), std::string::npos);
  EXPECT_NE(err.find("\nOrchestration Paused \xE2\x80\x94 0/1 tasks done across 3 rounds.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Est. saving: ~0%\n"), std::string::npos) << err;
  EXPECT_EQ(s->status, OrchestrationStatus::Paused);
  EXPECT_EQ(zelk_test::read_text(store("ACTIVE_SESSION")), s->id);
  // Duo tasks count failed attempts, so three failures give 3. A wave that pauses after three
  // attempts stores 2.
  EXPECT_EQ(s->tasks[0].retry_count, 3u);
  // A paused duo session resumes as a run of no waves: completed, its tasks left as they are.
  auto resumed = orun::resume_session(ctx_, cat, "main", err_);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(resumed->status, OrchestrationStatus::Completed);
  EXPECT_EQ(resumed->tasks[0].status, rec::TaskStatus::Failed);
  // Still the three calls from before: the resume started no agent.
  EXPECT_EQ(calls("claude"), 3);
}

TEST_F(DuoRun, AFailingReviewIsRepairedBySurgicalRewind) {
  remove_agent("gemini");
  // The first violation has no function and file to take out and is passed over without a rewind.
  // The other two differ in form: a plain name, and a name in brackets with an upper-case "IN".
  const std::string failing =
      R"({"risk_score": 80, "invariant_violations": ["no separator here", "Removed function parse_header in src/lexer.rs", "Changed contract of (Config::load) IN config.rs"]})";
  // One line per review, in the order of the repair: the final review fails, the one after `zelk
  // fix` fails too, and the one after the rewinds passes with risk 20.
  fake("reviews", failing + "\n" + failing + "\n" + R"({"risk_score": 20, "invariant_violations": []})" + "\n");
  fake("rewind.status", "0");
  fake("prove.out", R"({"verdict": "verified"})");
  auto cat = catalog();
  auto s = orun::run_duo(ctx_, cat, "obj", "main", err_);
  ASSERT_TRUE(s) << s.error().message;
  const std::string err = err_.str();
  EXPECT_NE(err.find("  [recovery] Running zelk fix...\n  [recovery] Attempting surgical rewind...\n"
                     "  [rewind] parse_header in src/lexer.rs\n  [rewind] Config::load in config.rs\n"
                     "  [recovery] Surgical rewind resolved the issues\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  \xE2\x9C\x93 Goal verified via AST proof\n"), std::string::npos);
  EXPECT_EQ(s->status, OrchestrationStatus::Completed);
  // The function goes first and the file second, as arguments of their own.
  EXPECT_NE(fake_text("zelk.calls").find("rewind parse_header src/lexer.rs\n"), std::string::npos);
}

// The prover's JSON verdict decides; the words of a report do not.
TEST_F(DuoRun, TheGoalCheckJudgesTheProofsVerdict) {
  struct Case {
    std::string out;
    std::string err;
    int status;
    std::string line;
  };
  // The not_wired case hides the word "verified" in another field, so only the top-level verdict
  // may decide. When the prover exits with an error, the first line of its stderr becomes the
  // reason, and an empty stderr gives "unknown error".
  const Case cases[] = {
      {R"({"verdict": "verified"})", "", 0, "  \xE2\x9C\x93 Goal verified via AST proof\n"},
      {R"({"verdict": "partial"})", "", 0, "  ~ Goal partially proven\n"},
      {R"({"verdict": "not_wired", "checks": ["verified"]})", "", 0,
       "  \xE2\x9A\xA0 Goal not fully proven \xE2\x80\x94 manual verification recommended\n"},
      // A text report with none of the words the old judge looked for is not a proof.
      {"Goal 'x' is verified\n", "", 0, "  \xE2\x9A\xA0 Goal not fully proven \xE2\x80\x94 manual verification recommended\n"},
      {"", "no checkpoint yet\nmore\n", 1, "  \xE2\x9A\xA0 Prove failed: no checkpoint yet\n"},
      {"", "", 3, "  \xE2\x9A\xA0 Prove failed: unknown error\n"},
  };
  // All three files are written again for each case, so nothing of the case before it, such as an
  // exit status of 1, carries over.
  for (const Case& c : cases) {
    fake("prove.out", c.out);
    fake("prove.err", c.err);
    fake("prove.status", std::to_string(c.status));
    std::ostringstream err;
    orun::check_goal(ctx_, "the goal", err);
    EXPECT_EQ(err.str(), "\nPhase 4: Verifying goal...\n  Proving goal: \"the goal\"...\n" + c.line) << c.out << c.err;
  }
}

TEST(Duo, PlanningAndRelayTexts) {
  // The first array of an answer, or nothing.
  EXPECT_EQ(orun::parse_agent_plan("Sure.\n[{\"action\": \"a\"}]\nBye").size(), 1u);
  EXPECT_EQ(orun::parse_agent_plan(" [1, 2, 3] ").size(), 3u);
  EXPECT_TRUE(orun::parse_agent_plan("never [closed").empty());
  // The first bracket pair decides. "[note]" is not JSON, so the answer counts as having no plan,
  // although a good array follows it.
  EXPECT_TRUE(orun::parse_agent_plan("see [note] then [{\"action\": \"a\"}]").empty());
  EXPECT_TRUE(orun::parse_agent_plan("no array").empty());

  // Shared words are measured against all distinct words of both texts: here 3 of 4, or 75 %. The
  // next case shares 2 of 5, or 40 %. Two empty texts have no words at all and are not similar, so
  // there is no division by zero to care about.
  EXPECT_TRUE(orun::actions_similar("add a login endpoint", "add login endpoint"));
  EXPECT_FALSE(orun::actions_similar("a b c", "a b d e"));
  EXPECT_FALSE(orun::actions_similar("", ""));
  EXPECT_FALSE(orun::actions_similar("a b c d e", "a b c f g"));  // 3/7

  // A Gemini proposal with only a weak Claude signal stays with Gemini; four Gemini tasks alternate.
  const auto weak = orun::merge_proposals({Json{{"action", "debug flaky parser"}}, Json{{"action", "write the docs"}}}, {});
  EXPECT_EQ(weak[0].agent, AgentType::GeminiCli);
  const auto four = orun::merge_proposals({Json{{"action", "test one"}}, Json{{"action", "test two x"}}},
                                          {Json{{"action", "research three"}}, Json{{"action", "document four"}}});
  ASSERT_EQ(four.size(), 4u);
  // All four actions suit Gemini, so the merge has to spread them: positions 1 and 3 go to Claude
  // while position 2 stays. Otherwise one agent would sit idle.
  EXPECT_EQ(four[1].agent, AgentType::ClaudeCode);
  EXPECT_EQ(four[3].agent, AgentType::ClaudeCode);
  EXPECT_EQ(four[2].agent, AgentType::GeminiCli);

  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += "l" + std::to_string(i) + "\r\n";
  // More than ten lines are shortened to the first three, a "..." and the last seven. With eleven
  // lines only l4 falls out. The carriage returns vanish along with the line ends.
  EXPECT_EQ(orun::summarize_output(eleven), "l1\nl2\nl3\n...\nl5\nl6\nl7\nl8\nl9\nl10\nl11");
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + "\n";
  // Exactly ten lines are the limit: the text comes back unchanged, its final newline included.
  EXPECT_EQ(orun::summarize_output(ten), ten);

  // "Why?" and "Should I?" are left out. The request to confirm the schema is taken although it
  // has no question mark, and it loses the blanks around it.
  EXPECT_EQ(orun::extract_questions("Which approach do you prefer?\nWhy?\n  Please confirm the schema.  \nShould I?\n"
                                    "Do you want tabs or spaces?\nAnd a fifth one here, is it?\n"),
            (std::vector<std::string>{"Which approach do you prefer?", "Please confirm the schema.",
                                      "Do you want tabs or spaces?"}));

  // Only the line with name=user_model is taken, trimmed and indented afresh; the two lines after
  // it do not match the action. In the next check "do it" yields nothing, even though the
  // hand-over names do_it, and then the whole block is left out, tags included.
  EXPECT_EQ(orun::extract_ast_context("Update the user model with tests",
                                      "  node: name=user_model  \nNode UserModel\nfunction other()\n"),
            "\n<zelk_ast_context>\n  <target_nodes>\n    node: name=user_model\n  </target_nodes>\n</zelk_ast_context>\n");
  EXPECT_EQ(orun::extract_ast_context("do it", "node: name=do_it"), "");

  // With no finished work and no questions the outer tags remain, unlike the context block above,
  // which disappears when empty.
  EXPECT_EQ(orun::build_relay_context({}, {}), "<zelk_relay>\n</zelk_relay>");

  using Target = std::optional<std::pair<std::string, std::string>>;
  // The name is the word before "in" and the file is what comes after it. Brackets around the name
  // are dropped and "in" may be in capitals; a text without "in", or with nothing after it, gives
  // no target.
  EXPECT_EQ(orun::rewind_target("Removed function parse_header in src/lexer.rs"), Target({"parse_header", "src/lexer.rs"}));
  EXPECT_EQ(orun::rewind_target("Changed contract of (Config::load) IN config.rs"), Target({"Config::load", "config.rs"}));
  EXPECT_EQ(orun::rewind_target("nothing to name"), Target());
  EXPECT_EQ(orun::rewind_target("Removed in  "), Target());
}

TEST_F(DuoRun, TheFallbackPlanSplitsAnObjectiveOrChainsWaves) {
  fake("plan.status", "1");
  const std::vector<AgentType> both = {AgentType::ClaudeCode, AgentType::GeminiCli};
  // The planner exits 1, so the objective itself is cut at " and " into two tasks. They go to
  // different agents and do not depend on each other, so both fit in one round.
  const auto split = orun::fallback_plan(ctx_, "fix the parser and add tests", both);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].action, "fix the parser");
  EXPECT_EQ(split[1].action, "add tests");
  EXPECT_EQ(split[0].agent, AgentType::GeminiCli);
  EXPECT_EQ(split[1].agent, AgentType::ClaudeCode);
  EXPECT_TRUE(split[1].depends_on.empty());

  fake("plan.status", "0");
  plan({{{"action", "a"}}, {{"action", "b"}}, {{"action", "c"}}, {{"action", "d"}}, {{"action", "e"}}});
  // With a plan present its waves are used instead. The first two start free, one for each agent;
  // after them the order of the plan is kept through dependencies, so the third task waits for id
  // 2 and the fifth for id 4.
  const auto chained = orun::fallback_plan(ctx_, "obj", both);
  ASSERT_EQ(chained.size(), 5u);
  EXPECT_TRUE(chained[0].depends_on.empty());
  EXPECT_TRUE(chained[1].depends_on.empty());
  EXPECT_EQ(chained[2].depends_on, std::vector<std::uint64_t>{2});
  EXPECT_EQ(chained[4].depends_on, std::vector<std::uint64_t>{4});
  EXPECT_NE(chained[0].agent, chained[1].agent);
}

// ---- the issue daemon ------------------------------------------------------------------------

class SymphonyDaemon : public WaveRun {
 protected:
  // Reads whole lines from the "started" pipe until `count` agents have said they started.
  void wait_started(int count) {
    // Opening the pipe blocks until an agent opens it for writing, and reading ends when the last
    // writer has closed it. One opening may bring one line or both, so the count is kept across
    // openings and the pipe is opened again until enough lines are in.
    int seen = 0;
    while (seen < count) {
      std::ifstream in(fake_ / "started");
      std::string line;
      while (std::getline(in, line)) ++seen;
    }
  }
};

TEST_F(SymphonyDaemon, IssuesBecomeWorktreesAgentRunsAndPullRequestsAndCtrlCWaitsForWorkers) {
  // The two pipes replace waiting by time: "started" tells the test that an agent is at work, and
  // "release" holds that agent in its read until the test lets it go.
  ASSERT_EQ(::mkfifo((fake_ / "started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((fake_ / "release").c_str(), 0600), 0);
  // Two issues make two agent runs, and both draw their line from the same script, so both lines
  // have to say "block".
  fake("claude.script", "block\nblock\n");
  // Names its record after the folder it runs in, so that the two workers, which may run at the
  // same time, do not write over each other. Its output is the address that the completion comment
  // must repeat.
  put("gh", "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE/gh.$(basename \"$PWD\").argv\"\n"
            "echo https://github.test/o/r/pull/7\n");
  const stdfs::path root = repo_.outside() / "ws";
  zelk_test::write_file(repo_.root() / ".zelk" / "WORKFLOW.md",
                        "---\ntracker:\n  project_slug: ENG\npolling:\n  interval_ms: 20\nworkspace:\n  root: " + root.string() +
                            "\nhooks:\n  before_run: echo ran > hook.txt\n---\nFix {{ issue.identifier }}: {{ issue.title }}\n");
  ctx_.env["LINEAR_API_KEY"] = "lin_key";
  stdfs::create_directories(*ctx_.home / ".zelk" / "workspaces");
  // Atomic because the tracker's handler need not run on the test's thread.
  std::atomic<int> polls{0};
  // Tells the requests apart by the operation name in the body. What matches none of the three is
  // taken as a comment being created.
  zelk_test::StubHttpServer tracker([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.body.find("SymphonyPoll") != std::string::npos) {
      // Only the second poll is refused, as the counter is read before it is raised. With the
      // back-off set to 1 ms below, this brings out the "retrying in 1ms" line without slowing the
      // test.
      if (polls++ == 1) return {429, "", {}};
      return {200, R"({"data": {"issues": {"nodes": [
        {"id": "i1", "identifier": "ENG-1", "title": "the first", "priority": 1, "state": {"name": "TODO"}, "url": "https://l/ENG-1"},
        {"id": "i2", "identifier": "..", "title": "dots", "priority": 2, "state": {"name": "In Progress"}}]}}})", {}};
    }
    if (r.body.find("TeamStates") != std::string::npos) {
      return {200, R"({"data": {"workflowStates": {"nodes": [{"id": "s1", "name": "In Progress"}, {"id": "s2", "name": "Human Review"}]}}})", {}};
    }
    if (r.body.find("UpdateIssue") != std::string::npos) return {200, R"({"data": {"issueUpdate": {"success": true}}})", {}};
    return {200, R"({"data": {"commentCreate": {"success": true}}})", {}};
  });
  zelk::symphony::DaemonOptions options;
  options.client.endpoint = tracker.origin() + "/graphql";
  options.client.backoff = std::chrono::milliseconds(1);
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::ostringstream err;
  auto cat = catalog();
  // Starts as a failure, so a daemon that left its result unset could not pass for a good end.
  zelk::Result<void> ended = zelk::fail("did not end");
  std::thread daemon([&] { ended = zelk::symphony::start(ctx_, cat, ".zelk/WORKFLOW.md", stop, err, lock, options); });
  // Stop only after both agents have started; earlier, there might be no worker for the daemon to
  // wait for, and the "Waiting for" lines would be missing.
  wait_started(2);
  stop = true;  // what the interrupt handler does
  // One line for each agent; the pipe stays open until the daemon has ended, so an agent that
  // reaches its read late still finds its line.
  const int release = ::open((fake_ / "release").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(release, 0);
  ASSERT_EQ(::write(release, "go\ngo\n", 6), 6);
  daemon.join();
  ::close(release);
  ASSERT_TRUE(ended) << ended.error().message << err.str();
  // The text is read without the lock, which is fine only because the daemon thread has been
  // joined.
  const std::string out = err.str();
  EXPECT_NE(out.find("  Active states: [\"Todo\", \"In Progress\"]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  \xE2\x9C\x93 Connected \xE2\x80\x94 2 candidate issue(s) found\n"), std::string::npos);
  EXPECT_NE(out.find("Linear API rate limited, retrying in 1ms...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Waiting for i1 to finish...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Waiting for i2 to finish...\n"), std::string::npos);
  EXPECT_NE(out.find("\xF0\x9F\x8E\xB5 Zelk Symphony stopped.\n"), std::string::npos);

  // Each issue got a worktree of its own on its branch; ".." names "_", inside the root.
  EXPECT_TRUE(stdfs::exists(root / "ENG-1" / "README.md"));
  EXPECT_TRUE(stdfs::exists(root / "_" / "README.md"));
  // Both branches carry the cleaned name, as the folders do, so ".." shows up as "_" here too.
  EXPECT_EQ(repo_.git({"branch", "--list", "symphony/*", "--format=%(refname:short)"}), "symphony/ENG-1\nsymphony/_");
  // The hook wrote to a relative path, so finding the file here shows that it ran inside the
  // issue's own worktree.
  EXPECT_EQ(zelk_test::read_text(root / "ENG-1" / "hook.txt"), "ran\n");
  EXPECT_EQ(zelk_test::read_text(fake_ / "gh.ENG-1.argv"),
            "pr\ncreate\n--title\nENG-1: the first\n--body\n## Summary\n\nAutonomously implemented by Zelk Symphony for "
            "Linear issue [ENG-1](https://l/ENG-1).\n\n## Changes\n\nSee issue for details.\n\n---\n\xF0\x9F\x8E\xB5 Generated "
            "by [Zelk Symphony](https://github.com/zelk-dev/zelk)\n--label\nsymphony\n");
  // Which worker gets call 1 depends on timing, so both prompts are joined and searched together.
  const std::string prompt_eng1 = prompt_of(argv_of(fake_ / "claude.1.argv")) + prompt_of(argv_of(fake_ / "claude.2.argv"));
  EXPECT_NE(prompt_eng1.find("Fix ENG-1: the first\n\n## Codebase Context (AST Summary)\n\n<handover>state of the work</handover>"),
            std::string::npos)
      << prompt_eng1;

  // The tracker saw the key, the move to In Progress (the TODO issue only), the workpads, the
  // completion and the move to Human Review.
  int in_progress = 0, human_review = 0, workpads = 0, completions = 0;
  // Sorts the requests by their variables: a stateId means a move, to In Progress for "s1" and
  // otherwise to Human Review, and a body means a comment. The comparisons add 0 or 1. Two issues
  // give two of each, except the first move, which the second issue does not need.
  for (const auto& r : tracker.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "lin_key");
    const auto body = nlohmann::json::parse(r.body);
    const auto& v = body["variables"];
    if (v.contains("stateId")) (v["stateId"] == "s1" ? in_progress : human_review)++;
    if (v.contains("body")) {
      const std::string b = v["body"];
      workpads += b.rfind("## Zelk Workpad\n\n```text\n", 0) == 0;
      completions += b.rfind("### Completion\n- \xE2\x9C\x85 Implementation complete\n- PR: https://github.test/o/r/pull/7\n", 0) == 0;
    }
  }
  EXPECT_EQ(in_progress, 1);
  EXPECT_EQ(human_review, 2);
  EXPECT_EQ(workpads, 2);
  EXPECT_EQ(completions, 2);

  // The state file says the daemon stopped and still lists the two workers of the last pass.
  auto state = rec::parse_daemon_state(zelk_test::read_text(*ctx_.home / ".zelk" / "workspaces" / "DAEMON_STATE.json"));
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_FALSE(state->running);
  EXPECT_EQ(state->workers.size(), 2u);
  // The agents were released only after the stop was set, so their completions came too late for
  // the pass that wrote these numbers.
  EXPECT_EQ(state->completed_count, 0u);
  EXPECT_EQ(state->project_slug, "ENG");
}

TEST_F(SymphonyDaemon, StartUpFailures) {
  zelk_test::write_file(repo_.root() / ".zelk" / "WORKFLOW.md", "---\ntracker:\n  project_slug: ENG\n---\n");
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::ostringstream err;
  auto cat = catalog();
  // No key anywhere; a Gemini key stored for the models is not the tracker's.
  ctx_.env["GEMINI_API_KEY"] = "model-key";
  auto none = zelk::symphony::start(ctx_, cat, ".zelk/WORKFLOW.md", stop, err, lock, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "LINEAR_API_KEY not set. Set it via environment variable or `zelk config set linear_api_key <key>`");
  // An empty key counts as set; the tracker refuses it.
  ctx_.env["LINEAR_API_KEY"] = "";
  zelk_test::StubHttpServer tracker([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{401, "{}", {}}; });
  zelk::symphony::DaemonOptions options;
  options.client.endpoint = tracker.origin() + "/graphql";
  auto refused = zelk::symphony::start(ctx_, cat, ".zelk/WORKFLOW.md", stop, err, lock, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Linear connection failed: Linear API returned status 401 Unauthorized");
  // A refused key is final: one request and no retry, unlike the 429 answer, which is tried again.
  EXPECT_EQ(tracker.requests().size(), 1u);
}

// Runs one worker directly, without the polling loop, through two failures: first in the hook that
// follows the creation of the workspace, then in the agent itself.
TEST_F(SymphonyDaemon, AWorkerWhoseHookFailsNeverRunsTheAgent) {
  zelk_test::StubHttpServer tracker([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"({"data": {"commentCreate": {"success": true}}})", {}};
  });
  zelk::linear::LinearClient client("k", "ENG", {tracker.origin(), std::chrono::milliseconds(1), nullptr, nullptr});
  zelk::symphony::WorkflowConfig config;
  config.project_slug = "ENG";
  config.workspace_root = repo_.outside() / "ws";
  // Writes to stderr and exits 3, so that both the status and the text can be looked for in the
  // error.
  config.after_create = "echo boom >&2; exit 3";
  zelk::linear::LinearIssue issue;
  issue.id = "i9";
  // The slash and the blank cannot stay in the folder name and become underscores, giving
  // "ops_fix_7", while the result keeps the identifier as the tracker wrote it.
  issue.identifier = "ops/fix 7";
  issue.state = "Todo ";
  std::mutex lock;
  std::ostringstream err;
  auto cat = catalog();
  const auto r = zelk::symphony::run_worker(ctx_, cat, config, issue, client, {err, lock});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Workspace creation failed: Hook failed (exit exit status: 3): boom\n");
  EXPECT_EQ(r.identifier, "ops/fix 7");
  EXPECT_EQ(calls("claude"), 0);
  // The folder was made before the hook ran and is left in place when the hook fails.
  EXPECT_TRUE(stdfs::is_directory(config.workspace_root / "ops_fix_7"));
  // "Todo " with a space is no Todo: the tracker was never asked to move it.
  EXPECT_TRUE(tracker.requests().empty());

  // The agent fails: the failure comment, no usage, and after_run still runs.
  config.after_create.reset();
  config.after_run = "echo after > after.txt";
  fake("claude.script", "fail\n");
  // A new identifier gives the second worker a fresh workspace instead of the one left by the
  // failed hook.
  issue.identifier = "ENG-5";
  const auto f = zelk::symphony::run_worker(ctx_, cat, config, issue, client, {err, lock});
  EXPECT_FALSE(f.success);
  EXPECT_EQ(f.usage, std::nullopt);
  EXPECT_EQ(f.error->rfind("Agent Claude Code exited with error.", 0), 0u);
  // The agent failed, yet the file is there: after_run runs on the failure path as well, inside
  // the workspace.
  EXPECT_EQ(zelk_test::read_text(config.workspace_root / "ENG-5" / "after.txt"), "after\n");
  bool failure_comment = false;
  // The request body is raw JSON text, in which a newline is written as a backslash and an n;
  // hence the doubled backslashes in the text searched for.
  for (const auto& q : tracker.requests()) failure_comment = failure_comment || q.body.find("### \xE2\x9D\x8C Failed\\n\\n") != std::string::npos;
  EXPECT_TRUE(failure_comment);
}

TEST(SymphonyLoop, RetryDelaysAndColumns) {
  using zelk::symphony::retry_delay_ms;
  // The delay starts at 10 s and doubles with each retry up to the given limit: 10000, 20000,
  // 40000. Retry 5 would be 320000 and is held at 300000, and a limit of 15000 already cuts retry
  // 1.
  EXPECT_EQ(retry_delay_ms(0, 300000), 10000u);
  EXPECT_EQ(retry_delay_ms(1, 300000), 20000u);
  EXPECT_EQ(retry_delay_ms(2, 300000), 40000u);
  EXPECT_EQ(retry_delay_ms(1, 15000), 15000u);
  EXPECT_EQ(retry_delay_ms(5, 300000), 300000u);
  // A count this large would overflow if the doubling were simply carried out; the result must
  // still be the limit and not a wrapped small number, which would mean retrying at once.
  EXPECT_EQ(retry_delay_ms(4000000000u, 300000), 300000u);
  using zelk::symphony::column30;
  // The width is counted in characters: 29 letters and the ellipsis make 30, though the ellipsis
  // takes three bytes. Exactly 30 characters fit uncut, and shorter texts are filled up with
  // blanks, here 5 + 25.
  EXPECT_EQ(column30(std::string(40, 'a')), std::string(29, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(column30(std::string(30, 'b')), std::string(30, 'b'));
  EXPECT_EQ(column30("short"), "short" + std::string(25, ' '));
}

}  // namespace
