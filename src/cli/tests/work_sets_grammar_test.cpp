// The nested sets of task, runner, subagent, review, goals, radar and worktrees against
// argument vectors: what each line reads into its record, or that the parser refuses it with
// status 2 (a missing verb among them).

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/goals.hpp"
#include "cli/commands/radar.hpp"
#include "cli/commands/review.hpp"
#include "cli/commands/runner.hpp"
#include "cli/commands/subagent.hpp"
#include "cli/commands/task.hpp"
#include "cli/commands/worktrees.hpp"

namespace {

using namespace zelk;
using namespace zelk::app;
using Args = std::vector<std::string>;
using O = std::optional<std::string>;

// Runs tables of command lines through the real command tree and checks the records they produce.
// The tree is built on first use and shared by all cases. run_cases parses a line; a row without a
// check must fail with status 2, and other rows hand the matches below the root to their check. A
// check calls the set's read, unwraps the result with record and picks the expected verb with alt.
// Environment variables come from the row itself, so a default and its fallback can be tested side
// by side.
const cli::Command& root() {
  static const cli::Command r = build_root();
  return r;
}

// Unwraps a Result without ending the test: a failed read is reported once and a default R is
// returned, so the caller can go on without touching an absent value. R therefore has to be
// default constructible.
template <class R>
R record(Result<R> r) {
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? std::move(*r) : R{};
}

// V is named by the caller and S is deduced. On the wrong alternative the failure is recorded and
// an empty V comes back, where a bare std::get would throw std::bad_variant_access.
template <class V, class S>
V alt(const S& set) {
  EXPECT_TRUE(std::holds_alternative<V>(set));
  return std::holds_alternative<V>(set) ? std::get<V>(set) : V{};
}

// The default for env lets most rows stop after the check; a row that needs variables adds a third
// element of name and value pairs.
struct Case {
  Args args;
  std::function<void(const cli::Matches&)> check;  // empty: refused with status 2
  std::vector<std::pair<std::string, std::string>> env = {};
};

// The ASSERT macros return from this function, so the first row whose parse outcome is wrong ends
// its table and later rows do not run. A failed EXPECT inside a check lets the loop continue.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Serves only as a label: words are joined by single spaces without quotes, so the one
    // argument "Fix login" looks like two.
    std::string line;
    for (const auto& w : c.args) line += (line.empty() ? "" : " ") + w;
    // Attaches the command line to failures raised until the end of this iteration, including
    // those inside the check, which do not name their row.
    SCOPED_TRACE("zelk " + line);
    cli::ParseOptions options;
    // Looks names up in this row's list only and returns nullopt for others. It captures the row
    // by reference, which holds because options lives no longer than the iteration.
    options.env = [&](const std::string& name) -> std::optional<std::string> {
      for (const auto& [k, v] : c.env)
        if (k == name) return v;
      return std::nullopt;
    };
    auto parsed = cli::parse(root(), c.args, options);
    // A nullptr in the table becomes an empty std::function, which tests false here and must not
    // be called.
    if (!c.check) {
      ASSERT_FALSE(parsed.has_value()) << "parsed, expected a usage error";
      EXPECT_EQ(parsed.error().status(), 2) << parsed.error().rendered;
      // parsed holds an error on this path, so the dereference below must not be reached.
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    // Passes on the level below the root, so a check for "task list" receives the matches of
    // "task" and can give them straight to that set's read. Rows with a check all start with a set
    // name, which is why sub() is dereferenced without a test.
    c.check(*parsed->sub());
  }
}

namespace t = cmd::task;

// Returns the verb variant by value, so it outlives the temporary record it is taken from.
t::TaskSubcommands task_of(const cli::Matches& m) { return record(t::read(m)).command; }

