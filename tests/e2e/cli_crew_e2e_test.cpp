// zelk crew (and its alias loop) end to end: the built binary in scratch git repositories,
// from the root and from a subdirectory. The verbs on a small graph in text and JSON, the
// three verbs that are not built, the git sync between two clones through a bare remote, and
// the cloud bridge against a loopback board.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

// What `zelk init` keeps out of git under .zelk: the graph folder among the runtime state.
constexpr const char* kZelkGitignore = "a2a/\ncrew/\nactivity.jsonl\n*.lock\n";

// Runs the built program in a scratch repository with one commit. The tests mint nodes through
// add, act on them through crew, and read the outcome from the program's output or from the files
// under .zelk.
class CliCrewE2E : public zelk_e2e::RepoTest {
 protected:
  // The identity is set before the commit that needs it. The nested directory stays empty, and git
  // does not track empty directories, so it adds nothing to the repository's status.
  CliCrewE2E() {
    set_user("Ana Test", "ana@example.com");
    repo.write("README.md", "hi\n");
    repo.git({"add", "README.md"});
    repo.git({"commit", "-q", "-m", "init"});
    stdfs::create_directories(repo.root() / "src" / "deep");
  }

  stdfs::path sub() const { return repo.root() / "src" / "deep"; }

  // Mirroring to the cloud is switched off by default, so an edit sends no request unless a test
  // asks for it. Since extra is joined last, passing ZELK_NO_CLOUD_MIRROR as nullopt switches it
  // on again. The input goes to the program's standard input, which plan-apply reads.
  Ran crew(std::vector<std::string> args, const zelk_e2e::Env& extra = {},
           const std::optional<stdfs::path>& cwd = std::nullopt,
           std::optional<std::string> input = std::nullopt) const {
    args.insert(args.begin(), "crew");
    return run(ZELK_BIN, args, zelk_e2e::joined({{"ZELK_NO_CLOUD_MIRROR", "1"}}, extra), cwd, std::move(input));
  }

  // A node minted through the program; its full id.
  std::string add(std::vector<std::string> args) const {
    // crew puts its own word in front afterwards, so the final order is crew, add, the caller's
    // arguments and --json.
    args.insert(args.begin(), "add");
    args.push_back("--json");
    const Ran r = crew(args);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string. EXPECT records the failure, and unreadable output gives an empty id.
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = zelk::json::parse(r.out);
    EXPECT_TRUE(j) << r.out;
    return j ? (*j)["id"].get<std::string>() : std::string();
  }
};

// The id as text output shows it, without its first two characters. An empty id from a failed add
// would make substr throw.
std::string short_of(const std::string& id) { return id.substr(2); }

// Keeps the order in which the document yields its keys, so comparing against a list checks order
// as well as presence.
std::vector<std::string> keys_of(const Json& doc) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

// The keys of a node in output order. They are present even when they have no value: a node
// without a lease still carries the key, as null.
const std::vector<std::string> kNodeKeys = {
    "id",         "title",         "input",           "acceptance_criteria", "task_kind", "parent_task_id",
    "depends_on", "status",        "priority",        "agent_kind",          "place",     "branch",
    "tags",       "commit_sha",    "result",          "error_message",       "assignee",  "lease",
    "remote_id",  "board_task_id", "external_source", "external_id",         "crew_id",   "created_at",
    "updated_at"};

}  // namespace

// Runs each view twice, at the root and two levels down, and expects identical bytes. Even without
// a graph the crew main is listed with zero counts, while the other list views give an empty
// array.
TEST_F(CliCrewE2E, EmptyGraphNoticesFromRootAndSubdirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"ready"}, "Ready set is empty — nothing unblocked to work on.\n"},
      {{"list"}, "Graph is empty. `zelk loop add <title>` to mint a node.\n"},
      {{"status"}, "0 ready · 0 planned · 0 unrunnable · 0 blocked · 0 working · 0 done · 0 other\n"},
      {{"ready", "--json"}, "[]\n"},
      {{"list", "--json"}, "[]\n"},
      {{"status", "--json"},
       "{\"ready\":0,\"planned\":0,\"unrunnable\":0,\"blocked\":0,\"working\":0,\"done\":0,\"other\":0}\n"},
      {{"runs"}, "No runs yet — `zelk loop run` records each run here.\n"},
      {{"runs", "--json"}, "[]\n"},
      {{"crews", "--json"},
       "[{\"id\":\"main\",\"title\":\"Main "
       "crew\",\"description\":null,\"total\":0,\"ready\":0,\"working\":0,\"done\":0,"
       "\"failed\":0}]\n"},
      {{"attach-targets"}, "· No existing goals yet — new tasks start their own flow.\n"},
      {{"review", "--json"}, "[]\n"},
  };
  for (const auto& c : cases) {
    for (const auto& cwd : {repo.root(), sub()}) {
      const Ran r = crew(c.args, {}, cwd);
      EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
      EXPECT_EQ(r.out, c.out) << c.args[0];
      // An empty graph is a normal answer, so the notice goes to standard output and the status
      // stays 0.
      EXPECT_EQ(r.err, "");
    }
  }
  // Checked after all the views have run, so one that created its folder on first use would be
  // caught.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk")) << "a view writes nothing";
}

