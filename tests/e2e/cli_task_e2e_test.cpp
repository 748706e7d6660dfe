// zelk task and zelk activity end to end, and the command sets whose verbs parse but are not
// built yet: the built program in a scratch repository, run from its root and from a
// subdirectory, several processes at once where the board is shared.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "snapshots.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;
using Args = std::vector<std::string>;

class TaskE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    // Ada is the git user, so she appears as author, claimer and actor in the expected output
    // wherever a command names nobody else.
    set_user("Ada", "ada@example.com");
    stdfs::create_directories(sub());
  }
  stdfs::path sub() const { return repo.root() / "src" / "deep"; }
  stdfs::path tasks() const { return repo.root() / ".zelk" / "tasks"; }

  // The id a `task new` printed.
  static std::string created_id(const Ran& r) {
    // For "T-0a1b2c3d created\n" this returns "T-0a1b2c3d". Without a match the result is an empty
    // string and the test carries on, with the failure recorded.
    std::smatch m;
    const std::regex id("^(T-[0-9a-f]{8}) created\n");
    EXPECT_TRUE(std::regex_search(r.out, m, id)) << r.out << r.err;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  static Json json_of(const Ran& r) {
    auto j = zelk::json::parse(r.out);
    EXPECT_TRUE(j) << r.out << r.err;
    // The first newline found must also be the last character, so output spread over several lines
    // fails even if it parses.
    EXPECT_TRUE(r.out.ends_with("\n") && r.out.find('\n') == r.out.size() - 1) << "one line: " << r.out;
    // Text that does not parse gives a null value instead of reading an empty result.
    return j ? *j : Json();
  }
  // Runs every line at once, one process each, and gives their ends in line order.
  std::vector<Ran> at_once(const std::vector<Args>& lines, const std::vector<std::string>& inputs = {}) const {
    // Sized before any thread starts, so each thread writes its own element and no lock is needed.
    // Growing the vector meanwhile would move elements under the running threads.
    std::vector<Ran> out(lines.size());
    std::vector<std::thread> threads;
    // The lambda takes a copy of i and the rest by reference; a shared i would change while
    // threads are still reading it.
    for (std::size_t i = 0; i < lines.size(); ++i)
      threads.emplace_back([&, i] {
        std::optional<std::string> input;
        // The inputs may be fewer than the lines, and an empty string means that no input is given
        // to that process.
        if (i < inputs.size() && !inputs[i].empty()) input = inputs[i];
        out[i] = run(ZELK_BIN, lines[i], {}, std::nullopt, input);
      });
    // Every thread has to be joined before out is returned, and destroying a thread that is still
    // joinable would end the whole test program.
    for (auto& t : threads) t.join();
    return out;
  }
};

std::string replaced(std::string text, const std::string& id) {
  // Searches from the start after each replacement and stops when no mark is left, with 4 being
  // the length of "{id}". An id that itself contained "{id}" would keep the loop going forever.
  for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, id);
  return text;
}