// Verbs are matched with their case ("New" is refused), while values such as status and priority
// are taken as free text. A single-valued option given twice is an error, as the rows with two -l
// or two --json show.
TEST(WorkSetsGrammar, Task) {
  run_cases({
      {{"task"}, nullptr},
      {{"task", "bogus"}, nullptr},
      {{"task", "New", "x"}, nullptr},
      {{"task", "new", "Fix login"}, [](const auto& m) {
         auto r = alt<t::New>(task_of(m));
         EXPECT_EQ(r.title, "Fix login");
         // Absent text options differ here: body and labels become empty strings and priority gets
         // a default, but author stays nullopt so a caller can tell it was not given.
         EXPECT_EQ(r.body, "");
         EXPECT_EQ(r.priority, "medium");
         EXPECT_EQ(r.labels, "");
         EXPECT_EQ(r.author, O());
         EXPECT_FALSE(r.json);
       }},
      {{"task", "new", "t", "-b", "body", "-p", "urgnet", "-l", "a, ,b,", "--author", "ada", "--json"},
       [](const auto& m) {
         auto r = alt<t::New>(task_of(m));
         EXPECT_EQ(r.body, "body");
         EXPECT_EQ(r.priority, "urgnet") << "free text";
         EXPECT_EQ(r.labels, "a, ,b,") << "one text, not split";
         EXPECT_EQ(r.author, O("ada"));
         EXPECT_TRUE(r.json);
       }},
      {{"task", "new"}, nullptr},
      {{"task", "new", "t", "-l", "a", "-l", "b"}, nullptr},
      {{"task", "list"}, [](const auto& m) {
         auto r = alt<t::List>(task_of(m));
         // The optionals convert to bool inside the condition, so this one line proves that none
         // of the three filters was set.
         EXPECT_FALSE(r.status || r.assignee || r.claimed_by || r.json);
       }},
      {{"task", "list", "-s", "whatever", "-a", "Bob", "--claimed-by", "claude", "--json"}, [](const auto& m) {
         auto r = alt<t::List>(task_of(m));
         // An unknown status word passes the grammar unchanged, and the capital in "Bob" below is
         // kept too.
         EXPECT_EQ(r.status, O("whatever"));
         EXPECT_EQ(r.assignee, O("Bob"));
         EXPECT_EQ(r.claimed_by, O("claude"));
         EXPECT_TRUE(r.json);
       }},
      {{"task", "list", "-b", "x"}, nullptr},
      {{"task", "show", "T-1", "--json"}, [](const auto& m) {
         auto r = alt<t::Show>(task_of(m));
         EXPECT_EQ(r.id, "T-1");
         EXPECT_TRUE(r.json);
       }},
      {{"task", "show"}, nullptr},
      {{"task", "claim", "T-1", "--as-who", "claude"}, [](const auto& m) {
         // The option is spelled --as-who; the next row shows that the shorter --as is not
         // accepted as a prefix of it.
         EXPECT_EQ(alt<t::Claim>(task_of(m)).as_who, O("claude"));
       }},
      {{"task", "claim", "T-1", "--as", "claude"}, nullptr},
      {{"task", "unclaim", "T-1", "--json"}, [](const auto& m) { EXPECT_TRUE(alt<t::Unclaim>(task_of(m)).json); }},
      {{"task", "assign", "T-1", "none"}, [](const auto& m) { EXPECT_EQ(alt<t::Assign>(task_of(m)).who, "none"); }},
      {{"task", "assign", "T-1"}, nullptr},
      {{"task", "comment", "T-1", "looks good", "--as-who", "eve"}, [](const auto& m) {
         // The body is the second positional argument; the rows after this one refuse it as -b and
         // refuse a comment without any body.
         auto r = alt<t::Comment>(task_of(m));
         EXPECT_EQ(r.id, "T-1");
         EXPECT_EQ(r.body, "looks good");
         EXPECT_EQ(r.as_who, O("eve"));
       }},
      {{"task", "comment", "T-1"}, nullptr},
      {{"task", "comment", "T-1", "-b", "x"}, nullptr},
      {{"task", "comment", "T-1", "x", "--author", "eve"}, nullptr},
      {{"task", "close", "T-1"}, [](const auto& m) { EXPECT_EQ(alt<t::Close>(task_of(m)).id, "T-1"); }},
      {{"task", "reopen", "T-1", "--json"}, [](const auto& m) { EXPECT_TRUE(alt<t::Reopen>(task_of(m)).json); }},
      {{"task", "status", "T-1", "Whatever"}, [](const auto& m) {
         EXPECT_EQ(alt<t::Status>(task_of(m)).status, "Whatever");
       }},
      {{"task", "status", "T-1"}, nullptr},
      {{"task", "link", "T-1"}, [](const auto& m) {
         auto r = alt<t::Link>(task_of(m));
         // A link that names neither a pull request nor a branch still parses, so the grammar does
         // not demand one of them.
         EXPECT_FALSE(r.pr || r.branch);
       }},
      {{"task", "link", "T-1", "--pr", "#123", "--branch", "feat/x", "--json"}, [](const auto& m) {
         auto r = alt<t::Link>(task_of(m));
         // The value stays text with its "#", not a number, unlike --pr of the review set.
         EXPECT_EQ(r.pr, O("#123"));
         EXPECT_EQ(r.branch, O("feat/x"));
         EXPECT_TRUE(r.json);
       }},
      {{"task", "close", "T-1", "--json", "--json"}, nullptr},
  });
}