// The first half reads a fixed graph through both command names. The second half edits that graph
// step by step, so each expected line there depends on the edits above it.
TEST_F(CliCrewE2E, VerbsOnASmallGraphCrewAndLoopAlike) {
  // Three nodes cover the cases: alpha is free, beta waits for alpha, and gamma is free but of low
  // priority. The ready list therefore shows alpha before gamma and leaves beta under blocked.
  const std::string a = add({"alpha", "--ac", "alpha works", "-p", "critical"});
  // The place is given as "Laptop" and displayed as local, so other spellings than the two named
  // in the error for "mars" are accepted.
  const std::string b = add({"beta", "--ac", "beta works", "--dep", a, "-p", "high", "--place", "Laptop"});
  // The tag list is split at the comma, and goal:ship is what puts gamma in the goal ship for
  // attach-targets, pause and resume.
  const std::string c = add({"gamma", "-p", "low", "--tags", "goal:ship, extra"});
  const std::string A = short_of(a), B = short_of(b), C = short_of(c);

  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: JSON, judged below
  };
  // Rows with text are compared whole. The node listings hold creation and update times that
  // cannot be written down beforehand, so their JSON is checked by structure. The show with five
  // characters of alpha's id relies on a prefix being enough to find a node.
  const std::vector<Case> cases = {
      {{"ready"}, "READY (2)\n  " + A + "  alpha  [submitted] critical\n  " + C + "  gamma  [submitted] low\n"},
      {{"list"},
       "\nREADY (2)\n  " + A + "  alpha  [submitted] critical\n  " + C +
           "  gamma  [submitted] low\n"
           "\nBLOCKED (1)\n  " +
           B + "  beta  [submitted] high  ▪ local\n       depends on: " + A + "\n       waiting on: " + A + "\n"},
      {{"status"}, "2 ready · 0 planned · 0 unrunnable · 1 blocked · 0 working · 0 done · 0 other\n"},
      {{"show", B},
       "  " + B + "  beta  [submitted] high  ▪ local\n       depends on: " + A + "\n       accept: beta works\n"},
      {{"show", "nope"}, ""},
      {{"crews"}, "main  Main crew  ·  3 task(s)  ·  0 working  ·  0 done\n"},
      {{"attach-targets"}, "Goals you can attach new work to:\n\n  ship (1 step)\n      ↳ after gamma\n"},
      {{"ready", "--json"}, ""},
      {{"list", "--json"}, ""},
      {{"show", A.substr(0, 5), "--json"}, ""},
      {{"status", "--json"},
       "{\"ready\":2,\"planned\":0,\"unrunnable\":0,\"blocked\":1,\"working\":0,\"done\":0,\"other\":0}\n"},
      {{"crews", "--json"}, ""},
      {{"plan-context"}, ""},
  };
  for (const auto& cs : cases) {
    const Ran root_run = crew(cs.args);
    // `loop` is the same command, and a subdirectory sees the repository's graph.
    std::vector<std::string> loop_args = cs.args;
    // This run does not pass through crew, so the switch that turns the mirror off has to be given
    // again.
    loop_args.insert(loop_args.begin(), "loop");
    const Ran loop_run = run(ZELK_BIN, loop_args, {{"ZELK_NO_CLOUD_MIRROR", "1"}}, sub());
    // These rows only read, so nothing changes between the two runs and the outputs can be
    // compared byte for byte.
    EXPECT_EQ(loop_run.out, root_run.out) << cs.args[0];
    EXPECT_EQ(loop_run.err, root_run.err) << cs.args[0];
    EXPECT_EQ(loop_run.status, root_run.status) << cs.args[0];
    // The failing row also has an empty expected text, so it is handled before the status check
    // and before the JSON branch, both of which would reject it.
    if (cs.args == std::vector<std::string>{"show", "nope"}) {
      EXPECT_EQ(root_run.status, 1);
      EXPECT_EQ(root_run.out, "");
      EXPECT_EQ(root_run.err, "Error: \"node nope not found\"\n");
      continue;
    }
    EXPECT_EQ(root_run.status, 0) << cs.args[0] << root_run.err;
    EXPECT_EQ(root_run.err, "");
    if (!cs.out.empty()) {
      EXPECT_EQ(root_run.out, cs.out) << cs.args[0];
      continue;
    }
    auto doc = zelk::json::parse(root_run.out);
    ASSERT_TRUE(doc) << root_run.out;
    const std::string verb = cs.args[0];
    if (verb == "ready") {
      ASSERT_EQ(doc->size(), 2u);
      // alpha is critical and gamma is low, so the order by priority holds in JSON as well.
      EXPECT_EQ((*doc)[0]["id"], a);
      EXPECT_EQ(keys_of((*doc)[1]), kNodeKeys);
    } else if (verb == "list") {
      ASSERT_EQ(doc->size(), 3u);
      for (const auto& n : *doc) EXPECT_EQ(keys_of(n), kNodeKeys);
      // The single newline is the one that ends the output, so the whole list is on one line.
      EXPECT_EQ(std::count(root_run.out.begin(), root_run.out.end(), '\n'), 1) << "compact";
    } else if (verb == "show") {
      EXPECT_EQ((*doc)["id"], a);
      EXPECT_EQ(keys_of(*doc), kNodeKeys);
      // rfind with position 0 tests for a prefix without searching the rest of the text.
      EXPECT_EQ(root_run.out.rfind("{\n  \"id\": ", 0), 0u) << "indented";
    } else if (verb == "crews") {
      EXPECT_EQ(keys_of((*doc)[0]), (std::vector<std::string>{"id", "title", "description", "total", "ready", "working",
                                                              "done", "failed"}));
    } else if (verb == "plan-context") {
      EXPECT_EQ(keys_of(*doc),
                (std::vector<std::string>{"considered", "deferred", "chunk_count", "chunks", "how_to_apply"}));
      EXPECT_GT(std::count(root_run.out.begin(), root_run.out.end(), '\n'), 3) << "indented without --json";
    }
  }

  // The edits, each through the alias from the subdirectory as well.
  const Ran dep = crew({"dep", C, a}, {}, sub());
  // The first line repeats the ids as they were typed, gamma's short and alpha's full, while the
  // node listing under it uses the short form throughout.
  EXPECT_EQ(dep.out,
            "edge added: " + C + " → " + a + "\n  " + C + "  gamma  [submitted] low\n       depends on: " + A + "\n");
  // gamma already depends on alpha, so the reverse edge would close a loop of two.
  EXPECT_EQ(crew({"dep", a, c}).err, "Error: \"adding " + a + "→" + c + " would create a dependency cycle\"\n");
  // Completing alpha satisfies the dependency of both other nodes, which is why the ready list
  // further down shows beta and gamma.
  EXPECT_EQ(crew({"set", A, "completed"}).out, A + " → completed\n");
  // "done" is a heading in the status counts but not a status a node can have; the word for that
  // is completed.
  EXPECT_EQ(crew({"set", A, "done"}).err, "Error: \"invalid status 'done'\"\n");
  EXPECT_EQ(crew({"pause", "--goal", "ship"}).out, "⏸ paused 1 task(s)\n");
  // In JSON the ids come out in full, so a script can pass them to another command, including add
  // --dep.
  EXPECT_EQ(crew({"resume", "--goal", "ship", "--json"}).out, "[\"" + c + "\"]\n");
  EXPECT_EQ(crew({"pause", B, "--crew", "main"}).err, "Error: \"give a node id OR a --goal/--crew scope, not both\"\n");
  EXPECT_EQ(crew({"offer", B}).out, B + " offered → submitted\n");
  // The crew id is the title in lower case with a hyphen for the space. The unknown task zzz is
  // left out of moved and does not make the command fail.
  EXPECT_EQ(crew({"spawn", "Docs Crew", "--task", B, "--task", "zzz", "--json"}).out,
            "{\"id\":\"docs-crew\",\"title\":\"Docs Crew\",\"moved\":[\"" + B + "\"]}\n");
  // beta is high and gamma low, so beta comes first. The dependency lines stay although alpha is
  // complete: they show the edges, not what is still being waited for.
  EXPECT_EQ(crew({"ready"}, {}, sub()).out, "READY (2)\n  " + B +
                                                "  beta  [submitted] high  ▪ local\n       depends on: " + A + "\n  " +
                                                C + "  gamma  [submitted] low\n       depends on: " + A + "\n");
  // The edge from gamma to itself is skipped and counted, and the rest of the plan is still
  // applied. The leading newline shows that blank space before the JSON is accepted.
  const Ran applied = crew({"plan-apply"}, {}, sub(),
                           "\n{\"edges\":[{\"task\":\"" + c + "\",\"depends_on\":\"" + c +
                               "\"}],"
                               "\"goals\":[{\"goal\":\"launch\",\"tasks\":[\"" +
                               b + "\"]}]}\n");
  EXPECT_EQ(applied.out, "✓ wired 0 edge(s) (1 skipped), 0 task(s) connected, 1 goal(s), 0 objective(s)\n");
  // An empty object is valid JSON, but a plan without any of its three parts is refused instead of
  // reported as a success with zero counts.
  EXPECT_EQ(crew({"plan-apply"}, {}, std::nullopt, "{}").err,
            "Error: \"nothing to apply — provide at least one of edges, goals, objectives\"\n");
  EXPECT_EQ(crew({"add", "x", "--place", "mars"}).err, "Error: \"--place must be 'local' or 'cloud', got 'mars'\"\n");
  // alpha exists, yet its short id is not found here. Unlike dep, set and show, the --dep option
  // of add needs the full id, which is why beta was created with it.
  EXPECT_EQ(crew({"add", "x", "--dep", A}).err, "Error: \"dependency " + A + " not found\"\n");
  // Nothing went below the subdirectory.
  EXPECT_FALSE(stdfs::exists(sub() / ".zelk"));
}