TEST_F(TaskE2E, EveryVerbInTextFromTheRootAndASubdirectory) {
  // The label list "auth, ,ui," has a blank entry and a trailing comma; both are dropped and the
  // rest trimmed, which leaves "auth, ui".
  Ran made = zelk({"task", "new", "Fix login", "-p", "high", "-l", "auth, ,ui,", "-b", "The form loses its state"},
                  {}, sub());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string id = created_id(made);
  // Kept for reuse further down. It fits again there because the steps in between undo the claim
  // and the assignment, so both columns are back to a dash.
  const std::string line1 = "{id} [high]  Fix login  by:Ada  claim:—  assign:—\n";
  EXPECT_EQ(made.out, replaced("{id} created\n" + line1 + "   status: open  labels: auth, ui\n", id));
  EXPECT_TRUE(stdfs::exists(tasks() / (id + ".json"))) << "the repository's board, not the directory's";
  EXPECT_FALSE(stdfs::exists(sub() / ".zelk"));

  struct Step {
    bool from_sub;
    Args args;
    int status;
    std::string out;  // "{id}" stands for the task's id
    std::string err = {};
  };
  // The order matters, since all steps act on one task. Bob's claim is refused because Ada holds
  // it, linking the pull request keeps the branch linked before, and "closed" finds the task as
  // "done" until it is reopened. An unknown status is an error when setting it but not when
  // listing.
  const std::vector<Step> steps = {
      {true, {"task", "claim", id}, 0, "{id} claimed by Ada\n"},
      {false, {"task", "claim", id, "--as-who", "bob"}, 1, "", "Error: \"task {id} already claimed by Ada\"\n"},
      {false, {"task", "unclaim", id}, 0, "{id} unclaimed\n"},
      {true, {"task", "assign", id, "bob"}, 0, "{id} assigned to bob\n"},
      {false, {"task", "assign", id, "NONE"}, 0, "{id} assigned to (none)\n"},
      {true, {"task", "comment", id, "first note", "--as-who", "eve"}, 0, "{id} +1 comment\n"},
      {false, {"task", "link", id, "--branch", "feat/login"}, 0, "{id} linked → pr:— branch:feat/login\n"},
      {true, {"task", "link", id, "--pr", "#12"}, 0, "{id} linked → pr:#12 branch:feat/login\n"},
      {false, {"task", "status", id, "Blocked"}, 0, "{id} blocked\n"},
      {true, {"task", "status", id, "nope"}, 1, "",
       "Error: \"unknown status: nope (open|in_progress|blocked|done|cancelled)\"\n"},
      {false, {"task", "close", id}, 0, "{id} done\n"},
      {true, {"task", "list", "-s", "closed"}, 0, line1 + "   status: done  labels: auth, ui\n"},
      {false, {"task", "reopen", id}, 0, "{id} reopened\n"},
      {true, {"task", "list", "--status", "done"}, 0, "No tasks.\n"},
      {false, {"task", "list", "--status", "not-a-status", "-a", "Bob"}, 0, "No tasks.\n"},
      {true, {"task", "list", "--status", "not-a-status", "--claimed-by", "Ada"}, 0, "No tasks.\n"},
      {false, {"task", "show", "../x"}, 1, "", "Error: \"task ../x not found\"\n"},
      {true, {"task", "show", "T-00000000"}, 1, "", "Error: \"task T-00000000 not found\"\n"},
      {false, {"task", "comment", "../x", "hi"}, 1, "", "Error: \"task ../x not found\"\n"},
  };
  for (const Step& s : steps) {
    // Names the verb and, where the line has more than three words, the value after the id, so
    // that repeated verbs can be told apart in a failure.
    SCOPED_TRACE(s.args[1] + " " + (s.args.size() > 3 ? s.args[3] : ""));
    Ran r = zelk(s.args, {}, s.from_sub ? std::optional(sub()) : std::nullopt);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.out, replaced(s.out, id));
    // Compared in full, so a step that succeeds must also leave the error stream empty.
    EXPECT_EQ(r.err, replaced(s.err, id));
  }
  Ran shown = zelk({"task", "show", id}, {}, sub());
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The number after the commenter's name changes from run to run, so it is replaced by a fixed
  // mark before the comparison.
  const std::string timeless = std::regex_replace(shown.out, std::regex("eve [0-9]+:"), "eve <at>:");
  EXPECT_EQ(timeless, replaced(line1 + "   status: open  labels: auth, ui\n\nThe form loses its state\n\n"
                                        "Comments\n  eve <at>: first note\n",
                                id));
  EXPECT_FALSE(stdfs::exists(repo.root() / "src" / ".zelk"));
  EXPECT_FALSE(stdfs::exists(sub() / ".zelk"));

  // Every change but status and link left one event in the checkout's feed.
  Ran feed = zelk({"activity", "tail", "--json"}, {}, sub());
  ASSERT_EQ(feed.status, 0) << feed.err;
  std::vector<std::string> events;
  for (const Json& e : json_of(feed)) {
    EXPECT_EQ(e["target"], id);
    events.push_back(e["actor"].get<std::string>() + " " + e["verb"].get<std::string>() + ": " +
                     e["summary"].get<std::string>());
  }
  // The newest event comes first, in reverse of the order of the steps. Bob's refused claim is
  // absent, and clearing the assignee is recorded as an assignment with "(cleared)".
  EXPECT_EQ(events, (std::vector<std::string>{"Ada reopened: Fix login", "Ada closed: Fix login",
                                              "eve commented: first note", "Ada assigned: Fix login (cleared)",
                                              "Ada assigned: Fix login → bob", "Ada unclaimed: Fix login",
                                              "Ada claimed: Fix login", "Ada created: Fix login"}));
}