namespace r = cmd::runner;

// Drops the outer record and keeps the verb; for creds the result holds a second variant, which
// the checks open with another alt.
r::RunnerSubcommands runner_of(const cli::Matches& m) { return record(r::read(m)).command; }

// Besides defaults and refusals, these rows fix the order of sources for serve: an option on the
// line wins over the variable, and the variable wins over the default. With ZELK_RUNNER_LEASE_SECS
// at 600, --lease-secs 900 gives 900. A variable's value is parsed as strictly as an option, so a
// poll interval of -1 is refused from there as well.
TEST(WorkSetsGrammar, Runner) {
  run_cases({
      {{"runner"}, nullptr},
      {{"runner", "creds"}, nullptr},
      {{"runner", "register"}, nullptr},
      {{"runner", "register", "--name", "box", "--agents", "claude,codex"}, [](const auto& m) {
         auto v = alt<r::Register>(runner_of(m));
         EXPECT_EQ(v.name, "box");
         EXPECT_EQ(v.repo, O());
         // The list is kept as one string with its comma; the grammar does not split it.
         EXPECT_EQ(v.agents, "claude,codex");
       }},
      {{"runner", "register", "--name", "box"}, [](const auto& m) {
         EXPECT_EQ(alt<r::Register>(runner_of(m)).agents, "claude");
       }},
      {{"runner", "serve"}, [](const auto& m) {
         auto v = alt<r::Serve>(runner_of(m));
         // No name is invented at this stage: it stays nullopt, while agent, lease and poll
         // interval below have fixed defaults.
         EXPECT_EQ(v.name, O());
         EXPECT_EQ(v.agent, "claude");
         EXPECT_EQ(v.lease_secs, 1800);
         EXPECT_EQ(v.poll_secs, 20u);
         EXPECT_FALSE(v.once || v.git_sync || v.all_projects);
         EXPECT_EQ(v.workspaces_root, O());
       }},
      {{"runner", "serve"},
       [](const auto& m) {
         // The words are the same as in the row before; only the variables differ, so each changed
         // value must have come from the environment.
         auto v = alt<r::Serve>(runner_of(m));
         EXPECT_EQ(v.agent, "codex");
         EXPECT_EQ(v.lease_secs, 600);
         // Zero is accepted as a poll interval and is not replaced by the default of 20.
         EXPECT_EQ(v.poll_secs, 0u);
       },
       {{"ZELK_RUNNER_AGENT", "codex"}, {"ZELK_RUNNER_LEASE_SECS", "600"}, {"ZELK_RUNNER_POLL_SECS", "0"}}},
      {{"runner", "serve", "--lease-secs", "900"},
       [](const auto& m) { EXPECT_EQ(alt<r::Serve>(runner_of(m)).lease_secs, 900); },
       {{"ZELK_RUNNER_LEASE_SECS", "600"}}},
      {{"runner", "serve"}, nullptr, {{"ZELK_RUNNER_POLL_SECS", "-1"}}},
      {{"runner", "serve", "--lease-secs", "-9223372036854775808", "--all-projects", "--repo", "o/n", "--once",
        "--git-sync", "--workspaces-root", "/w"},
       [](const auto& m) {
         auto v = alt<r::Serve>(runner_of(m));
         // The smallest 64-bit value shows that the lease is signed and has no lower bound in the
         // grammar, and that a word starting with a dash is still read as the option's value.
         EXPECT_EQ(v.lease_secs, std::numeric_limits<std::int64_t>::min());
         // --all-projects and --repo are given together in this row and both are kept, so the
         // grammar does not treat them as exclusive.
         EXPECT_TRUE(v.all_projects && v.once && v.git_sync);
         EXPECT_EQ(v.repo, O("o/n"));
         EXPECT_EQ(v.workspaces_root, O("/w"));
       }},
      {{"runner", "serve", "--poll-secs", "1.5"}, nullptr},
      {{"runner", "status"}, [](const auto& m) { alt<r::Status>(runner_of(m)); }},
      {{"runner", "status", "x"}, nullptr},
      {{"runner", "install"},
       [](const auto& m) {
         auto v = alt<r::Install>(runner_of(m));
         EXPECT_FALSE(v.user);
         EXPECT_EQ(v.agent, O()) << "no environment fallback for install";
         // Tests that members is absent, not that it is zero; an optional holding 0 would be true
         // here.
         EXPECT_FALSE(v.members);
       },
       {{"ZELK_RUNNER_AGENT", "codex"}}},
      {{"runner", "install", "--user", "--cpu-quota", "auto", "--memory-max", "8G", "--members", "0"},
       [](const auto& m) {
         auto v = alt<r::Install>(runner_of(m));
         EXPECT_TRUE(v.user);
         EXPECT_EQ(v.cpu_quota, O("auto"));
         EXPECT_EQ(v.memory_max, O("8G"));
         // An explicit 0 is a present value, distinct from the absent one above. The next row
         // gives 4294967296, one more than the largest unsigned 32-bit number, and is refused.
         EXPECT_EQ(v.members, 0u);
       }},
      {{"runner", "install", "--members", "4294967296"}, nullptr},
      {{"runner", "uninstall"}, [](const auto& m) { EXPECT_FALSE(alt<r::Uninstall>(runner_of(m)).user); }},
      {{"runner", "service", "--user"}, [](const auto& m) { EXPECT_TRUE(alt<r::Service>(runner_of(m)).user); }},
      {{"runner", "creds", "set", "--agent", "claude"}, [](const auto& m) {
         // Two variants are nested: the outer one selects creds among the runner verbs, the inner
         // one its action. The bare "runner creds" row is refused because that action is required.
         auto v = alt<r::CredsSet>(alt<r::Creds>(runner_of(m)).action);
         EXPECT_EQ(v.agent, "claude");
         EXPECT_EQ(v.key, O());
         EXPECT_FALSE(v.key_stdin);
       }},
      {{"runner", "creds", "set", "--agent", "claude", "--key", "k", "--key-stdin"}, [](const auto& m) {
         auto v = alt<r::CredsSet>(alt<r::Creds>(runner_of(m)).action);
         // --key and --key-stdin are accepted together and both reach the record, so choosing
         // between them is left to the code that uses it.
         EXPECT_EQ(v.key, O("k"));
         EXPECT_TRUE(v.key_stdin);
       }},
      {{"runner", "creds", "list"}, [](const auto& m) { alt<r::CredsList>(alt<r::Creds>(runner_of(m)).action); }},
      {{"runner", "creds", "list", "x"}, nullptr},
      {{"runner", "creds", "clear"}, nullptr},
      {{"runner", "creds", "clear", "--agent", "codex"}, [](const auto& m) {
         // clear needs an agent: the row before, without --agent, is refused.
         EXPECT_EQ(alt<r::CredsClear>(alt<r::Creds>(runner_of(m)).action).agent, "codex");
       }},
  });
}