// The test captures the output, so colours appear when CLICOLOR_FORCE asks for them and are absent
// otherwise.
TEST_F(CliCrewE2E, StylesFollowTheTerminalConventionWithTheSameWords) {
  const std::string a = add({"alpha", "--ac", "works", "-p", "high", "--place", "cloud"});
  const Ran styled = crew({"ready"}, {{"CLICOLOR_FORCE", "1"}});
  // The escape codes are written out in full, which also fixes where each style ends: the count
  // and the status in brackets stay unstyled.
  EXPECT_EQ(styled.out, "\x1b[32;1mREADY\x1b[0m (1)\n  \x1b[33;1m" + short_of(a) +
                            "\x1b[0m  \x1b[1malpha\x1b[0m  [submitted] \x1b[33mhigh\x1b[0m\x1b[36m  ☁ cloud\x1b[0m\n");
  const Ran plain = crew({"ready"});
  // Removing the escape sequences must leave the plain output exactly, so no information is
  // carried by colour alone.
  EXPECT_EQ(std::regex_replace(styled.out, std::regex("\x1b\\[[0-9;]*m"), ""), plain.out);
  // The value 0 means that colour is not forced, although the variable is set.
  EXPECT_EQ(crew({"ready"}, {{"CLICOLOR_FORCE", "0"}}).out, plain.out);
  // --accessible belongs to the program and not to the verb, so it goes before crew. It wins over
  // the request for colour.
  EXPECT_EQ(run(ZELK_BIN, {"--accessible", "crew", "ready"}, {{"CLICOLOR_FORCE", "1"}}).out, plain.out);
}

TEST_F(CliCrewE2E, PushAnswersUnderBothNames) {
  for (const char* name : {"crew", "loop"}) {
    const Ran r = run(ZELK_BIN, {name, "push", "--dry-run"}, {}, sub());
    // No cloud address or token is given. With no graph there is nothing to send, so their absence
    // is not an error.
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "No crew graph in this repo — nothing to push.\n") << name;
    EXPECT_EQ(r.err, "");
  }
  // The grammar reads their options: a bad value is a usage error.
  EXPECT_EQ(crew({"run", "--max", "-1"}).status, 2);
  // Status 2 marks arguments that could not be read, apart from the status 1 of a command that ran
  // and failed.
  EXPECT_EQ(crew({"push", "--limit", "ten"}).status, 2);
}

// ---- git sync ----------------------------------------------------------------------------------

