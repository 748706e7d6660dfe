// zelk crew run end to end, one node at a time in the repository's checkout:
// a fake agent declared in the temporary HOME's agents.toml edits, commits or
// fails as each case asks, and the node, the commits and the user's own
// edits are looked at afterwards.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// What the fake agent does, by the FAKE_MODE its environment carries.
constexpr const char* kAgent = R"(#!/bin/sh
case "$FAKE_MODE" in
  commit) printf 'def new():\n    return 1\n' > src/new.py; git add src/new.py; git commit -qm "agent work" ;;
  idle) echo "looked around, nothing to do" ;;
  edit) printf 'def edited():\n    return 2\n' >> src/a.py; printf 'x\n' > notes.txt ;;
  exit3) echo "first" >&2; echo "second" >&2; echo "third" >&2; echo "fourth" >&2; exit 3 ;;
  signal) kill -9 $$ ;;
  ignored) mkdir -p src; printf '{}' > src/local.json ;;
  verify) printf 'def v():\n    return 3\n' > src/v.py ;;
  finished-elsewhere) "$ZELK_BIN" crew set "$ZELK_LOOP_TASK_ID" canceled >/dev/null; printf 'def late():\n    pass\n' > src/late.py
    while [ ! -e "$RELEASE" ]; do sleep 0.1; done ;;
  clobber) printf 'def gone():\n    pass\n' > src/a.py; printf 'def extra():\n    pass\n' > src/extra.py ;;
esac
)";

// Fixture for runs without --jobs, where the agent works directly in the user's checkout and there
// is no merge back. SetUp commits a small source file and an ignore rule for src/local.json, then
// declares the script as agent "fake". The tests add nodes, pick the agent's behaviour through
// FAKE_MODE and compare HEAD, the files and the node with their state before the run.
class LoopRunE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Tester", "tester@example.com");
    repo.write("src/a.py", "def a():\n    return 0\n");
    repo.write(".gitignore", "src/local.json\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    const stdfs::path agent = repo.outside() / "fake-agent";
    zelk_test::write_text(agent, kAgent);
    stdfs::permissions(agent, stdfs::perms::owner_all);
    zelk_test::write_text(repo.home() / ".zelk/agents.toml",
                          "[[agent]]\nid = \"fake\"\nlabel = \"Fake\"\nbin = \"" + agent.string() +
                              "\"\nargs = [\"{prompt}\"]\n");
  }
  std::string head() const { return zelk_test::chomp(repo.git({"rev-parse", "HEAD"})); }
  // Returns null if the output doesn't parse, so the expectations on the node fail instead of
  // reading stale data.
  Json node(const std::string& id) const {
    auto shown = zelk({"crew", "show", id, "--json"});
    auto j = zelk::json::parse(shown.out);
    return j ? *j : Json();
  }
};