namespace s = cmd::subagent;

// Gives the checks only the verb, since they look at nothing else in the record.
s::SubagentCmd subagent_of(const cli::Matches& m) { return record(s::read(m)).command; }

// Covers list options that split at commas, numeric task ids, and the defaults for timeout and
// tail.
TEST(WorkSetsGrammar, Subagent) {
  run_cases({
      {{"subagent"}, nullptr},
      {{"subagent", "spawn", "claude", "fix it"}, [](const auto& m) {
         auto v = alt<s::Spawn>(subagent_of(m));
         EXPECT_EQ(v.provider, "claude");
         EXPECT_EQ(v.prompt, "fix it");
         // List options that were not given are empty vectors, whereas the single-valued task id
         // below is nullopt.
         EXPECT_TRUE(v.zones.empty() && v.depends_on.empty());
         EXPECT_EQ(v.a2a_task_id, O());
       }},
      {{"subagent", "spawn-bg", "claude", "p", "--zones", "src/*.rs,docs/*", "--zones", "a.md", "--depends-on", "1,2",
        "--depends-on", "5", "--a2a-task-id", "a2a-1"},
       [](const auto& m) {
         auto v = alt<s::SpawnBg>(subagent_of(m));
         EXPECT_EQ(v.zones, (Args{"src/*.rs", "docs/*", "a.md"}));
         // Splitting happens before the numbers are read: "1,2" and then "5" give 1, 2, 5. One bad
         // element, as in "1,x", refuses the whole line.
         EXPECT_EQ(v.depends_on, (std::vector<std::size_t>{1, 2, 5}));
         EXPECT_EQ(v.a2a_task_id, O("a2a-1"));
       }},
      {{"subagent", "spawn", "claude"}, nullptr},
      {{"subagent", "spawn", "claude", "p", "--depends-on", "1,x"}, nullptr},
      {{"subagent", "wait", "7"}, [](const auto& m) {
         auto v = alt<s::Wait>(subagent_of(m));
         EXPECT_EQ(v.task_id, 7u);
         // The default applies only when the option is absent; the following row shows that an
         // explicit 0 is kept.
         EXPECT_EQ(v.timeout, 1800u);
       }},
      {{"subagent", "wait", "7", "--timeout", "0"}, [](const auto& m) {
         EXPECT_EQ(alt<s::Wait>(subagent_of(m)).timeout, 0u);
       }},
      {{"subagent", "wait", "x"}, nullptr},
      {{"subagent", "wait", "7", "--timeout", "-1"}, nullptr},
      {{"subagent", "run-detached", "4", "claude", "do it"}, [](const auto& m) {
         auto v = alt<s::RunDetached>(subagent_of(m));
         // The task id comes before the provider here, so the positional order differs from spawn.
         EXPECT_EQ(v.task_id, 4u);
         EXPECT_EQ(v.provider, "claude");
         EXPECT_EQ(v.prompt, "do it");
       }},
      {{"subagent", "list"}, [](const auto& m) { alt<s::List>(subagent_of(m)); }},
      {{"subagent", "list", "x"}, nullptr},
      {{"subagent", "monitor", "sess", "3"}, [](const auto& m) {
         auto v = alt<s::Monitor>(subagent_of(m));
         EXPECT_EQ(v.session_id, "sess");
         EXPECT_EQ(v.task_id, 3u);
         // Without --tail the record carries 200, so code reading it needs no default of its own.
         EXPECT_EQ(v.tail, 200u);
       }},
      {{"subagent", "monitor", "sess", "3", "--tail", "5"}, [](const auto& m) {
         EXPECT_EQ(alt<s::Monitor>(subagent_of(m)).tail, 5u);
       }},
  });
}