class CliCrewSyncE2E : public CliCrewE2E {
 protected:
  // The ignore file is committed and pushed before the peer is cloned, so both sides start with
  // the same rules. The base constructor has already made the first commit. The bare repository is
  // created with main as its branch so that the clone checks out main.
  CliCrewSyncE2E() {
    // This ignores the very folder that holds the node files, so an ordinary git add passes them
    // over. Sync has to get them into a commit all the same.
    repo.write(".zelk/.gitignore", kZelkGitignore);
    repo.git({"add", ".zelk/.gitignore"});
    repo.git({"commit", "-q", "-m", "zelk ignores its runtime state"});
    zelk_test::git(bare.path(), {"init", "-q", "--bare", "-b", "main", "."});
    repo.git({"remote", "add", "origin", bare.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    zelk_test::git(peer_dir.path(), {"clone", "-q", bare.path().string(), "peer"});
    zelk_test::git(peer(), {"config", "user.name", "Bo Peer"});
    zelk_test::git(peer(), {"config", "user.email", "bo@example.com"});
  }

  stdfs::path peer() const { return peer_dir.path() / "peer"; }

  zelk_test::TempDir bare{"crew-bare"};
  zelk_test::TempDir peer_dir{"crew-peer"};
};

// One node travels from this clone through the bare remote to the peer, and then its removal does.
// At each stage the test also checks what must stay behind: leases and other staged work.
TEST_F(CliCrewSyncE2E, ANodeAddedInOneCloneIsReadyInTheOther) {
  const std::string id = add({"ship the login", "--ac", "login works"});
  // A lease beside it (as a worker's claim leaves one), and unrelated staged work.
  repo.write(".zelk/a2a/" + id + ".lease.json",
             "{\n  \"holder\": \"w\",\n  \"acquired_at\": 1,\n  \"expires_at\": 2\n}");
  // Two kinds of staged work are set up, a change to a tracked file and a new file, because a
  // commit limited to certain paths has to leave both alone.
  repo.write("README.md", "hi\nstaged\n");
  repo.git({"add", "README.md"});
  repo.write("notes.txt", "new and staged\n");
  repo.git({"add", "notes.txt"});

  const Ran synced = crew({"sync"}, {}, sub());
  EXPECT_EQ(synced.status, 0) << synced.err;
  // The text names the steps that took effect, in the order they ran. Later runs with nothing to
  // commit show a shorter line.
  EXPECT_EQ(synced.out, "↕ committed graph · pulled · pushed (main)\n");
  // The commit holds the node file only; the other staged changes stay staged and uncommitted.
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=%s", "HEAD"}),
            "zelk: sync task graph\n\n.zelk/a2a/" + id + ".json");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "README.md\nnotes.txt");
  // The remote's tree is read as well as the commit. The lease lies in the same folder as the node
  // file and must not appear here.
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", "origin/main", ".zelk"}),
            ".zelk/.gitignore\n.zelk/a2a/" + id + ".json");

  // The peer has staged work of its own on a tracked file; the pull keeps it staged.
  zelk_test::write_file(peer() / "README.md", "hi\npeer staged\n");
  zelk_test::git(peer(), {"add", "README.md"});
  const Ran pulled = run(ZELK_BIN, {"loop", "sync", "--json"}, {{"ZELK_NO_CLOUD_MIRROR", "1"}}, peer());
  EXPECT_EQ(pulled.status, 0) << pulled.err;
  // The peer has no graph changes of its own, so the pull is the one step done. Its staged
  // README.md does not count as something to commit.
  EXPECT_EQ(pulled.out,
            "{\"branch\":\"main\",\"remote\":\"origin\",\"committed\":false,\"pulled\":true,\"pushed\":false,\"notes\":"
            "[]}\n");
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(peer(), {"diff", "--cached", "--name-only"}).out), "README.md");
  EXPECT_EQ(zelk_test::read_text(peer() / "README.md"), "hi\npeer staged\n");
  EXPECT_FALSE(stdfs::exists(peer() / ".zelk" / "a2a" / (id + ".lease.json"))) << "no lease travels";
  const Ran ready = run(ZELK_BIN, {"crew", "ready", "--json"}, {}, peer());
  auto doc = zelk::json::parse(ready.out);
  ASSERT_TRUE(doc) << ready.out;
  // Exactly one node, so the lease file beside it was not taken for a node either.
  ASSERT_EQ(doc->size(), 1u);
  EXPECT_EQ((*doc)[0]["id"], id);
  EXPECT_EQ((*doc)[0]["lease"], nullptr);

  // Nothing new: the pull alone, nothing pushed.
  EXPECT_EQ(crew({"sync"}).out, "↕ pulled (main)\n");
  // A node removed here is removed there; the lease left beside it never travels.
  const std::string second = add({"second node", "--ac", "works"});
  EXPECT_EQ(crew({"sync"}).out, "↕ committed graph · pulled · pushed (main)\n");
  // The file is deleted directly, without a verb, so sync has to notice by itself that a tracked
  // node file is missing and commit the deletion. The lease file stays on disk.
  stdfs::remove(repo.root() / ".zelk" / "a2a" / (id + ".json"));
  EXPECT_EQ(crew({"sync"}).out, "↕ committed graph · pulled · pushed (main)\n");
  EXPECT_EQ(repo.git({"ls-tree", "-r", "--name-only", "origin/main", ".zelk/a2a"}), ".zelk/a2a/" + second + ".json");
  EXPECT_EQ(run(ZELK_BIN, {"crew", "sync", "--pull-only"}, {}, peer()).out, "↕ pulled (main)\n");
  const Ran after = run(ZELK_BIN, {"crew", "list", "--json"}, {}, peer());
  auto left = zelk::json::parse(after.out);
  ASSERT_TRUE(left) << after.out;
  // The pull deleted the peer's copy of the first node, so a removal travels like any other
  // change.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0]["id"], second);
  // Each flag rules out the other's step, which leaves nothing to do. This is reported as a normal
  // result.
  EXPECT_EQ(crew({"sync", "--pull-only", "--push-only"}).out, "↕ nothing to sync (main)\n");
  // A pull that fails becomes a note under the summary and the status stays 0, so scripts have to
  // read the notes to learn of it.
  const Ran bad_remote = crew({"sync", "--pull-only", "--remote", "nowhere"});
  EXPECT_EQ(bad_remote.status, 0);
  // Just the start is compared, because the rest of the line is the reason for the failed pull and
  // may vary.
  EXPECT_EQ(bad_remote.out.rfind("↕ nothing to sync (main)\n  ! pull: ", 0), 0u) << bad_remote.out;
  // The form with the equals sign gets a value with leading dashes past the option parser. git
  // would read such a value as an option, so the command refuses it as a remote name.
  EXPECT_EQ(crew({"sync", "--remote=--upload-pack=touch x"}).err,
            "Error: \"--remote must name a remote, got '--upload-pack=touch x'\"\n");
  // A detached HEAD names no branch to pull from or push to. This case comes last because it
  // leaves the repository in that state.
  repo.git({"checkout", "-q", "--detach"});
  const Ran detached = crew({"sync"});
  EXPECT_EQ(detached.status, 1);
  EXPECT_EQ(detached.err, "Error: \"not on a branch — cannot sync the task graph\"\n");
}