TEST_F(TaskE2E, EveryVerbInJson) {
  Ran made = zelk({"task", "new", "Ship it", "--author", "zed", "--json"}, {}, sub());
  ASSERT_EQ(made.status, 0) << made.err;
  Json task = json_of(made);
  const std::string id = task["id"];
  std::vector<std::string> keys;
  for (auto it = task.begin(); it != task.end(); ++it) keys.push_back(it.key());
  // The keys are gathered in the order the object gives them, so this fixes the order of the
  // printed fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "status", "priority", "author", "assignee",
                                            "claimed_by", "labels", "created_at", "updated_at", "comments",
                                            "linked_pr", "linked_branch", "sequence_id"}));
  EXPECT_EQ(task["status"], "open");
  EXPECT_EQ(task["author"], "zed");
  EXPECT_EQ(task["priority"], "medium");
  EXPECT_TRUE(task["assignee"].is_null());

  struct Step {
    Args args;
    std::string key;
    Json want;
  };
  // Each step looks at one field of the task that the command prints back. Some values are changed
  // on the way: "wip" is stored as in_progress, an empty assignee becomes null, and unclaim takes
  // the status back to open.
  const std::vector<Step> steps = {
      {{"task", "claim", id, "--as-who", "claude", "--json"}, "claimed_by", "claude"},
      {{"task", "status", id, "wip", "--json"}, "status", "in_progress"},
      {{"task", "unclaim", id, "--json"}, "status", "open"},
      {{"task", "assign", id, "bob", "--json"}, "assignee", "bob"},
      {{"task", "assign", id, "", "--json"}, "assignee", nullptr},
      {{"task", "comment", id, std::string(200, 'x') + "é", "--json"}, "comments",
       Json::array({Json{{"author", "Ada"}}})},
      {{"task", "link", id, "--pr", "https://github.com/o/r/pull/3", "--json"}, "linked_pr",
       "https://github.com/o/r/pull/3"},
      {{"task", "close", id, "--json"}, "status", "done"},
      {{"task", "reopen", id, "--json"}, "status", "open"},
      {{"task", "show", id, "--json"}, "title", "Ship it"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.args[1]);
    // Steps with an odd index run from the subdirectory and the others from the default directory,
    // so both places work on the same task.
    Ran r = zelk(s.args, {}, i % 2 ? std::optional(sub()) : std::nullopt);
    ASSERT_EQ(r.status, 0) << r.err;
    Json got = json_of(r);
    EXPECT_EQ(got["id"], id);
    if (s.key == "comments") {
      ASSERT_EQ(got["comments"].size(), 1u);
      EXPECT_EQ(got["comments"][0]["author"], "Ada");
      // The comment itself keeps all 201 characters, the last one outside ASCII; the shortening
      // checked further down applies to the feed's summary.
      EXPECT_EQ(got["comments"][0]["body"], std::string(200, 'x') + "é");
    } else {
      EXPECT_EQ(got[s.key], s.want);
    }
  }
  Ran list = zelk({"task", "list", "--json"});
  ASSERT_EQ(list.status, 0);
  ASSERT_EQ(json_of(list).size(), 1u);
  EXPECT_EQ(json_of(list)[0]["linked_pr"], "https://github.com/o/r/pull/3");
  // The task was closed and then reopened, so nothing is done any more, and an empty list still
  // prints as a JSON array.
  EXPECT_EQ(zelk({"task", "list", "--json", "-s", "done"}).out, "[]\n");
  // JSON output still records the change; a comment's summary is its first 80 characters.
  Ran feed = zelk({"activity", "tail", "-n", "100", "--json"});
  std::map<std::string, Json> by_verb;
  // emplace keeps the first event for a verb and ignores later ones, so of the two "assigned"
  // events one entry remains.
  for (const Json& e : json_of(feed)) by_verb.emplace(e["verb"].get<std::string>(), e);
  // The seven verbs are created, claimed, unclaimed, assigned, commented, closed and reopened. The
  // status and link steps also changed the task but add no verb here.
  EXPECT_EQ(by_verb.size(), 7u);
  EXPECT_EQ(by_verb["commented"]["summary"], std::string(80, 'x'));
  EXPECT_EQ(by_verb["created"]["actor"], "zed");
  EXPECT_EQ(by_verb["claimed"]["actor"], "claude");
}