// The cases run in order in one repository, and each takes its own HEAD as the starting point. The
// check-command case comes last and is the one that fails and still moves HEAD, since without
// --rollback its commit stays on the branch.
TEST_F(LoopRunE2E, FakeAgentRuns) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> extra;  // options of crew run
    const char* status;              // the node's status afterwards
    const char* error;               // part of its error message
    bool new_commit;
  } cases[] = {
      {"commits its work", "commit", {}, "completed", nullptr, true},
      {"exits 0 without a commit", "idle", {}, "completed", nullptr, false},
      {"leaves a source edit unstaged", "edit", {}, "completed", nullptr, true},
      {"exits 3", "exit3", {}, "failed", "agent 'fake' exited 3: second | third | fourth", false},
      {"is killed by a signal", "signal", {}, "failed", "agent 'fake' exited 1", false},
      {"writes an ignored source file", "ignored", {}, "failed",
       "the agent wrote 1 source file(s) git can't carry in the commit (src/local.json)", false},
      {"fails the check command", "verify", {"--verify", "exit 3"}, "failed",
       "Your check command failed (\"exit 3\" returned 3) — leaving the commit on the branch for you to review.",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto added = zelk({"crew", "add", tc.name, "--json"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string id = zelk::json::parse(added.out).value()["id"];
    const std::string before = head();
    // --max 1 limits the run to a single node, which is why exactly one result is expected below.
    std::vector<std::string> args = {"crew", "run", "--agent", "fake", "--max", "1", "--json"};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    auto ran = zelk(args, {{"FAKE_MODE", tc.mode}});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    const Json results = zelk::json::parse(ran.out).value();
    ASSERT_EQ(results.size(), 1u) << ran.out;
    const Json n = node(id);
    EXPECT_EQ(n["status"], tc.status) << n;
    // The message is matched in part. For exit3 the agent prints four lines to stderr and the
    // error quotes the last three, joined by " | ", so "first" is missing from the expected text.
    if (tc.error) {
      EXPECT_NE(n["error_message"].get<std::string>().find(tc.error), std::string::npos) << n;
    }
    EXPECT_EQ(head() != before, tc.new_commit);
    // A failed node can have a new commit as well, as after the failed check command, but
    // commit_sha is compared only for completed ones.
    if (tc.new_commit && std::string(tc.status) == "completed") {
      EXPECT_EQ(n["commit_sha"], head());
    }
    EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/a2a" / (id + ".lease.json")));
  }
  // The carried edit is one commit naming the source file alone.
  auto log = repo.git({"log", "--format=%s", "--name-only", "-n", "3"});
  EXPECT_NE(log.find("chore(zelk-loop): carry 1 file(s) the agent left unstaged\n\nsrc/a.py"), std::string::npos) << log;
  // Each attempted node is in the run log.
  const std::string runs = zelk_test::read_text(repo.root() / ".zelk/crew/runs.jsonl");
  // One line per run, so seven cases must give seven newlines.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), static_cast<long>(std::size(cases)));
}

// The clobber mode overwrites the tracked src/a.py and adds src/extra.py, and "exit 3" makes the
// check fail. Undoing that must restore the first, delete the second and leave alone what was
// already uncommitted, even though src/mine.py is untracked just like the agent's own new file.
TEST_F(LoopRunE2E, RollbackKeepsTheUsersOwnEdits) {
  // The user's edit and a file of their own, both uncommitted, and a staged
  // change: the agent's work is undone around them, byte for byte.
  repo.write("src/mine.py", "def mine():\n    return 'mine'\n");
  repo.write("README.md", "user staged\n");
  repo.git({"add", "README.md"});
  const std::string before = head();
  auto added = zelk({"crew", "add", "undo me", "--json"});
  const std::string id = zelk::json::parse(added.out).value()["id"];
  auto ran = zelk({"crew", "run", "--agent", "fake", "--max", "1", "--rollback", "--verify", "exit 3"},
                  {{"FAKE_MODE", "clobber"}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Without --json the progress is printed for people, on stderr.
  EXPECT_NE(ran.err.find("✗ failed"), std::string::npos) << ran.err;
  // No commit of the agent's work remains on the branch, in contrast to a failed check without
  // --rollback.
  EXPECT_EQ(head(), before);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "src/a.py"), "def a():\n    return 0\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / "src/extra.py"));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "src/mine.py"), "def mine():\n    return 'mine'\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "README.md"), "user staged\n");
  EXPECT_EQ(zelk_test::chomp(repo.git({"diff", "--cached", "--name-only"})), "README.md");  // still staged
  EXPECT_EQ(node(id)["status"], "failed");
  auto runs = zelk_test::read_text(repo.root() / ".zelk/crew/runs.jsonl");
  EXPECT_NE(runs.find("\"rolled-back\""), std::string::npos) << runs;
}

TEST_F(LoopRunE2E, ARenewalRefusedEndsTheAgentAndSettlesNothing) {
  // While the agent works, another writer finishes the node: the next
  // renewal is refused, the agent's group is ended at once (it would wait for
  // the release file forever), and this runner records no outcome of its own.
  auto added = zelk({"crew", "add", "raced", "--json"});
  const std::string id = zelk::json::parse(added.out).value()["id"];
  const std::string before = head();
  // The script cancels its own node through ZELK_BIN, so that path has to be in its environment.
  // RELEASE names a file that is never created, so the agent can't end by itself and the run
  // returns only if the runner ends it.
  auto ran = zelk({"crew", "run", "--agent", "fake", "--max", "1", "--lease-secs", "3", "--json"},
                  {{"FAKE_MODE", "finished-elsewhere"}, {"ZELK_BIN", ZELK_BIN},
                   {"RELEASE", (repo.outside() / "never").string()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const Json results = zelk::json::parse(ran.out).value();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "lease-lost");
  EXPECT_NE(results[0]["error"].get<std::string>().find("another writer finished it"), std::string::npos) << ran.out;
  // The other writer's status stands; a runner that settled its own result would have replaced it.
  EXPECT_EQ(node(id)["status"], "canceled");
  EXPECT_EQ(head(), before);  // nothing of the agent's was carried or merged
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/a2a" / (id + ".lease.json")));
}

// Without --from the plan is read from .zelk/plans/PLAN.md. The text mixes line endings and
// heading styles to pin down what starts a wave: "## Wave 1", "**Wave 2" and "- Wave 6" do, while
// the plural "Waves 1–3" and the tab-indented "Wave 7" belong to the body above them.
TEST_F(LoopRunE2E, SeedChainsThePlansWaves) {
  repo.write(".zelk/plans/PLAN.md",
             "Intro text is no wave.\r\n## Wave 1 — Setup.\r\n  keep indent\r\n\r\nlast\r\n**Wave 2: API**\n"
             "Waves 1–3 are a body line\n- Wave 6\n\tWave 7 is a body line too\n");
  auto seeded = zelk({"crew", "seed", "--json", "--agent", "fake"});
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  const Json ids = zelk::json::parse(seeded.out).value();
  ASSERT_EQ(ids.size(), 3u);
  struct Want {
    std::string title, input, criteria;
    // Each wave depends on the one before it, so the three can only be worked in the order of the
    // plan.
    std::vector<std::string> deps;
  } want[] = {
      {"Wave 1 — Setup", "keep indent\n\nlast", "keep indent\n\nlast", {}},
      {"Wave 2: API", "Waves 1–3 are a body line", "Waves 1–3 are a body line", {ids[0]}},
      {"- Wave 6", "Wave 7 is a body line too", "Wave 7 is a body line too", {ids[1]}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Json n = node(ids[i]);
    EXPECT_EQ(n["title"], want[i].title) << i;
    EXPECT_EQ(n["input"], want[i].input) << i;
    EXPECT_EQ(n["acceptance_criteria"], want[i].criteria) << i;
    EXPECT_EQ(n["depends_on"], Json(want[i].deps)) << i;
    EXPECT_EQ(n["task_kind"], "wave");
    EXPECT_EQ(n["agent_kind"], "fake");
    EXPECT_EQ(n["tags"], Json::array({"seed"}));
  }
  // A heading alone is not enough; a plan without any wave is an error that names the file.
  repo.write("empty.md", "# Plan\nno sections\n");
  auto none = zelk({"crew", "seed", "--from", "empty.md"});
  EXPECT_EQ(none.status, 1);
  // Both streams are joined, so the check doesn't depend on which one carries the message.
  EXPECT_NE((none.out + none.err).find("no waves found in empty.md"), std::string::npos) << none.err;
}

TEST_F(LoopRunE2E, DryRunAndPlace) {
  // The node is added with an empty agent, so the "fake" in the plan below comes from the run's
  // own --agent option.
  zelk({"crew", "add", "first", "--agent", ""});
  auto plan = zelk({"crew", "run", "--dry-run", "--json", "--agent", "fake"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  const Json p = zelk::json::parse(plan.out).value();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["agent"], "fake");
  // rfind with position 0 can match only at the very start, so this tests that the prompt begins
  // with the given text and says nothing about the rest.
  EXPECT_EQ(p[0]["prompt"].get<std::string>().rfind(
                "You are an autonomous coding agent working one task from the Zelk Loop dependency graph.\n\nTASK: first\n\n",
                0),
            0u);
  // An unknown place is refused with exit code 1 and a message that quotes the value given.
  auto bad = zelk({"crew", "run", "--place", "moon"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE((bad.out + bad.err).find("--place must be 'local' or 'cloud', got 'moon'"), std::string::npos);
}

}  // namespace