// ---- cloud bridge ---------------------------------------------------------------------------------

namespace {

// A cloud task board on 127.0.0.1: rows by id, the list of submitted rows, a row by id, new rows
// from POST and changes by PATCH. Anything else is a 404 and shows in the record.
class Board {
 public:
  // The server calls answer through this pointer, so the other members must exist before a request
  // can arrive.
  Board() : server_([this](const zelk_test::StubRequest& r) { return answer(r); }) {}

  std::string origin() const { return server_.origin(); }
  // The record grows over the whole test. Tests note its size before a command and compare
  // afterwards to see what that command sent.
  std::vector<zelk_test::StubRequest> requests() const { return server_.requests(); }

  // Replaces the whole row, including fields the program had written to it, and makes the stored
  // id match the key.
  void put(const std::string& id, Json row) {
    std::lock_guard lock(mu_);
    row["id"] = id;
    rows_[id] = std::move(row);
  }
  Json row(const std::string& id) {
    std::lock_guard lock(mu_);
    // The count check comes first because operator[] on a map would insert an empty row, which the
    // board would then serve. An unknown id gives a null value.
    return rows_.count(id) ? rows_[id] : Json();
  }

 private:
  // Holds the lock for the whole request. put and row take the same lock, which is not recursive,
  // so calling them from here would deadlock.
  zelk_test::StubResponse answer(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mu_);
    const std::string base = "/api/v2/a2a/tasks";
    // The query is cut off, so the list is filtered by status alone and takes no account of repo
    // or limit. Without a "?" find returns npos and substr keeps the whole target.
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == base && r.method == "GET") {
      Json tasks = Json::array();
      // The map yields rows sorted by id, which fixes the order in which the program meets them
      // and so the order of its notes: "../../admin", then "r/3", then "r3?".
      for (const auto& [id, row] : rows_) {
        if (row.value("status", "") == "submitted") tasks.push_back(row);
      }
      return {200, Json{{"tasks", tasks}}.dump(), {}};
    }
    if (path == base && r.method == "POST") {
      auto body = zelk::json::parse(r.body);
      // Ids follow the order of creation, row-1, row-2 and so on, and the tests rely on this to
      // tell which node was sent first.
      const std::string id = "row-" + std::to_string(++made_);
      Json row = body ? *body : Json::object();
      row["id"] = id;
      // A new row starts as submitted whatever the body said. Any other status therefore needs a
      // PATCH after the POST, which explains the pairs of requests counted in the tests.
      row["status"] = "submitted";
      rows_[id] = row;
      return {201, Json{{"id", id}}.dump(), {}};
    }
    if (path.rfind(base + "/", 0) == 0) {
      // Everything after the base path is taken as the id, further slashes included, so a wrongly
      // built target finds no row and gets a 404.
      const std::string id = path.substr(base.size() + 1);
      if (!rows_.count(id)) return {404, "{\"error\":\"no such row\"}", {}};
      if (r.method == "GET") return {200, rows_[id].dump(), {}};
      if (r.method == "PATCH") {
        auto body = zelk::json::parse(r.body);
        // The merge works on top-level keys: a metadata object in the body replaces the stored one
        // completely. A body that does not parse changes nothing.
        if (body) rows_[id].update(*body);
        return {200, rows_[id].dump(), {}};
      }
    }
    return {404, "{}", {}};
  }

  std::mutex mu_;
  std::map<std::string, Json> rows_;
  int made_ = 0;
  // Declared last so that it is built after the lock and the rows its handler uses, and destroyed
  // before them.
  zelk_test::StubHttpServer server_;
};

}  // namespace