namespace v = cmd::review;

// Same shape as the other helpers: a failed read yields a default record, and alt then reports the
// mismatch.
v::ReviewSubcommands review_of(const cli::Matches& m) { return record(v::read(m)).command; }

// Rows cover a signed positional timestamp, role options kept as plain text, and numeric options
// that refuse fractions or negative values.
TEST(WorkSetsGrammar, Review) {
  run_cases({
      {{"review"}, nullptr},
      {{"review", "list", "--json"}, [](const auto& m) { EXPECT_TRUE(alt<v::List>(review_of(m)).json); }},
      {{"review", "show", "1700000000"}, [](const auto& m) {
         // The timestamp is positional and signed: the next row reads "-5" as a value rather than
         // as an unknown option, and --ts is refused.
         EXPECT_EQ(alt<v::Show>(review_of(m)).ts, 1700000000);
       }},
      {{"review", "show", "-5"}, [](const auto& m) { EXPECT_EQ(alt<v::Show>(review_of(m)).ts, -5); }},
      {{"review", "show"}, nullptr},
      {{"review", "show", "x"}, nullptr},
      {{"review", "show", "--ts", "5"}, nullptr},
      {{"review", "setup", "--reviewers", "claude,gemini", "--fixer", "codex", "--base", "main"}, [](const auto& m) {
         auto r = alt<v::Setup>(review_of(m));
         // The comma stays inside one string, in contrast to --zones of the subagent set, which is
         // split.
         EXPECT_EQ(r.reviewers, O("claude,gemini"));
         EXPECT_EQ(r.fixer, O("codex"));
         EXPECT_EQ(r.base, O("main"));
       }},
      {{"review", "roles"}, [](const auto& m) { EXPECT_FALSE(alt<v::Roles>(review_of(m)).json); }},
      {{"review", "run"}, [](const auto& m) {
         auto r = alt<v::Run>(review_of(m));
         // Roles and base stay unset rather than getting defaults, so a reader of the record can
         // tell "not given" from a chosen value.
         EXPECT_FALSE(r.reviewers || r.fixer || r.base);
         EXPECT_EQ(r.depth, "medium");
         EXPECT_FALSE(r.no_verify || r.json);
         EXPECT_EQ(r.timeout_secs, 900u);
       }},
      {{"review", "run", "--depth", "MAX", "--timeout-secs", "0", "--no-verify"}, [](const auto& m) {
         auto r = alt<v::Run>(review_of(m));
         // Depth is not checked against a list or lowercased, so "MAX" arrives exactly as typed.
         EXPECT_EQ(r.depth, "MAX");
         EXPECT_EQ(r.timeout_secs, 0u);
         EXPECT_TRUE(r.no_verify);
       }},
      {{"review", "run", "--timeout-secs", "1.5"}, nullptr},
      {{"review", "fix", "--yes"}, [](const auto& m) { EXPECT_TRUE(alt<v::Fix>(review_of(m)).yes); }},
      {{"review", "fix", "--yes", "--yes"}, nullptr},
      {{"review", "post"}, [](const auto& m) { EXPECT_FALSE(alt<v::Post>(review_of(m)).pr); }},
      {{"review", "post", "--pr", "42", "--dry-run"}, [](const auto& m) {
         auto r = alt<v::Post>(review_of(m));
         // The optional is compared with a plain number, which is true only if it is set and equal
         // to 42.
         EXPECT_EQ(r.pr, 42u);
         EXPECT_TRUE(r.dry_run);
       }},
      {{"review", "post", "--pr", "-1"}, nullptr},
      {{"review", "inbox"}, nullptr},
  });
}