// Which process wins depends on timing, so the test first finds the winner and then measures
// everything else against it.
TEST_F(TaskE2E, EightProcessesClaimingOneTaskOneWins) {
  Ran made = zelk({"task", "new", "contended"});
  const std::string id = created_id(made);
  std::vector<Args> lines;
  for (int i = 0; i < 8; ++i) lines.push_back({"task", "claim", id, "--as-who", "agent-" + std::to_string(i)});
  const std::vector<Ran> ends = at_once(lines);
  std::vector<std::size_t> winners;
  for (std::size_t i = 0; i < ends.size(); ++i)
    if (ends[i].status == 0) winners.push_back(i);
  // Has to stop the test on failure, because winners[0] is read next and would not exist if every
  // claim had been refused.
  ASSERT_EQ(winners.size(), 1u);
  const std::string winner = "agent-" + std::to_string(winners[0]);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i == winners[0]) {
      EXPECT_EQ(ends[i].out, id + " claimed by " + winner + "\n");
      continue;
    }
    EXPECT_EQ(ends[i].status, 1);
    EXPECT_EQ(ends[i].out, "");
    // Each loser names the winner, so it must have seen the finished claim and not a half-written
    // or older state of the task.
    EXPECT_EQ(ends[i].err, "Error: \"task " + id + " already claimed by " + winner + "\"\n");
  }
  EXPECT_EQ(json_of(zelk({"task", "show", id, "--json"}))["claimed_by"], winner);
  std::size_t claims = 0;
  // The comparison adds 1 for each event with the verb "claimed" and 0 for the others.
  for (const Json& e : json_of(zelk({"activity", "tail", "--json"}))) claims += e["verb"] == "claimed";
  EXPECT_EQ(claims, 1u) << "a refused claim records nothing";
  // No lock file may remain beside the task once all eight processes have ended.
  EXPECT_FALSE(stdfs::exists(tasks() / (id + ".lock")));
}

std::string mcp_call(int id, const std::string& tool, const Json& arguments) {
  Json call = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
               {"params", {{"name", tool}, {"arguments", arguments}}}};
  // The newline ends the message: several calls joined into one input are told apart by their
  // lines.
  return zelk::json::dump(call) + "\n";
}

// Separate processes change shared board files at the same time. A writer that read the board
// before another's change and saved it afterwards would wipe that change out, and the checks at
// the end would show it.
TEST_F(TaskE2E, CommentsOnRowTasksWhileTheMcpToolsUpdateOthersKeepEveryChange) {
  std::string seed;
  for (int i = 0; i < 16; ++i)
    seed += mcp_call(i, "zelk_task_create",
                     {{"title", "row " + std::to_string(i)}, {"objective", "o"}, {"steps", Json::array({"s"})}});
  // All sixteen calls go to one process through its input, and the process ends with 0 after
  // handling them.
  Ran seeded = run(ZELK_BIN, {"mcp"}, {}, std::nullopt, seed);
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  Json board = *zelk::json::parse(zelk_test::read_text(tasks() / "tasks.json"));
  ASSERT_EQ(board["tasks"].size(), 16u);
  std::vector<std::string> ids;
  // The ids are kept in file order. Later checks read row i of the file again and expect it to be
  // the task ids[i], so the updates must not reorder the rows.
  for (const Json& row : board["tasks"]) ids.push_back(row["id"]);
  // A card task beside the rows, which a writer of the whole board must not lose.
  const std::string card = created_id(zelk({"task", "new", "card beside the rows"}));

  std::vector<Args> lines;
  std::vector<std::string> inputs;
  // Rows 0 to 7 each get a comment from a process of their own. The empty input added beside each
  // line keeps both lists in step, since inputs[i] belongs to lines[i].
  for (int i = 0; i < 8; ++i) {
    lines.push_back({"task", "comment", ids[i], "note " + std::to_string(i), "--as-who", "w" + std::to_string(i)});
    inputs.emplace_back();
  }
  // Rows 8 to 15 each get one process that sets the status and then the assignee. The second call
  // must keep what the first one wrote, as well as the rows that other processes are changing.
  for (int i = 8; i < 16; ++i) {
    lines.push_back({"mcp"});
    inputs.push_back(mcp_call(1, "zelk_task_update", {{"id", ids[i]}, {"status", "in_progress"}}) +
                     mcp_call(2, "zelk_task_update", {{"id", ids[i]}, {"assignee", "m" + std::to_string(i)}}));
  }
  lines.push_back({"task", "comment", card, "on the card"});
  inputs.emplace_back();
  const std::vector<Ran> ends = at_once(lines, inputs);
  for (const Ran& r : ends) {
    EXPECT_EQ(r.status, 0) << r.err;
    // A tool call that fails is reported inside the reply while the process can still exit with 0,
    // so the status alone would not reveal it.
    EXPECT_EQ(r.out.find("isError"), std::string::npos) << r.out;
  }

  Json comments = *zelk::json::parse(zelk_test::read_text(tasks() / "task_comments.json"));
  // The order in which the comments reach the file depends on timing, so both sides are compared
  // as sets of "task author text".
  std::set<std::string> seen;
  for (const Json& c : comments["comments"])
    seen.insert(c["task_id"].get<std::string>() + " " + c["author_handle"].get<std::string>() + " " +
                c["body"].get<std::string>());
  std::set<std::string> want;
  for (int i = 0; i < 8; ++i) want.insert(ids[i] + " w" + std::to_string(i) + " note " + std::to_string(i));
  EXPECT_EQ(seen, want);
  board = *zelk::json::parse(zelk_test::read_text(tasks() / "tasks.json"));
  ASSERT_EQ(board["tasks"].size(), 16u);
  for (int i = 8; i < 16; ++i) {
    const Json& row = board["tasks"][i];
    EXPECT_EQ(row["status"], "in_progress") << i;
    EXPECT_EQ(row["assignee"], "m" + std::to_string(i)) << i;
  }
  Json shown = json_of(zelk({"task", "show", card, "--json"}));
  ASSERT_EQ(shown["comments"].size(), 1u) << "the card and its comment are kept";
  // Every comment shows with its task.
  for (int i = 0; i < 8; ++i) {
    Ran r = zelk({"task", "show", ids[i]});
    EXPECT_NE(r.out.find("  w" + std::to_string(i) + " "), std::string::npos) << r.out;
  }
}