// Three syncs against one board: the first pulls and offers, the second exchanges finished work,
// and the third finds nothing to do. The board's record of requests is then checked as a whole.
TEST_F(CliCrewE2E, CloudSyncPullsOffersAdoptsAndReports) {
  Board board;
  // The summary's acme/widgets comes from this remote.
  repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  // The row carries values that need tidying on the way in: text of two lines, a prefix repeated
  // in agent_kind and a tag that is not a string.
  board.put("r1", Json{{"status", "submitted"},
                       {"input_text", "Fix the login\nwith the details"},
                       {"agent_kind", "a2a:a2a:codex"},
                       {"acceptance_criteria", "login works"},
                       {"tags", Json::array({"x", 7})},
                       {"branch", "feat/login"}});
  board.put("r2", Json{{"status", "submitted"}, {"task_kind", "plan"}, {"input_text", "a plan"}});
  board.put("../../admin", Json{{"status", "submitted"}, {"input_text", "climb out"}});
  // Two ids that would name row r3 once their "/" and "?" were dropped.
  board.put("r/3", Json{{"status", "submitted"}, {"input_text", "reach another row"}});
  board.put("r3?", Json{{"status", "submitted"}, {"input_text", "sneak a query"}});
  // The plain id r3 is valid, so this row must be pulled once on its own account. Its empty text
  // tests the fallback title.
  board.put("r3", Json{{"status", "submitted"}, {"input_text", ""}});
  // The place "box" is accepted as a cloud place, so this node is offered to the board during the
  // sync.
  const std::string placed = add({"run me in the cloud", "--place", "box", "--ac", "it ran"});
  // The address ends in a slash, which must not lead to a double slash in the targets; the pattern
  // near the end of the test would reject one.
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", board.origin() + "/"}, {"ZELK_CLOUD_TOKEN", "tok"}};

  const Ran first = crew({"cloud-sync"}, cloud, sub());
  EXPECT_EQ(first.status, 0) << first.err;
  // The two pulled rows are r1 and r3, and the one sent is the node placed in the cloud. The plan
  // row r2 is passed over without a note, unlike the three rows with unusable ids.
  EXPECT_EQ(first.out,
            "☁ cloud pulled 2 · sent 1 · pushed 0 (acme/widgets)\n"
            "  ! skip \"../../admin\": the row id is not a plain id\n"
            "  ! skip \"r/3\": the row id is not a plain id\n"
            "  ! skip \"r3?\": the row id is not a plain id\n");
  // Pulled rows are nodes, linked and claimed.
  const Ran listed = crew({"list", "--json"});
  auto nodes = zelk::json::parse(listed.out);
  ASSERT_TRUE(nodes) << listed.out;
  std::map<std::string, Json> by_remote;
  for (const auto& n : *nodes) {
    // Nodes without a row have a null remote_id and are left out.
    if (n["remote_id"].is_string()) by_remote[n["remote_id"]] = n;
  }
  ASSERT_EQ(by_remote.count("r1"), 1u);
  // References into a std::map stay valid when other entries are added, so r1 can still be used
  // after the lookups below.
  const Json& r1 = by_remote["r1"];
  // The title is the first line of the text, while input keeps all of it.
  EXPECT_EQ(r1["title"], "Fix the login");
  EXPECT_EQ(r1["input"], "Fix the login\nwith the details");
  EXPECT_EQ(r1["agent_kind"], "codex");
  // The number 7 is dropped and the row is still accepted.
  EXPECT_EQ(r1["tags"], Json::array({"x"}));
  EXPECT_EQ(r1["branch"], "feat/login");
  EXPECT_EQ(r1["task_kind"], "task");
  EXPECT_EQ(by_remote["r3"]["title"], "(cloud task)");
  // The row named no agent, so the node gets the default.
  EXPECT_EQ(by_remote["r3"]["agent_kind"], "claude");
  EXPECT_EQ(by_remote.count("r2"), 0u) << "plan rows are not pulled";
  EXPECT_EQ(by_remote.size(), 3u) << "r1, r3 and the offered row; no id holding / or ?";
  // Claiming moves the row out of submitted, so the next list no longer contains it and it is not
  // pulled twice.
  EXPECT_EQ(board.row("r1")["status"], "working");
  EXPECT_EQ(board.row("r3")["status"], "working");
  // The cloud-placed node is offered as a row and linked to it.
  EXPECT_EQ(by_remote.count("row-1"), 1u);
  EXPECT_EQ(by_remote["row-1"]["id"], placed);
  const Json offered = board.row("row-1");
  EXPECT_EQ(offered["repo"], "acme/widgets");
  EXPECT_EQ(offered["task_kind"], "task");
  EXPECT_EQ(offered["acceptance_criteria"], "it ran");
  EXPECT_EQ(offered["branch"], "main");
  EXPECT_EQ(keys_of(offered).front(), "agent_kind");

  // The board finishes the offered row; the pulled one finishes here.
  board.put("row-1", Json{{"status", "completed"}, {"commit_sha", "abc123"}, {"result", Json{{"ok", true}}}});
  // This edit runs without a cloud address and with the mirror off, so the board still shows r1 as
  // working until the next sync sends the change.
  EXPECT_EQ(crew({"set", r1["id"], "completed"}).status, 0);
  const Ran second = crew({"cloud-sync", "--json"}, cloud);
  EXPECT_EQ(second.status, 0) << second.err;
  auto summary = zelk::json::parse(second.out);
  ASSERT_TRUE(summary) << second.out;
  EXPECT_EQ(keys_of(*summary),
            (std::vector<std::string>{"repo", "pulled", "pushed", "offered", "adopted", "pull_error", "notes"}));
  EXPECT_EQ((*summary)["pulled"], 0);
  EXPECT_EQ((*summary)["offered"], 0);
  // Adopted counts the offered node whose outcome came back from the board, and pushed counts r1,
  // whose outcome went there.
  EXPECT_EQ((*summary)["adopted"], 1);
  EXPECT_EQ((*summary)["pushed"], 1);
  EXPECT_EQ(board.row("r1")["status"], "completed");
  const Ran adopted = crew({"show", placed, "--json"});
  auto node = zelk::json::parse(adopted.out);
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)["status"], "completed");
  // Status, commit and result are all copied from the row, so the node reads as if the work had
  // been done here.
  EXPECT_EQ((*node)["commit_sha"], "abc123");
  EXPECT_EQ((*node)["result"], Json({{"ok", true}}));
  EXPECT_NE(std::find((*node)["tags"].begin(), (*node)["tags"].end(), "cloud:pushed"), (*node)["tags"].end());

  // A third run sends nothing new: one read of the board, no write.
  const std::size_t before = board.requests().size();
  const Ran third = crew({"cloud-sync"}, cloud);
  // Just the start is compared: the three rows with unusable ids are still submitted, so their
  // notes follow again. The "sent" part is missing because nothing was offered.
  EXPECT_EQ(third.out.rfind("☁ cloud pulled 0 · pushed 0 (acme/widgets)\n", 0), 0u) << third.out;
  const auto all = board.requests();
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i].method, "GET") << all[i].target;

  // Every request went to the list or to a row of a plain id, with the token.
  const std::regex plain("^/api/v2/a2a/tasks(/[A-Za-z0-9_-]+|\\?status=submitted&repo=acme%2Fwidgets&limit=50)?$");
  std::size_t to_r3 = 0;
  for (const auto& r : all) {
    EXPECT_TRUE(std::regex_match(r.target, plain)) << r.method << " " << r.target;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
    if (r.target == "/api/v2/a2a/tasks/r3") ++to_r3;
  }
  EXPECT_EQ(to_r3, 1u) << "only r3's own claim reaches r3";

  // --push alone reads no list; without a token nothing is sent and the verb fails.
  const std::size_t before_push = board.requests().size();
  // --repo replaces the name taken from the remote, and the count is zero because the finished
  // work was already sent by the second sync.
  EXPECT_EQ(crew({"cloud-sync", "--push", "--repo", "acme/other"}, cloud).out, "☁ cloud pushed 0 (acme/other)\n");
  EXPECT_EQ(board.requests().size(), before_push);
  const Ran no_token = crew({"cloud-sync"}, {{"ZELK_CLOUD_URL", board.origin()}});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.err, "Error: \"No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.\"\n");
  // The missing token is noticed before anything goes out, so the board's record has not grown.
  EXPECT_EQ(board.requests().size(), before_push);
}