namespace g = cmd::goals;

// Extracts the verb; a bare "goals" never gets this far, because the parser refuses it.
g::GoalsSubcommands goals_of(const cli::Matches& m) { return record(g::read(m)).command; }

// Texts of several words must arrive as one argument: "two" "words" is refused as one positional
// too many.
TEST(WorkSetsGrammar, Goals) {
  run_cases({
      {{"goals"}, nullptr},
      {{"goals", "prove", "users can sign in"}, [](const auto& m) {
         auto r = alt<g::Prove>(goals_of(m));
         EXPECT_EQ(r.text, "users can sign in");
         EXPECT_EQ(r.task, O());
         EXPECT_FALSE(r.json);
       }},
      {{"goals", "prove", "x", "--task", "ZELK-42", "--json"}, [](const auto& m) {
         auto r = alt<g::Prove>(goals_of(m));
         EXPECT_EQ(r.task, O("ZELK-42"));
         EXPECT_TRUE(r.json);
       }},
      {{"goals", "prove", "two", "words"}, nullptr},
      {{"goals", "list", "--json"}, [](const auto& m) { EXPECT_TRUE(alt<g::List>(goals_of(m)).json); }},
      {{"goals", "show", "goal_1"}, [](const auto& m) { EXPECT_EQ(alt<g::Show>(goals_of(m)).goal, "goal_1"); }},
      {{"goals", "why", "sign in works"}, [](const auto& m) { EXPECT_EQ(alt<g::Why>(goals_of(m)).goal, "sign in works"); }},
      {{"goals", "link", "goal_1", "ZELK-42"}, [](const auto& m) {
         // Both positionals are required, and this verb has no --json, as the two rows after it
         // show.
         auto r = alt<g::Link>(goals_of(m));
         EXPECT_EQ(r.goal, "goal_1");
         EXPECT_EQ(r.task, "ZELK-42");
       }},
      {{"goals", "link", "goal_1"}, nullptr},
      {{"goals", "link", "goal_1", "t", "--json"}, nullptr},
      {{"goals", "add", "done", "--check", "a,b", "--check", "c", "--check", "c"}, [](const auto& m) {
         auto r = alt<g::Add>(goals_of(m));
         // Each --check is one entry: "a,b" is not split, and the repeated "c" is kept, so three
         // entries remain in the order given.
         EXPECT_EQ(r.check, (Args{"a,b", "c", "c"}));
       }},
      {{"goals", "add", "done"}, [](const auto& m) { EXPECT_TRUE(alt<g::Add>(goals_of(m)).check.empty()); }},
      {{"goals", "add", "done", "--task"}, nullptr},
  });
}

namespace d = cmd::radar;