TEST_F(TaskE2E, ALinkedWorktreeSeesTheSameBoard) {
  repo.write("README.md", "x\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "init"});
  const stdfs::path linked = repo.outside() / "linked";
  // A linked worktree needs a commit to check out, which is why the test commits a file first.
  repo.git({"worktree", "add", "-q", linked.string(), "-b", "side"});
  const std::string id = created_id(zelk({"task", "new", "shared"}));
  Ran listed = zelk({"task", "list", "--json"}, {}, linked);
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_EQ(json_of(listed).size(), 1u);
  EXPECT_EQ(json_of(listed)[0]["id"], id);
  stdfs::create_directories(linked / "lib");
  // Run from a directory inside the linked worktree, so the program must find the worktree's root
  // and from there the board it shares. The next check reads the claim back from the main
  // checkout.
  EXPECT_EQ(zelk({"task", "claim", id, "--as-who", "codex"}, {}, linked / "lib").out, id + " claimed by codex\n");
  EXPECT_EQ(json_of(zelk({"task", "show", id, "--json"}))["claimed_by"], "codex");
  EXPECT_FALSE(stdfs::exists(linked / ".zelk" / "tasks")) << "no second board in the checkout";
  // The feed is the checkout's own.
  EXPECT_EQ(json_of(zelk({"activity", "tail", "--json"}, {}, linked))[0]["verb"], "claimed");
}

TEST_F(TaskE2E, ActivityTailAndEmit) {
  EXPECT_EQ(zelk({"activity", "tail"}, {}, sub()).out, "No activity yet.\n");
  EXPECT_EQ(zelk({"activity", "tail", "--json"}).out, "[]\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "activity.jsonl")) << "a tail creates nothing";

  Ran emitted = zelk({"activity", "emit", "snapshot", "src/a.rs", "-s", "before the rewrite", "--actor", "bot"}, {},
                     sub());
  EXPECT_EQ(emitted.status, 0) << emitted.err;
  EXPECT_EQ(emitted.out, "✓ emitted\n");
  Ran as_json = zelk({"activity", "emit", "review", "T-1", "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  Json e = json_of(as_json);
  EXPECT_EQ(e["actor"], "Ada") << "the git user without --actor";
  // Without -s the key is left out entirely, not written as null.
  EXPECT_FALSE(e.contains("summary"));
  const std::string feed = zelk_test::read_text(repo.root() / ".zelk" / "activity.jsonl");
  EXPECT_TRUE(feed.ends_with(as_json.out)) << "the line printed is the line appended";
  EXPECT_FALSE(stdfs::exists(sub() / ".zelk"));

  // The newest event comes first. An event without a summary still ends in the space that would
  // precede it, hence the blank after T-1.
  EXPECT_EQ(zelk({"activity", "tail"}, {}, sub()).out,
            "  just now Ada review T-1 \n  just now bot snapshot src/a.rs before the rewrite\n");
  EXPECT_EQ(zelk({"activity", "tail", "-n", "1"}).out, "  just now Ada review T-1 \n");
  // A limit of 0 gives the same answer as an empty feed, not an unlimited list.
  EXPECT_EQ(zelk({"activity", "tail", "-n", "0"}).out, "No activity yet.\n");
  EXPECT_EQ(zelk({"activity", "tail", "-n", "0", "--json"}).out, "[]\n");
  // Status 2 marks a usage error, here a missing verb and then a missing target, as opposed to 1
  // for a command that was understood but failed.
  EXPECT_EQ(zelk({"activity"}).status, 2);
  EXPECT_EQ(zelk({"activity", "emit", "x"}).status, 2);
}

// The sets that parse every verb while their bodies are not built: each help page, and each
// verb ending with its line, from the root and from a subdirectory.
TEST_F(TaskE2E, CommandSetsHelpAndNotBuiltVerbs) {
  struct Set {
    std::string name;
    std::vector<Args> pages;  // help pages, by the words after `zelk`
    std::vector<Args> verbs;  // accepted lines
    std::string line;         // what every verb prints
  };
  const std::vector<Set> sets = {
      {"task", {{"task"}, {"task", "new"}, {"task", "comment"}, {"task", "claim"}}, {}, ""},
      {"runner",
       {{"runner"}, {"runner", "serve"}, {"runner", "install"}, {"runner", "creds"}, {"runner", "creds", "set"}},
       {},  // built: the runner tests run its verbs
       ""},
      {"subagent",
       {{"subagent"}, {"subagent", "spawn"}, {"subagent", "spawn-bg"}, {"subagent", "monitor"}},
       {},  // built: cli_derudur_e2e_test runs its verbs
       ""},
      {"review", {{"review"}, {"review", "show"}, {"review", "run"}, {"review", "post"}}, {}, ""},
      {"radar",
       {{"radar"}, {"radar", "show"}, {"radar", "emit"}, {"radar", "conflicts"}},
       {},
       ""},
      {"worktrees",
       {{"worktrees"}, {"worktrees", "list"}, {"worktrees", "assign"}, {"worktrees", "inbox"}},
       {},  // built: cli_worktrees_e2e_test prints the board
       ""},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    std::string pages;
    // A copy on purpose, because --help is appended to the words while the table stays as it is.
    for (Args words : s.pages) {
      words.push_back("--help");
      // The runner's fallbacks show in its help: none is set here.
      Ran r = zelk(words, {{"ZELK_RUNNER_AGENT", std::nullopt},
                           {"ZELK_RUNNER_LEASE_SECS", std::nullopt},
                           {"ZELK_RUNNER_POLL_SECS", std::nullopt}});
      EXPECT_EQ(r.status, 0) << r.err;
      // Every page is headed by its command line, for example "$ zelk task new --help", so one
      // snapshot per set shows which text belongs to which command.
      pages += "$ zelk";
      for (std::size_t i = 0; i < words.size(); ++i) pages += " " + words[i];
      pages += "\n" + r.out + "\n";
    }
    // The set "task" is compared with help-task.txt, so a change to the wording of one of its
    // pages here calls for a change to that snapshot.
    zelk_e2e::expect_snapshot("help-" + s.name + ".txt", pages);
    for (const Args& verb : s.verbs)
      for (bool from_sub : {false, true}) {
        Ran r = zelk(verb, {}, from_sub ? std::optional(sub()) : std::nullopt);
        EXPECT_EQ(r.status, 1) << verb[1] << " " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, s.line);
      }
  }
  // A set that needs a verb: bare, its help as a usage error; another word but no verb,
  // refused as a usage error.
  for (const std::string name : {"task", "runner", "subagent", "review", "goals"}) {
    Ran bare = zelk({name});
    EXPECT_EQ(bare.status, 2) << name;
    // The usage goes to the error stream and standard output stays empty, so a script reading the
    // output does not take help text for a result.
    EXPECT_NE(bare.err.find("Usage: zelk " + name), std::string::npos) << bare.err;
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(zelk({name, "--json"}).status, 2) << name;
    EXPECT_EQ(zelk({name, "nope"}).status, 2) << name;
  }
  // The nested set follows the same rule: creds needs a verb of its own, and an option does not
  // stand in for one.
  EXPECT_EQ(zelk({"runner", "creds"}).status, 2);
  EXPECT_EQ(zelk({"runner", "creds", "--agent", "x"}).status, 2);
  Ran hidden = zelk({"subagent", "--help"});
  EXPECT_EQ(hidden.out.find("run-detached"), std::string::npos) << "a hidden verb";
  // Help pages and refused lines must not create a board as a side effect.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "tasks"));
}

}  // namespace