TEST_F(CliCrewE2E, ChangedNodesAreMirroredWhenACloudIsConfigured) {
  Board board;
  const std::string id = add({"mirror me", "--ac", "mirrored"});
  // The nullopt entry undoes the switch that crew sets by default. Without it the edits below
  // would send nothing.
  const zelk_e2e::Env cloud = {
      {"ZELK_CLOUD_URL", board.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}, {"ZELK_NO_CLOUD_MIRROR", std::nullopt}};
  EXPECT_TRUE(board.requests().empty()) << "add does not mirror";
  EXPECT_EQ(crew({"set", id, "working"}, cloud).status, 0);
  const auto first = board.requests();
  // An unlinked node needs two requests: the POST creates a row, which starts as submitted, and
  // the PATCH sets the real status.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].method, "POST");
  EXPECT_EQ(first[1].method, "PATCH");
  EXPECT_EQ(first[1].target, "/api/v2/a2a/tasks/row-1");
  EXPECT_EQ(board.row("row-1")["status"], "working");
  EXPECT_EQ(crew({"pause", id}, cloud).out, short_of(id) + " → paused\n");
  // Two requests before and one now make three: the row id from the first POST was kept with the
  // node, so no second row is made.
  EXPECT_EQ(board.requests().size(), 3u) << "a linked node sends its status only";
  // The paused state is sent inside metadata, under local_status.
  EXPECT_EQ(board.row("row-1")["metadata"]["local_status"], "paused");
  // The switch is on for "yes" as well as for "1".
  EXPECT_EQ(crew({"resume", id}, zelk_e2e::joined(cloud, {{"ZELK_NO_CLOUD_MIRROR", "yes"}})).status, 0);
  EXPECT_EQ(board.requests().size(), 3u) << "switched off";
}

// The first half counts requests as nodes change in groups; the second repeats the edits against a
// server that fails and compares the local results.
TEST_F(CliCrewE2E, ScopedVerbsMirrorEachNodeTheyChangeAndAFailingCloudChangesNothingHere) {
  Board board;
  const std::string a = add({"first", "--ac", "one", "--tags", "goal:ship"});
  const std::string b = add({"second", "--ac", "two", "--tags", "goal:ship"});
  const std::string other = add({"elsewhere", "--ac", "three"});
  const zelk_e2e::Env cloud = {
      {"ZELK_CLOUD_URL", board.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}, {"ZELK_NO_CLOUD_MIRROR", std::nullopt}};
  EXPECT_EQ(crew({"pause", "--goal", "ship"}, cloud).status, 0);
  // Each paused node gets its row made and its status sent; the node out of scope is left alone.
  auto seen = board.requests();
  // Two nodes in the goal, each with a POST and a PATCH, make four. A request for the third node
  // would raise the count.
  ASSERT_EQ(seen.size(), 4u);
  std::size_t posts = 0;
  for (const auto& r : seen) posts += r.method == "POST" ? 1 : 0;
  EXPECT_EQ(posts, 2u);
  EXPECT_EQ(board.row("row-1")["metadata"]["local_status"], "paused");
  EXPECT_EQ(board.row("row-2")["metadata"]["local_status"], "paused");
  EXPECT_EQ(crew({"resume", "--goal", "ship"}, cloud).status, 0);
  // Four plus one status for each of the two nodes, which are linked by now.
  EXPECT_EQ(board.requests().size(), 6u) << "linked nodes send one status each";
  EXPECT_EQ(crew({"offer", other}, cloud).status, 0);
  // The third node had no row yet, so offering it costs two requests again.
  EXPECT_EQ(board.requests().size(), 8u);

  // A cloud that answers every request with an error leaves the local outcome as it was.
  zelk_test::StubHttpServer broken([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{500, "{\"error\":\"down\"}", {}};
  });
  const zelk_e2e::Env down = {
      {"ZELK_CLOUD_URL", broken.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}, {"ZELK_NO_CLOUD_MIRROR", std::nullopt}};
  const Ran paused = crew({"pause", "--goal", "ship", "--json"}, down);
  EXPECT_EQ(paused.status, 0) << paused.err;
  // A failed mirror request is silent: neither the status nor standard error shows it.
  EXPECT_EQ(paused.err, "");
  auto ids = zelk::json::parse(paused.out);
  ASSERT_TRUE(ids) << paused.out;
  EXPECT_EQ(ids->size(), 2u);
  // Both nodes are linked, so one PATCH each is due. A count of two also shows that a failed
  // request is not repeated and that the first failure does not stop the second node.
  EXPECT_EQ(broken.requests().size(), 2u) << "one request per affected node";
  const Ran set = crew({"set", other, "working"}, down);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // Reads the node back through show with the mirror off, so the answer is the state stored here
  // and not the board's.
  const auto status_of = [&](const std::string& id) {
    auto j = zelk::json::parse(crew({"show", id, "--json"}).out);
    return j ? (*j)["status"].get<std::string>() : std::string();
  };
  EXPECT_EQ(status_of(other), "working");
  EXPECT_EQ(status_of(a), "paused");
  EXPECT_EQ(status_of(b), "paused");
}