// A verb is optional here, unlike in the sets above, so the checks read the whole record and look
// at the outer options as well as the command.
TEST(WorkSetsGrammar, Radar) {
  run_cases({
      {{"radar"}, [](const auto& m) {
         auto r = record(d::read(m));
         // A bare "radar" parses into a record with nothing set; the absent command is what marks
         // it.
         EXPECT_FALSE(r.command || r.focus || r.limit || r.json);
       }},
      {{"radar", "--focus", "src/lib", "--limit", "5", "--json"}, [](const auto& m) {
         auto r = record(d::read(m));
         EXPECT_FALSE(r.command);
         EXPECT_EQ(r.focus, O("src/lib"));
         EXPECT_EQ(r.limit, 5u);
         EXPECT_TRUE(r.json);
       }},
      {{"radar", "-l", "5"}, nullptr},
      {{"radar", "shows"}, nullptr},
      {{"radar", "show", "-l", "5"}, [](const auto& m) {
         auto r = record(d::read(m));
         // Guards the dereference on the next line. It returns from the lambda only, so the
         // remaining rows still run.
         ASSERT_TRUE(r.command);
         EXPECT_EQ(alt<d::Show>(*r.command).limit, 5u);
       }},
      {{"radar", "--limit", "5", "show", "--limit", "9"}, [](const auto& m) {
         auto r = record(d::read(m));
         // The outer and inner --limit are separate fields: 5 given before the verb and 9 after it
         // do not overwrite each other.
         EXPECT_EQ(r.limit, 5u);
         EXPECT_EQ(alt<d::Show>(*r.command).limit, 9u);
       }},
      {{"radar", "show"}, [](const auto& m) {
         // The record is a temporary, but alt returns a copy of the alternative before the
         // statement ends, so show does not refer into it.
         auto show = alt<d::Show>(*record(d::read(m)).command);
         EXPECT_FALSE(show.focus || show.limit || show.json);
       }},
      {{"radar", "--json", "status"}, [](const auto& m) {
         auto r = record(d::read(m));
         EXPECT_TRUE(r.json);
         // An option placed before the verb belongs to the outer record only; a caller that wants
         // it for status must look there as well.
         EXPECT_FALSE(alt<d::Status>(*r.command).json);
       }},
      {{"radar", "emit"}, [](const auto& m) {
         auto e = alt<d::Emit>(*record(d::read(m)).command);
         // The kind is an optional positional with a default, so emit parses without any argument.
         EXPECT_EQ(e.kind, "editing");
         EXPECT_FALSE(e.file || e.symbol || e.intent || e.impact || e.agent || e.json);
       }},
      {{"radar", "emit", "commited", "--file", "src/a.rs", "--symbol", "parse", "--agent", "claude@cursor"},
       [](const auto& m) {
         auto e = alt<d::Emit>(*record(d::read(m)).command);
         // The misspelled kind is kept on purpose of the row: the grammar accepts any word here,
         // though not a second one.
         EXPECT_EQ(e.kind, "commited");
         EXPECT_EQ(e.file, O("src/a.rs"));
         EXPECT_EQ(e.symbol, O("parse"));
         EXPECT_EQ(e.agent, O("claude@cursor"));
       }},
      {{"radar", "emit", "a", "b"}, nullptr},
      {{"radar", "privacy"}, [](const auto& m) { EXPECT_EQ(alt<d::Privacy>(*record(d::read(m)).command).level, O()); }},
      {{"radar", "privacy", "off"}, [](const auto& m) {
         EXPECT_EQ(alt<d::Privacy>(*record(d::read(m)).command).level, O("off"));
       }},
      {{"radar", "conflicts", "--as", "claude@cursor", "--all"}, [](const auto& m) {
         auto c = alt<d::Conflicts>(*record(d::read(m)).command);
         // The field is filled by --as; the spelling --as-actor, taken from the field name, is
         // refused by the next row.
         EXPECT_EQ(c.as_actor, O("claude@cursor"));
         EXPECT_TRUE(c.all);
       }},
      {{"radar", "conflicts", "--as-actor", "x"}, nullptr},
      {{"radar", "wire", "--undo", "--quiet"}, [](const auto& m) {
         auto w = alt<d::Wire>(*record(d::read(m)).command);
         EXPECT_TRUE(w.undo && w.quiet);
       }},
      {{"radar", "sync", "--quiet"}, [](const auto& m) {
         auto s = alt<d::Sync>(*record(d::read(m)).command);
         EXPECT_TRUE(s.quiet);
         EXPECT_FALSE(s.json);
       }},
      {{"radar", "show", "--limit", "-1"}, nullptr},
      {{"radar", "show", "--limit", "ten"}, nullptr},
  });
  // These are the verbs used in the rows above, so a verb added to the grammar belongs in this
  // list too.
  for (std::string_view verb : {"show", "conflicts", "emit", "wire", "status", "privacy", "sync"})
    EXPECT_TRUE(d::is_verb(verb)) << verb;
  // The match is exact: a different case, a longer word, the set's own name and the empty string
  // are no verbs.
  for (std::string_view word : {"Show", "radar", "shows", ""}) EXPECT_FALSE(d::is_verb(word)) << word;
}