// A dry run, a first push and a repeated push over one parent and its child. Rows refer to each
// other by the board's ids, so the order of sending matters.
TEST_F(CliCrewE2E, PushMirrorsTheGraphParentsFirst) {
  Board board;
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", board.origin() + "/"}, {"ZELK_CLOUD_TOKEN", "tok"}};
  // Without a graph the command succeeds before it looks for a cloud, as no address or token is
  // given here.
  EXPECT_EQ(crew({"push", "--json"}).out, "{\"pushed\":0,\"note\":\"no local crew graph\"}\n");
  EXPECT_EQ(crew({"push"}).out, "No crew graph in this repo — nothing to push.\n");
  // The child is the older node; its parent still goes up first.
  const std::string child = add({"Child"});
  const std::string parent = add({"Parent", "--ac", "it works"});
  const stdfs::path file = repo.root() / ".zelk/a2a" / (child + ".json");
  Json body = zelk::json::parse(zelk_test::read_text(file)).value();
  // The link is written straight into the node's file. Each command is a new process that reads
  // the file, so the next one sees it.
  body["parent_task_id"] = parent;
  zelk_test::write_text(file, body.dump(2));
  ASSERT_EQ(crew({"set", parent, "working"}).status, 0);

  const Ran dry = crew({"push", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The text before the dash is not compared. Statuses are padded to nine characters and a space;
  // a longer one such as input-required runs over and keeps the one space.
  EXPECT_EQ(dry.out.substr(dry.out.find(" — ")),
            " — 2 new, 0 already mirrored.\n  + working   Parent\n  + input-required Child\n");
  const Json plan = zelk::json::parse(crew({"push", "--dry-run", "--json"}).out).value();
  EXPECT_EQ(plan["would_create"], 2);
  // The parent was created second but is listed first, so the plan shows the order in which nodes
  // would be sent.
  EXPECT_EQ(plan["tasks"][0]["id"], parent);
  EXPECT_EQ(plan["tasks"][0]["kind"], "task");
  // The kind follows from the parent link, since the node itself was added as an ordinary one.
  EXPECT_EQ(plan["tasks"][1]["kind"], "subtask");
  EXPECT_EQ(plan["tasks"][1]["crew_id"], nullptr);
  EXPECT_TRUE(board.requests().empty()) << "a dry run sends nothing";

  // Both nodes have a null crew_id. The crews view counts such nodes under main, but push --crew
  // main does not match them and fails.
  const Ran nobody = crew({"push", "--crew", "main"}, cloud);
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("no nodes in crew 'main'"), std::string::npos) << nobody.err;
  const Ran no_token = crew({"push"}, {{"ZELK_CLOUD_URL", board.origin()}});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_NE(no_token.err.find("No cloud token configured."), std::string::npos) << no_token.err;

  // The switch of the per-node mirror does not stop a push.
  const Ran first = crew({"push", "--json"}, cloud);
  ASSERT_EQ(first.status, 0) << first.err;
  const Json counts = zelk::json::parse(first.out).value();
  EXPECT_EQ(counts["created"], 2) << first.out;
  EXPECT_EQ(counts["errors"], Json::array());
  const auto sent = board.requests();
  // Two nodes with a POST and a PATCH each, the parent's pair complete before the child's begins.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method + " " + sent[0].target, "POST /api/v2/a2a/tasks");
  EXPECT_EQ(sent[1].method + " " + sent[1].target, "PATCH /api/v2/a2a/tasks/row-1");
  // The row carries the local id in its metadata, which ties it back to the node it came from.
  EXPECT_EQ(zelk::json::parse(sent[0].body).value()["metadata"]["zelk_local_id"], parent);
  const Json child_body = zelk::json::parse(sent[2].body).value();
  EXPECT_EQ(child_body["metadata"]["zelk_local_id"], child);
  // The child refers to its parent by row id, not by local id. That id is known only once the
  // board has answered the parent's POST, so sending the child first would leave nothing to refer
  // to.
  EXPECT_EQ(child_body["parent_task_id"], "row-1");
  EXPECT_EQ(board.row("row-1")["status"], "working");
  // The row id is stored in the node's file, which is how the next push knows to update instead of
  // create.
  EXPECT_EQ(zelk::json::parse(crew({"show", child, "--json"}).out).value()["remote_id"], "row-2");

  // Once mirrored, a push sends each node's status alone.
  const Ran second = crew({"push"}, cloud);
  // Both nodes count as updated although their statuses did not change in between. The match stops
  // at the opening bracket, so what follows is left unchecked.
  EXPECT_NE(second.out.find("↑ crew push — 0 created, 2 updated, 0 unchanged, 0 failed ("), std::string::npos)
      << second.out;
  EXPECT_EQ(board.requests().size(), 6u);
  // The first push made requests 0 to 3, so index 4 is the first one of the second push.
  EXPECT_EQ(board.requests()[4].method, "PATCH");
  const Ran none = crew({"push", "--limit", "0", "--json"}, cloud);
  // A limit of zero is taken literally and sends nothing; it does not mean "no limit".
  EXPECT_NE(none.out.find("\"created\":0,\"updated\":0,\"unchanged\":0,\"failed\":0"), std::string::npos) << none.out;
}