namespace w = cmd::worktrees;

// As with radar, the verb is optional and options before and after it are kept apart. The -l short
// form exists for inbox but not for the set itself or for whoami.
TEST(WorkSetsGrammar, Worktrees) {
  run_cases({
      {{"worktrees"}, [](const auto& m) {
         auto r = record(w::read(m));
         EXPECT_FALSE(r.command || r.json || r.no_git_status || r.all);
       }},
      {{"worktrees", "--all", "--no-git-status"}, [](const auto& m) {
         auto r = record(w::read(m));
         EXPECT_FALSE(r.command);
         EXPECT_TRUE(r.all && r.no_git_status);
       }},
      {{"worktrees", "--all", "list"}, [](const auto& m) {
         auto r = record(w::read(m));
         EXPECT_TRUE(r.all);
         // --all before the verb is seen in the outer record alone; the next row gives it after
         // list, and there it lands in the verb's record.
         EXPECT_FALSE(alt<w::List>(*r.command).all);
       }},
      {{"worktrees", "list", "--all"}, [](const auto& m) {
         EXPECT_TRUE(alt<w::List>(*record(w::read(m)).command).all);
       }},
      {{"worktrees", "whoami", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<w::Whoami>(*record(w::read(m)).command).json);
       }},
      {{"worktrees", "say", "ship it now", "--to", "codex@auckland"}, [](const auto& m) {
         auto s = alt<w::Say>(*record(w::read(m)).command);
         // The message must be one argument; unquoted words, as in "ship" "it", are refused.
         EXPECT_EQ(s.message, "ship it now");
         EXPECT_EQ(s.to, O("codex@auckland"));
       }},
      {{"worktrees", "say"}, nullptr},
      {{"worktrees", "say", "ship", "it"}, nullptr},
      {{"worktrees", "inbox"}, [](const auto& m) {
         auto i = alt<w::Inbox>(*record(w::read(m)).command);
         // inbox and mine carry the same default of 20, set separately for each verb and checked
         // separately here.
         EXPECT_EQ(i.limit, 20u);
         EXPECT_EQ(i.agent, O());
       }},
      {{"worktrees", "inbox", "-l", "5", "--agent", "codex"}, [](const auto& m) {
         auto i = alt<w::Inbox>(*record(w::read(m)).command);
         EXPECT_EQ(i.limit, 5u);
         EXPECT_EQ(i.agent, O("codex"));
       }},
      {{"worktrees", "mine"}, [](const auto& m) {
         auto i = alt<w::Mine>(*record(w::read(m)).command);
         EXPECT_EQ(i.limit, 20u);
         EXPECT_EQ(i.agent, O());
       }},
      {{"worktrees", "assign", "ZELK-42", "--to", "codex", "--in", "auckland"}, [](const auto& m) {
         auto a = alt<w::Assign>(*record(w::read(m)).command);
         EXPECT_EQ(a.task, "ZELK-42");
         EXPECT_EQ(a.to, O("codex"));
         // The field is filled by --in, and the longer spelling --in-worktree is refused.
         EXPECT_EQ(a.in_worktree, O("auckland"));
       }},
      {{"worktrees", "assign", "42"}, [](const auto& m) {
         auto a = alt<w::Assign>(*record(w::read(m)).command);
         // The task is kept as text, so a bare "42" and "ZELK-42" both pass without being
         // interpreted.
         EXPECT_EQ(a.task, "42");
         EXPECT_FALSE(a.to || a.in_worktree);
       }},
      {{"worktrees", "assign"}, nullptr},
      {{"worktrees", "assign", "42", "--in-worktree", "x"}, nullptr},
      {{"worktrees", "inbox", "--limit", "-3"}, nullptr},
      {{"worktrees", "mine", "--limit", "many"}, nullptr},
      {{"worktrees", "-l", "5"}, nullptr},
      {{"worktrees", "whoami", "-l", "5"}, nullptr},
      {{"worktrees", "board"}, nullptr},
  });
  // Unlike the loop for radar, a failure here does not print the verb.
  for (std::string_view verb : {"list", "whoami", "say", "inbox", "assign", "mine"}) EXPECT_TRUE(w::is_verb(verb));
  // "worktree" without its s and "board" guard against near matches, and "List" against ignoring
  // case.
  for (std::string_view word : {"List", "worktree", "board", ""}) EXPECT_FALSE(w::is_verb(word)) << word;
}

}  // namespace
