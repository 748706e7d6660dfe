// The top-level grammar against argument vectors: what each command line reads into its
// command's record, or that the parser refuses it with status 2.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/acp_run.hpp"
#include "cli/commands/activity.hpp"
#include "cli/commands/agent_card.hpp"
#include "cli/commands/ask.hpp"
#include "cli/commands/ask_user.hpp"
#include "cli/commands/atlas.hpp"
#include "cli/commands/attest.hpp"
#include "cli/commands/blocks.hpp"
#include "cli/commands/capture_context.hpp"
#include "cli/commands/carryover.hpp"
#include "cli/commands/change_note.hpp"
#include "cli/commands/ci.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/connect.hpp"
#include "cli/commands/crdt.hpp"
#include "cli/commands/crew.hpp"
#include "cli/commands/dialects.hpp"
#include "cli/commands/diff.hpp"
#include "cli/commands/dispatch.hpp"
#include "cli/commands/distill.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/enable.hpp"
#include "cli/commands/env.hpp"
#include "cli/commands/explain.hpp"
#include "cli/commands/git_credential.hpp"
#include "cli/commands/goal_trace.hpp"
#include "cli/commands/goals.hpp"
#include "cli/commands/grant.hpp"
#include "cli/commands/handover.hpp"
#include "cli/commands/handover_cloud.hpp"
#include "cli/commands/history.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/identity.hpp"
#include "cli/commands/impact.hpp"
#include "cli/commands/import.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/inject_trailer.hpp"
#include "cli/commands/intent_contract.hpp"
#include "cli/commands/intent_vs_actual.hpp"
#include "cli/commands/intents.hpp"
#include "cli/commands/join.hpp"
#include "cli/commands/join_team.hpp"
#include "cli/commands/keys.hpp"
#include "cli/commands/memory.hpp"
#include "cli/commands/merge.hpp"
#include "cli/commands/merge_driver.hpp"
#include "cli/commands/migrate.hpp"
#include "cli/commands/msg.hpp"
#include "cli/commands/orchestrate.hpp"
#include "cli/commands/outbox.hpp"
#include "cli/commands/plan.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/pr.hpp"
#include "cli/commands/pr_review.hpp"
#include "cli/commands/propose_plan.hpp"
#include "cli/commands/pull.hpp"
#include "cli/commands/radar.hpp"
#include "cli/commands/recall.hpp"
#include "cli/commands/recap.hpp"
#include "cli/commands/request_access.hpp"
#include "cli/commands/resolve.hpp"
#include "cli/commands/restore.hpp"
#include "cli/commands/restore_symbol.hpp"
#include "cli/commands/resume.hpp"
#include "cli/commands/rewind.hpp"
#include "cli/commands/save.hpp"
#include "cli/commands/scope.hpp"
#include "cli/commands/server.hpp"
#include "cli/commands/sessions.hpp"
#include "cli/commands/skill.hpp"
#include "cli/commands/snapshot_file.hpp"
#include "cli/commands/subagent.hpp"
#include "cli/commands/suggest_fix.hpp"
#include "cli/commands/suggest_merge.hpp"
#include "cli/commands/symphony.hpp"
#include "cli/commands/team.hpp"
#include "cli/commands/token_ab.hpp"
#include "cli/commands/trace.hpp"
#include "cli/commands/usage.hpp"
#include "cli/commands/usage_record.hpp"
#include "cli/commands/verify_env.hpp"
#include "cli/commands/verify_intent.hpp"
#include "cli/commands/webhooks.hpp"
#include "cli/commands/why.hpp"
#include "cli/commands/work.hpp"
#include "cli/commands/worktrees.hpp"
#include "cli/commands/ws.hpp"

namespace {

using namespace zelk;
using namespace zelk::app;
using Args = std::vector<std::string>;

const cli::Command& root() {
  static const cli::Command r = build_root();
  return r;
}

// The record a reader returned; a reader error fails the test.
template <class R>
R record(Result<R> r) {
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? std::move(*r) : R{};
}

template <class V, class S>
const V& alt(const S& set) {
  EXPECT_TRUE(std::holds_alternative<V>(set));
  static const V empty{};
  return std::holds_alternative<V>(set) ? std::get<V>(set) : empty;
}

struct Case {
  Args args;
  // Checks the top-level command's matches; empty: the line must be refused with status 2.
  std::function<void(const cli::Matches&)> check;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += (line.empty() ? "" : " ") + w;
    SCOPED_TRACE("zelk " + line);
    auto parsed = cli::parse(root(), c.args);
    if (!c.check) {
      ASSERT_FALSE(parsed.has_value()) << "parsed, expected a usage error";
      EXPECT_EQ(parsed.error().status(), 2) << parsed.error().rendered;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    ASSERT_NE(parsed->sub(), nullptr);
    c.check(*parsed->sub());
  }
}

TEST(CliGrammar, SetupPlanningAndRepair) {
  namespace c = cmd;
  run_cases({
      {{"init"}, [](const auto& m) {
         auto r = record(c::init::read(m));
         EXPECT_FALSE(r.force_baseline);
         EXPECT_FALSE(r.agents);
       }},
      {{"init", "--agents", "none", "--force-baseline"}, [](const auto& m) {
         auto r = record(c::init::read(m));
         EXPECT_TRUE(r.force_baseline);
         EXPECT_EQ(r.agents, "none");
       }},
      {{"init", "--agents"}, nullptr},
      {{"rewind", "calculate_tax", "src/main.rs", "--preview", "--json"}, [](const auto& m) {
         auto r = record(c::rewind::read(m));
         EXPECT_EQ(r.identifier, "calculate_tax");
         EXPECT_EQ(r.file_path, "src/main.rs");
         EXPECT_TRUE(r.preview && r.json);
         EXPECT_FALSE(r.amnesia || r.undo);
       }},
      {{"rewind", "--undo", "calculate_tax", "src/main.rs"}, [](const auto& m) {
         auto r = record(c::rewind::read(m));
         EXPECT_EQ(r.file_path, "src/main.rs");
         EXPECT_TRUE(r.undo);
       }},
      {{"rewind", "calculate_tax"}, nullptr},
      {{"rewind", "a", "b", "c"}, nullptr},
      {{"handover", "cursor"}, [](const auto& m) {
         auto r = record(c::handover::read(m));
         EXPECT_EQ(r.agent, "cursor");
         EXPECT_FALSE(r.derudur_session);
         EXPECT_FALSE(r.full);
       }},
      {{"handover", "cursor", "--derudur-session", "42", "--full"}, [](const auto& m) {
         auto r = record(c::handover::read(m));
         EXPECT_EQ(r.derudur_session, "42");
         EXPECT_TRUE(r.full);
       }},
      {{"handover"}, nullptr},
      {{"plan", "--", "-x"}, [](const auto& m) { EXPECT_EQ(record(c::plan::read(m)).prompt, "-x"); }},
      {{"plan", "-x"}, nullptr},
      {{"plan"}, nullptr},
      {{"status", "--json"}, nullptr},
      {{"status", "x"}, nullptr},
      {{"enable", "--quiet"}, [](const auto& m) { EXPECT_TRUE(record(c::enable::read(m)).quiet); }},
      {{"enable", "--quiet", "--quiet"}, nullptr},
      {{"enable", "--quiet=yes"}, nullptr},
      {{"execute", "now"}, nullptr},
  });
}

TEST(CliGrammar, SemanticCiAuditAndReports) {
  namespace c = cmd;
  run_cases({
      {{"ci", "run"}, [](const auto& m) {
         auto r = alt<c::ci::Run>(record(c::ci::read(m)).command);
         EXPECT_EQ(r.trigger, "manual");
         EXPECT_EQ(r.base, "HEAD");
         EXPECT_FALSE(r.json);
       }},
      {{"ci", "run", "--trigger", "pr", "--base", "origin/main", "--json"}, [](const auto& m) {
         auto r = alt<c::ci::Run>(record(c::ci::read(m)).command);
         EXPECT_EQ(r.trigger, "pr");
         EXPECT_EQ(r.base, "origin/main");
         EXPECT_TRUE(r.json);
       }},
      {{"ci", "export"}, [](const auto& m) {
         EXPECT_EQ(alt<c::ci::Export>(record(c::ci::read(m)).command).out, ".github/workflows/zelk-checks.yml");
       }},
      {{"ci", "export", "--out", "ci.yml"}, [](const auto& m) {
         EXPECT_EQ(alt<c::ci::Export>(record(c::ci::read(m)).command).out, "ci.yml");
       }},
      {{"ci", "list", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<c::ci::List>(record(c::ci::read(m)).command).json);
       }},
      {{"ci", "status"}, [](const auto& m) { alt<c::ci::Status>(record(c::ci::read(m)).command); }},
      {{"ci", "status", "--json"}, nullptr},
      {{"ci"}, nullptr},
      {{"ci", "Run"}, nullptr},
      {{"ci", "--accessible"}, nullptr},
      {{"audit", "x"}, nullptr},
      {{"recap", "--day", "--week"}, nullptr},
      {{"recap", "--month", "--90"}, nullptr},
      {{"recap", "--90", "--view", "you", "--static"}, [](const auto& m) {
         auto r = record(c::recap::read(m));
         EXPECT_TRUE(r.ninety);
         EXPECT_FALSE(r.day || r.week || r.month);
         EXPECT_EQ(r.view, "you");
         EXPECT_TRUE(r.static_);
       }},
      {{"recap"}, [](const auto& m) {
         auto r = record(c::recap::read(m));
         EXPECT_FALSE(r.day || r.week || r.month || r.ninety);
         EXPECT_EQ(r.view, "both");
         EXPECT_FALSE(r.agent || r.repos || r.branch || r.out);
       }},
      {{"recap", "--90=1"}, nullptr},
      {{"recap", "--view"}, nullptr},
      {{"dispatch", "--since", "30d", "--repos", "a,b", "--markdown", "--out", "report.md"}, [](const auto& m) {
         auto r = record(c::dispatch::read(m));
         EXPECT_EQ(r.since, "30d");
         EXPECT_EQ(r.repos, "a,b");
         EXPECT_TRUE(r.markdown);
         EXPECT_FALSE(r.json);
         EXPECT_EQ(r.out, "report.md");
       }},
      {{"dispatch"}, [](const auto& m) {
         auto r = record(c::dispatch::read(m));
         EXPECT_FALSE(r.since || r.repos || r.branch || r.out);
         EXPECT_FALSE(r.json || r.markdown);
       }},
      {{"dispatch", "report"}, nullptr},
  });
}

TEST(CliGrammar, HistoryExplanationAndBridge) {
  namespace c = cmd;
  run_cases({
      {{"explain", "calculate_tax"}, [](const auto& m) {
         auto r = record(c::explain::read(m));
         EXPECT_EQ(r.identifier, "calculate_tax");
         EXPECT_FALSE(r.file);
       }},
      {{"explain", "calculate_tax", "src/main.rs"}, [](const auto& m) {
         EXPECT_EQ(record(c::explain::read(m)).file, "src/main.rs");
       }},
      {{"explain", "src/main.rs:120"}, [](const auto& m) {
         EXPECT_EQ(record(c::explain::read(m)).identifier, "src/main.rs:120");
       }},
      {{"explain", "a", "b", "c"}, nullptr},
      {{"why", "src/main.rs:120", "--json"}, [](const auto& m) {
         auto r = record(c::why::read(m));
         EXPECT_EQ(r.target, "src/main.rs:120");
         EXPECT_TRUE(r.json);
       }},
      {{"why"}, nullptr},
      {{"ask-user", "Pick one", "--options", "red,green"}, [](const auto& m) {
         auto r = record(c::ask_user::read(m));
         EXPECT_EQ(r.question, "Pick one");
         EXPECT_EQ(r.kind, "choice");
         EXPECT_EQ(r.options, "red,green");
       }},
      {{"ask-user", "Your name?", "--kind", "text"}, [](const auto& m) {
         auto r = record(c::ask_user::read(m));
         EXPECT_EQ(r.kind, "text");
         EXPECT_FALSE(r.options);
       }},
      {{"ask-user"}, nullptr},
      {{"import", "--dry-run", "--since", "30d"}, [](const auto& m) {
         auto r = record(c::import::read(m));
         EXPECT_TRUE(r.dry_run);
         EXPECT_EQ(r.since, "30d");
         EXPECT_FALSE(r.dialect);
         EXPECT_FALSE(r.push || r.json);
       }},
      {{"import", "claude"}, nullptr},
      {{"dialects", "--json"}, [](const auto& m) { EXPECT_TRUE(record(c::dialects::read(m)).json); }},
      {{"subagent"}, nullptr},
      {{"subagent", "spawn", "codex", "fix it"}, [](const auto& m) {
         EXPECT_EQ(alt<c::subagent::Spawn>(record(c::subagent::read(m)).command).prompt, "fix it");
       }},
  });
}

TEST(CliGrammar, BridgeAndSessions) {
  namespace c = cmd;
  run_cases({
      {{"propose-plan", "--json", "-"}, [](const auto& m) {
         auto r = record(c::propose_plan::read(m));
         EXPECT_EQ(r.json, "-");
         EXPECT_FALSE(r.file || r.title || r.summary);
         EXPECT_TRUE(r.todos.empty());
       }},
      {{"propose-plan", "--title", "Login", "--todo", "tests::codex", "--todo", "docs,readme"}, [](const auto& m) {
         auto r = record(c::propose_plan::read(m));
         EXPECT_EQ(r.title, "Login");
         EXPECT_EQ(r.todos, (Args{"tests::codex", "docs,readme"}));
       }},
      {{"propose-plan", "--json", "x", "--title", "y"}, nullptr},
      {{"propose-plan", "--file", "plan.json", "--json", "-"}, nullptr},
      {{"propose-plan", "--summary", "s", "--file", "plan.json"}, nullptr},
      {{"propose-plan", "--json", "x", "--todo", "y"}, [](const auto& m) {
         EXPECT_EQ(record(c::propose_plan::read(m)).todos, (Args{"y"}));
       }},
      {{"propose-plan"}, [](const auto& m) {
         auto r = record(c::propose_plan::read(m));
         EXPECT_FALSE(r.json || r.file || r.title || r.summary);
       }},
      {{"sessions"}, [](const auto& m) { EXPECT_FALSE(record(c::sessions::read(m)).prune); }},
      {{"sessions", "--prune"}, [](const auto& m) { EXPECT_TRUE(record(c::sessions::read(m)).prune); }},
      {{"sessions", "--prune", "--prune"}, nullptr},
      {{"sessions", "--prune=yes"}, nullptr},
      {{"beat", "--session"}, nullptr},
      {{"resume"}, [](const auto& m) {
         auto r = record(c::resume::read(m));
         EXPECT_FALSE(r.branch);
         EXPECT_FALSE(r.keep);
       }},
      {{"resume", "feat/auth", "--keep"}, [](const auto& m) {
         auto r = record(c::resume::read(m));
         EXPECT_EQ(r.branch, "feat/auth");
         EXPECT_TRUE(r.keep);
       }},
      {{"resume", "a", "b"}, nullptr},
      {{"carryover"}, [](const auto& m) {
         auto r = record(c::carryover::read(m));
         EXPECT_EQ(r.repo, ".");
         EXPECT_EQ(r.mode, "semantic");
         EXPECT_FALSE(r.agent);
         EXPECT_EQ(r.since_hours, 48);
         EXPECT_FALSE(r.json || r.inject || r.no_redact);
       }},
      {{"carryover", "--since-hours", "0"}, [](const auto& m) {
         EXPECT_EQ(record(c::carryover::read(m)).since_hours, 0);
       }},
      {{"carryover", "--since-hours=-1"}, [](const auto& m) {
         EXPECT_EQ(record(c::carryover::read(m)).since_hours, -1);
       }},
      {{"carryover", "--since-hours", "-1"}, nullptr},
      {{"carryover", "--since-hours", "2.5"}, nullptr},
      {{"carryover", "--since-hours", "two"}, nullptr},
      {{"carryover", "--since-hours", "9223372036854775808"}, nullptr},
      {{"carryover", "--mode", "verbose", "--inject"}, [](const auto& m) {
         auto r = record(c::carryover::read(m));
         EXPECT_EQ(r.mode, "verbose");
         EXPECT_TRUE(r.inject);
       }},
      {{"carryover", "."}, nullptr},
  });
}

TEST(CliGrammar, UpkeepGrantAndConfiguration) {
  namespace c = cmd;
  run_cases({
      {{"doctor"}, [](const auto& m) { EXPECT_FALSE(record(c::doctor::read(m)).json); }},
      {{"doctor", "--json"}, [](const auto& m) { EXPECT_TRUE(record(c::doctor::read(m)).json); }},
      {{"doctor", "--fix"}, nullptr},
      {{"doctor", "--json=true"}, nullptr},
      {{"scope", "--schema", "--migrate"}, [](const auto& m) {
         auto r = record(c::scope::read(m));
         EXPECT_TRUE(r.schema && r.migrate);
       }},
      {{"migrate", "--apply", "--json"}, [](const auto& m) {
         auto r = record(c::migrate::read(m));
         EXPECT_TRUE(r.apply && r.json);
       }},
      {{"grant"}, nullptr},
      {{"grant", "--accessible"}, nullptr},
      {{"grant", "list"}, [](const auto& m) {
         EXPECT_FALSE(alt<c::grant::List>(record(c::grant::read(m)).command).json);
       }},
      {{"grant", "issue", "--op", "delete", "--target", "src/old.rs"}, [](const auto& m) {
         auto r = alt<c::grant::Issue>(record(c::grant::read(m)).command);
         EXPECT_EQ(r.op, "delete");
         EXPECT_EQ(r.target, "src/old.rs");
         EXPECT_EQ(r.ttl_mins, 15u);
         EXPECT_FALSE(r.no_pin);
       }},
      {{"grant", "issue", "--op", "reset", "--target", "git reset --hard", "--ttl-mins", "0", "--no-pin"},
       [](const auto& m) {
         auto r = alt<c::grant::Issue>(record(c::grant::read(m)).command);
         EXPECT_EQ(r.target, "git reset --hard");
         EXPECT_EQ(r.ttl_mins, 0u);
         EXPECT_TRUE(r.no_pin);
       }},
      {{"grant", "issue", "--op", "rename", "--target", "x"}, [](const auto& m) {
         EXPECT_EQ(alt<c::grant::Issue>(record(c::grant::read(m)).command).op, "rename");
       }},
      {{"grant", "issue", "--op", "delete"}, nullptr},
      {{"grant", "issue", "--target", "x"}, nullptr},
      {{"grant", "issue", "--op", "delete", "--target", "x", "--ttl-mins=-5"}, nullptr},
      {{"grant", "issue", "--op", "delete", "--target", "x", "--ttl-mins", "1.5"}, nullptr},
      {{"grant", "revoke"}, nullptr},
      {{"grant", "revoke", "g-42"}, [](const auto& m) {
         EXPECT_EQ(alt<c::grant::Revoke>(record(c::grant::read(m)).command).grant_id, "g-42");
       }},
      {{"grant", "revoke", "g-42", "g-43"}, nullptr},
      {{"grant", "rotate"}, nullptr},
      {{"request-access", "AuthHeaders"}, [](const auto& m) {
         EXPECT_EQ(record(c::request_access::read(m)).identifier, "AuthHeaders");
       }},
      {{"request-access"}, nullptr},
      {{"config"}, [](const auto& m) { EXPECT_FALSE(record(c::config::read(m)).command); }},
      {{"config", "set", "strict-mode", "on"}, [](const auto& m) {
         auto r = record(c::config::read(m));
         ASSERT_TRUE(r.command);
         auto set = alt<c::config::Set>(*r.command);
         EXPECT_EQ(set.key, "strict-mode");
         EXPECT_EQ(set.value, "on");
       }},
      {{"config", "set", "strict-mode"}, nullptr},
      {{"config", "reset-passcode"}, [](const auto& m) {
         auto r = record(c::config::read(m));
         ASSERT_TRUE(r.command);
         EXPECT_FALSE(alt<c::config::ResetPasscode>(*r.command).force);
       }},
      {{"config", "unset"}, nullptr},
  });
}

TEST(CliGrammar, ReviewFixAndPolicy) {
  namespace c = cmd;
  run_cases({
      {{"pr-review"}, [](const auto& m) {
         auto r = record(c::pr_review::read(m));
         EXPECT_EQ(r.base, "master");
         EXPECT_FALSE(r.json || r.verbose);
       }},
      {{"pr-review", "-b", "main", "--json"}, [](const auto& m) {
         auto r = record(c::pr_review::read(m));
         EXPECT_EQ(r.base, "main");
         EXPECT_TRUE(r.json);
       }},
      {{"pr-review", "--base=develop", "--verbose"}, [](const auto& m) {
         auto r = record(c::pr_review::read(m));
         EXPECT_EQ(r.base, "develop");
         EXPECT_TRUE(r.verbose);
       }},
      {{"pr-review", "-bmain"}, [](const auto& m) { EXPECT_EQ(record(c::pr_review::read(m)).base, "main"); }},
      {{"pr-review", "-v"}, nullptr},
      {{"pr-review", "--verbose=1"}, nullptr},
      {{"pr-review", "-b", "main", "--base", "dev"}, nullptr},
      {{"pr-review", "-b"}, nullptr},
      {{"pr-review", "main"}, nullptr},
      {{"suggest-fix"}, [](const auto& m) { EXPECT_EQ(record(c::suggest_fix::read(m)).base, "master"); }},
      {{"fix", "-b", "main"}, [](const auto& m) { EXPECT_EQ(record(c::suggest_fix::read(m)).base, "main"); }},
      {{"completions", "Bash"}, nullptr},
      {{"completions", "tcsh"}, nullptr},
      {{"policy"}, nullptr},
      {{"policy", "add", "owasp"}, [](const auto& m) {
         EXPECT_EQ(alt<c::policy::Add>(record(c::policy::read(m)).command).pack_name, "owasp");
       }},
      {{"policy", "add"}, nullptr},
      {{"policy", "add", "a", "b"}, nullptr},
      {{"policy", "list", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<c::policy::List>(record(c::policy::read(m)).command).json);
       }},
      {{"policy", "remove"}, nullptr},
  });
}

TEST(CliGrammar, WorkCoordinationAndRepositoryGroups) {
  namespace c = cmd;
  run_cases({
      {{"loop", "ready"}, [](const auto& m) {
         EXPECT_EQ(m.name(), "crew");
         EXPECT_FALSE(alt<crew_cmd::Ready>(record(c::crew::read(m)).command).json);
       }},
      {{"crew", "ready", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<crew_cmd::Ready>(record(c::crew::read(m)).command).json);
       }},
      {{"wt", "list"}, [](const auto& m) {
         EXPECT_EQ(m.name(), "work");
         EXPECT_FALSE(alt<zelk::work::List>(record(c::work::read(m)).command).json);
       }},
      // Everything after the first command word is the command's, with or without `--`.
      {{"work", "spawn", "fix", "--", "codex", "--model", "x", "-q"}, [](const auto& m) {
         auto sp = alt<zelk::work::Spawn>(record(c::work::read(m)).command);
         EXPECT_EQ(sp.name, "fix");
         EXPECT_EQ(sp.cmd, (Args{"codex", "--model", "x", "-q"}));
       }},
      {{"work", "spawn", "fix", "codex", "--model", "x"}, [](const auto& m) {
         auto sp = alt<zelk::work::Spawn>(record(c::work::read(m)).command);
         EXPECT_EQ(sp.name, "fix");
         EXPECT_EQ(sp.cmd, (Args{"codex", "--model", "x"}));
       }},
      {{"work", "spawn", "fix"}, [](const auto& m) {
         EXPECT_TRUE(alt<zelk::work::Spawn>(record(c::work::read(m)).command).cmd.empty());
       }},
      {{"work", "merge", "work/foo", "--verify", "make test", "--keep"}, [](const auto& m) {
         auto mg = alt<zelk::work::Merge>(record(c::work::read(m)).command);
         EXPECT_EQ(mg.name, "work/foo");
         EXPECT_EQ(mg.verify, "make test");
         EXPECT_TRUE(mg.keep);
       }},
      {{"work", "new"}, [](const auto& m) {
         auto n = alt<zelk::work::New>(record(c::work::read(m)).command);
         EXPECT_FALSE(n.name || n.from || n.quiet || n.no_setup);
       }},
      {{"work", "run"}, nullptr},
      {{"work"}, nullptr},
      {{"task"}, nullptr},
      {{"graph"}, nullptr},
      {{"crew"}, nullptr},
      {{"plugin"}, nullptr},
      {{"radar"}, [](const auto& m) {
         auto r = record(c::radar::read(m));
         EXPECT_FALSE(r.focus || r.limit);
         EXPECT_FALSE(r.json);
         EXPECT_FALSE(r.command);
       }},
      {{"radar", "--limit", "5", "--json"}, [](const auto& m) {
         auto r = record(c::radar::read(m));
         EXPECT_EQ(r.limit, 5u);
         EXPECT_TRUE(r.json);
         EXPECT_FALSE(r.command);
       }},
      {{"radar", "--focus", "src/auth", "emit", "editing"}, [](const auto& m) {
         auto r = record(c::radar::read(m));
         EXPECT_EQ(r.focus, "src/auth");
         ASSERT_TRUE(r.command);
         EXPECT_EQ(alt<c::radar::Emit>(*r.command).kind, "editing");
       }},
      {{"radar", "--limit", "-1"}, nullptr},
      {{"radar", "--limit", "x"}, nullptr},
      {{"worktrees", "--all"}, [](const auto& m) {
         auto r = record(c::worktrees::read(m));
         EXPECT_TRUE(r.all);
         EXPECT_FALSE(r.json || r.no_git_status);
         EXPECT_FALSE(r.command);
       }},
      {{"git-credential", "get"}, [](const auto& m) {
         EXPECT_EQ(record(c::git_credential::read(m)).action, "get");
       }},
      {{"git-credential", "anything"}, [](const auto& m) {
         EXPECT_EQ(record(c::git_credential::read(m)).action, "anything");
       }},
      {{"git-credential"}, nullptr},
      {{"identity", "--json"}, [](const auto& m) { EXPECT_TRUE(record(c::identity::read(m)).json); }},
      {{"identity"}, [](const auto& m) { EXPECT_FALSE(record(c::identity::read(m)).json); }},
      {{"identity", "show"}, nullptr},
  });
}

TEST(CliGrammar, ActivityAndIntentContract) {
  namespace c = cmd;
  run_cases({
      {{"activity", "tail"}, [](const auto& m) {
         auto r = alt<c::activity::Tail>(record(c::activity::read(m)).command);
         EXPECT_EQ(r.n, 30u);
         EXPECT_FALSE(r.json);
       }},
      {{"activity", "tail", "-n", "5"}, [](const auto& m) {
         EXPECT_EQ(alt<c::activity::Tail>(record(c::activity::read(m)).command).n, 5u);
       }},
      {{"activity", "tail", "--n", "5"}, [](const auto& m) {
         EXPECT_EQ(alt<c::activity::Tail>(record(c::activity::read(m)).command).n, 5u);
       }},
      {{"activity", "tail", "-n", "x"}, nullptr},
      {{"activity", "emit", "snapshot"}, nullptr},
      {{"activity", "emit", "intent", "src/lib.rs", "-s", "done", "--actor", "bot", "--json"}, [](const auto& m) {
         auto r = alt<c::activity::Emit>(record(c::activity::read(m)).command);
         EXPECT_EQ(r.verb, "intent");
         EXPECT_EQ(r.target, "src/lib.rs");
         EXPECT_EQ(r.summary, "done");
         EXPECT_EQ(r.actor, "bot");
         EXPECT_TRUE(r.json);
       }},
      {{"activity", "emit", "a", "b", "c"}, nullptr},
      {{"activity"}, nullptr},
      {{"intent-vs-actual"}, nullptr},
      {{"intent-contract"}, nullptr},
      {{"intent-vs-actual", "list"}, [](const auto& m) {
         EXPECT_EQ(alt<c::intent_vs_actual::List>(record(c::intent_vs_actual::read(m)).command).n, 50u);
       }},
      {{"intent-vs-actual", "show", "HEAD~1"}, [](const auto& m) {
         EXPECT_EQ(alt<c::intent_vs_actual::Show>(record(c::intent_vs_actual::read(m)).command).sha, "HEAD~1");
       }},
      {{"intent-vs-actual", "show"}, nullptr},
      {{"intent-contract", "approve", "--goal", "fix-login"}, [](const auto& m) {
         auto r = alt<c::intent_contract::Approve>(record(c::intent_contract::read(m)).command);
         EXPECT_EQ(r.goal, "fix-login");
         EXPECT_TRUE(r.allow.empty() && r.protect.empty() && r.path.empty());
         EXPECT_EQ(r.agent, "");
         EXPECT_EQ(r.session, "");
         EXPECT_EQ(r.worktree, "");
         EXPECT_FALSE(r.baseline);
         EXPECT_FALSE(r.no_hook || r.json);
       }},
      {{"intent-contract", "approve", "--goal", "g", "--allow", "a", "--allow", "b", "--protect", "a,b"},
       [](const auto& m) {
         auto r = alt<c::intent_contract::Approve>(record(c::intent_contract::read(m)).command);
         EXPECT_EQ(r.allow, (Args{"a", "b"}));
         EXPECT_EQ(r.protect, (Args{"a,b"}));
       }},
      {{"intent-contract", "approve"}, nullptr},
      {{"intent-contract", "amend"}, [](const auto& m) {
         EXPECT_TRUE(alt<c::intent_contract::Amend>(record(c::intent_contract::read(m)).command).approve_removal.empty());
       }},
      {{"verify-intent"}, [](const auto& m) { EXPECT_TRUE(record(c::verify_intent::read(m)).staged); }},
      {{"verify-intent", "--staged"}, [](const auto& m) { EXPECT_TRUE(record(c::verify_intent::read(m)).staged); }},
      {{"restore-symbol", "parse_config", "--json"}, [](const auto& m) {
         auto r = record(c::restore_symbol::read(m));
         EXPECT_EQ(r.symbol, "parse_config");
         EXPECT_TRUE(r.json);
       }},
      {{"restore-symbol", "a", "b"}, nullptr},
  });
}

TEST(CliGrammar, ChangeNoteImpactAndCommitHooks) {
  namespace c = cmd;
  run_cases({
      {{"change-note"}, [](const auto& m) {
         auto r = record(c::change_note::read(m));
         EXPECT_EQ(r.sha, "HEAD");
         EXPECT_FALSE(r.json);
       }},
      {{"change-note", "HEAD~1", "--json"}, [](const auto& m) {
         auto r = record(c::change_note::read(m));
         EXPECT_EQ(r.sha, "HEAD~1");
         EXPECT_TRUE(r.json);
       }},
      {{"impact", "parse_config"}, nullptr},
      {{"impact", "parse_config", "src/config.rs"}, [](const auto& m) {
         auto r = record(c::impact::read(m));
         EXPECT_EQ(r.symbol, "parse_config");
         EXPECT_EQ(r.file, "src/config.rs");
         EXPECT_FALSE(r.json);
       }},
      {{"impact", "a", "b", "c"}, nullptr},
      {{"capture-context"}, [](const auto& m) { EXPECT_FALSE(record(c::capture_context::read(m)).force); }},
      {{"capture-context", "--force"}, [](const auto& m) { EXPECT_TRUE(record(c::capture_context::read(m)).force); }},
      {{"inject-trailer", ".git/COMMIT_EDITMSG"}, [](const auto& m) {
         EXPECT_EQ(record(c::inject_trailer::read(m)).commit_msg_file, ".git/COMMIT_EDITMSG");
       }},
      {{"inject-trailer"}, nullptr},
  });
}

TEST(CliGrammar, InternalQuerySnapshotAndEnvironment) {
  namespace c = cmd;
  run_cases({
      {{"ask"}, [](const auto& m) {
         auto r = record(c::ask::read(m));
         EXPECT_EQ(r.query, "recent");
         EXPECT_FALSE(r.json);
         EXPECT_EQ(r.limit, 5u);
       }},
      {{"ask", "src/auth.rs", "--limit", "3", "--json"}, [](const auto& m) {
         auto r = record(c::ask::read(m));
         EXPECT_EQ(r.query, "src/auth.rs");
         EXPECT_EQ(r.limit, 3u);
         EXPECT_TRUE(r.json);
       }},
      {{"ask", "--limit", "0"}, [](const auto& m) { EXPECT_EQ(record(c::ask::read(m)).limit, 0u); }},
      {{"ask", "why", "is", "this"}, nullptr},
      {{"ask", "why is this"}, [](const auto& m) { EXPECT_EQ(record(c::ask::read(m)).query, "why is this"); }},
      {{"ask", "--limit=-1"}, nullptr},
      {{"ask", "--limit", "1.5"}, nullptr},
      {{"ask", "--limit", "x"}, nullptr},
      {{"arbitrate", "a.rs"}, [](const auto& m) {
         EXPECT_EQ(m.name(), "suggest-merge");
         EXPECT_EQ(record(c::suggest_merge::read(m)).file_path, "a.rs");
       }},
      {{"suggest-merge"}, nullptr},
      {{"prove", "-g", "users can log in"}, [](const auto& m) {
         auto r = record(c::goal_trace::read(m));
         EXPECT_EQ(r.goal, "users can log in");
         EXPECT_FALSE(r.json);
         EXPECT_FALSE(r.at);
       }},
      {{"goal-trace", "--json"}, nullptr},
      {{"snapshot-file", "a.rs", "b.rs"}, [](const auto& m) {
         auto r = record(c::snapshot_file::read(m));
         EXPECT_EQ(r.paths, (Args{"a.rs", "b.rs"}));
         EXPECT_EQ(r.trigger, "manual");
         EXPECT_EQ(r.agent, "zelk-cli");
         EXPECT_FALSE(r.why || r.session);
       }},
      {{"snapshot-file", "a.rs", "--trigger", "pre_rewind"}, [](const auto& m) {
         EXPECT_EQ(record(c::snapshot_file::read(m)).trigger, "pre_rewind");
       }},
      {{"snapshot-file", "--why", "tidy"}, nullptr},
      {{"verify-env", "-t", "main"}, [](const auto& m) {
         auto r = record(c::verify_env::read(m));
         EXPECT_EQ(r.target, "main");
         EXPECT_TRUE(r.pos_target.empty());
       }},
      {{"verify-env", "main", "-t", "x"}, [](const auto& m) {
         auto r = record(c::verify_env::read(m));
         EXPECT_FALSE(r.target);
         EXPECT_EQ(r.pos_target, (Args{"main", "-t", "x"}));
       }},
      {{"verify-env"}, [](const auto& m) {
         auto r = record(c::verify_env::read(m));
         EXPECT_FALSE(r.target);
         EXPECT_TRUE(r.pos_target.empty());
       }},
      {{"env"}, nullptr},
      {{"egress"}, nullptr},
      {{"env", "show"}, [](const auto& m) {
         auto r = alt<env_cmd::Show>(record(c::env::read(m)).command);
         EXPECT_FALSE(r.no_deps || r.json);
       }},
      {{"env", "show", "--no-deps", "--json"}, [](const auto& m) {
         auto r = alt<env_cmd::Show>(record(c::env::read(m)).command);
         EXPECT_TRUE(r.no_deps && r.json);
       }},
      {{"env", "sign", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<env_cmd::Sign>(record(c::env::read(m)).command).json);
       }},
      {{"env", "verify"}, [](const auto& m) {
         EXPECT_FALSE(alt<env_cmd::Verify>(record(c::env::read(m)).command).json);
       }},
      {{"env", "apply", "--force", "--no-deps"}, [](const auto& m) {
         auto r = alt<env_cmd::Apply>(record(c::env::read(m)).command);
         EXPECT_TRUE(r.force && r.no_deps);
         EXPECT_FALSE(r.json || r.yes);
       }},
      {{"env", "apply", "--yes"}, [](const auto& m) {
         EXPECT_TRUE(alt<env_cmd::Apply>(record(c::env::read(m)).command).yes);
       }},
      {{"env", "down", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<env_cmd::Down>(record(c::env::read(m)).command).json);
       }},
      {{"env", "bogus"}, nullptr},
      {{"env", "sign", "--no-deps"}, nullptr},
      {{"env", "verify", "--force"}, nullptr},
      {{"env", "show", "--no-deps=1"}, nullptr},
      {{"token-ab"}, nullptr},
      {{"token-ab", "--data", "runs.jsonl"}, [](const auto& m) {
         EXPECT_EQ(record(c::token_ab::read(m)).data, "runs.jsonl");
       }},
      {{"snapshot"}, nullptr},
      {{"restore", "s-1"}, [](const auto& m) { EXPECT_EQ(record(c::restore::read(m)).snapshot_id, "s-1"); }},
      {{"update", "now"}, nullptr},
      {{"gc", "--all"}, nullptr},
  });
}

TEST(CliGrammar, OrchestrationMessagingAndServer) {
  namespace c = cmd;
  run_cases({
      {{"orchestrate"}, nullptr},
      {{"symphony"}, nullptr},
      {{"live"}, nullptr},
      {{"msg"}, nullptr},
      {{"goals"}, nullptr},
      {{"server"}, nullptr},
      {{"orchestrate", "run", "add login"}, [](const auto& m) {
         auto r = alt<c::orchestrate::Run>(record(c::orchestrate::read(m)).command);
         EXPECT_EQ(r.objective, "add login");
         EXPECT_EQ(r.strategy, "smart");
         EXPECT_EQ(r.base, "master");
         EXPECT_FALSE(r.duo);
       }},
      {{"orchestrate", "run", "add login", "-s", "manual", "-b", "main", "--duo"}, [](const auto& m) {
         auto r = alt<c::orchestrate::Run>(record(c::orchestrate::read(m)).command);
         EXPECT_EQ(r.strategy, "manual");
         EXPECT_EQ(r.base, "main");
         EXPECT_TRUE(r.duo);
       }},
      {{"orchestrate", "run"}, nullptr},
      {{"orchestrate", "resume"}, [](const auto& m) {
         EXPECT_EQ(alt<c::orchestrate::Resume>(record(c::orchestrate::read(m)).command).base, "master");
       }},
      {{"orchestrate", "resume", "-b", "develop"}, [](const auto& m) {
         EXPECT_EQ(alt<c::orchestrate::Resume>(record(c::orchestrate::read(m)).command).base, "develop");
       }},
      {{"orchestrate", "status", "now"}, nullptr},
      {{"orchestrate", "cancel"}, [](const auto& m) {
         alt<c::orchestrate::Cancel>(record(c::orchestrate::read(m)).command);
       }},
      {{"symphony", "run", "-t", "ENG"}, [](const auto& m) {
         auto r = alt<c::symphony::Run>(record(c::symphony::read(m)).command);
         EXPECT_EQ(r.team, "ENG");
         EXPECT_EQ(r.limit, 5u);
         EXPECT_FALSE(r.label);
         EXPECT_EQ(r.base, "master");
       }},
      {{"symphony", "run", "-t", "ENG", "-l", "10", "-L", "urgent"}, [](const auto& m) {
         auto r = alt<c::symphony::Run>(record(c::symphony::read(m)).command);
         EXPECT_EQ(r.limit, 10u);
         EXPECT_EQ(r.label, "urgent");
       }},
      {{"symphony", "run"}, nullptr},
      {{"symphony", "run", "-t", "ENG", "-l", "-3"}, nullptr},
      {{"msg", "send", "hello"}, [](const auto& m) {
         auto r = alt<c::msg::Send>(record(c::msg::read(m)).command);
         EXPECT_EQ(r.message, "hello");
         EXPECT_FALSE(r.to);
       }},
      {{"msg", "send", "hello", "--to", "ana"}, [](const auto& m) {
         EXPECT_EQ(alt<c::msg::Send>(record(c::msg::read(m)).command).to, "ana");
       }},
      {{"msg", "send"}, nullptr},
      {{"msg", "send", "two", "words"}, nullptr},
      {{"msg", "list"}, [](const auto& m) {
         auto r = alt<c::msg::List>(record(c::msg::read(m)).command);
         EXPECT_EQ(r.limit, 20u);
         EXPECT_FALSE(r.json);
       }},
      {{"msg", "list", "--limit", "5", "--json"}, [](const auto& m) {
         auto r = alt<c::msg::List>(record(c::msg::read(m)).command);
         EXPECT_EQ(r.limit, 5u);
         EXPECT_TRUE(r.json);
       }},
      {{"server", "register", "--url", "U", "--username", "N"}, nullptr},
      {{"server", "login", "--url", "U", "--username", "N", "--password", "P"}, [](const auto& m) {
         auto r = alt<c::server::Login>(record(c::server::read(m)).command);
         EXPECT_EQ(r.url, "U");
         EXPECT_EQ(r.username, "N");
         EXPECT_EQ(r.password, "P");
       }},
      {{"server", "add-repo", "owner/repo"}, [](const auto& m) {
         EXPECT_EQ(alt<c::server::AddRepo>(record(c::server::read(m)).command).repo_name, "owner/repo");
       }},
      {{"server", "add-repo", "noslash"}, [](const auto& m) {
         EXPECT_EQ(alt<c::server::AddRepo>(record(c::server::read(m)).command).repo_name, "noslash");
       }},
      {{"goals", "prove", "g-1"}, [](const auto& m) {
         EXPECT_EQ(alt<c::goals::Prove>(record(c::goals::read(m)).command).text, "g-1");
       }},
  });
}

TEST(CliGrammar, Save) {
  namespace c = cmd;
  run_cases({
      {{"save"}, nullptr},
      {{"save", "tidy the parser", "--no-git"}, [](const auto& m) {
         auto r = record(c::save::read(m));
         EXPECT_EQ(r.message, "tidy the parser");
         EXPECT_TRUE(r.no_git);
       }},
      {{"save", "tidy"}, [](const auto& m) { EXPECT_FALSE(record(c::save::read(m)).no_git); }},
      {{"save", "tidy", "--no-git=1"}, nullptr},
      {{"save", "two", "words"}, nullptr},
  });
}

TEST(CliGrammar, BlocksKeysAndAttestation) {
  namespace c = cmd;
  run_cases({
      {{"blocks"}, nullptr},
      {{"keys"}, nullptr},
      {{"attest"}, nullptr},
      {{"blocks", "list"}, [](const auto& m) {
         auto r = alt<c::blocks::List>(record(c::blocks::read(m)).command);
         EXPECT_FALSE(r.kind);
         EXPECT_EQ(r.limit, 20u);
         EXPECT_FALSE(r.json);
       }},
      {{"blocks", "list", "--limit", "0", "--kind", "command"}, [](const auto& m) {
         auto r = alt<c::blocks::List>(record(c::blocks::read(m)).command);
         EXPECT_EQ(r.limit, 0u);
         EXPECT_EQ(r.kind, "command");
       }},
      {{"blocks", "list", "--limit", "4294967295"}, [](const auto& m) {
         EXPECT_EQ(alt<c::blocks::List>(record(c::blocks::read(m)).command).limit, 4294967295u);
       }},
      {{"blocks", "list", "--limit", "4294967296"}, nullptr},
      {{"blocks", "list", "--limit=-1"}, nullptr},
      {{"keys", "rotate", "--force"}, nullptr},
      {{"attest", "verify"}, nullptr},
      {{"attest", "verify", "0af3", "--no-rekor"}, [](const auto& m) {
         auto r = alt<c::attest::Verify>(record(c::attest::read(m)).command);
         EXPECT_EQ(r.block_id, "0af3");
         EXPECT_TRUE(r.no_rekor);
         EXPECT_FALSE(r.json);
       }},
      {{"attest", "list", "--type", "Chore", "--human", "ana@acme"}, [](const auto& m) {
         auto r = alt<c::attest::List>(record(c::attest::read(m)).command);
         EXPECT_EQ(r.intent_type, "Chore");
         EXPECT_EQ(r.human, "ana@acme");
       }},
      {{"attest", "list", "--intent-type", "BugFix"}, nullptr},
      {{"attest", "share", "--json"}, [](const auto& m) {
         EXPECT_TRUE(alt<c::attest::Share>(record(c::attest::read(m)).command).json);
       }},
  });
}

TEST(CliGrammar, FunctionLevelSyncAndHistory) {
  namespace c = cmd;
  run_cases({
      {{"share", "now"}, nullptr},
      {{"pull"}, [](const auto& m) {
         auto r = record(c::pull::read(m));
         EXPECT_FALSE(r.dry_run || r.allow_red);
       }},
      {{"pull", "--dry-run", "--allow-red"}, [](const auto& m) {
         auto r = record(c::pull::read(m));
         EXPECT_TRUE(r.dry_run && r.allow_red);
       }},
      {{"diff"}, [](const auto& m) { EXPECT_FALSE(record(c::diff::read(m)).file); }},
      {{"diff", "src/a.rs"}, [](const auto& m) { EXPECT_EQ(record(c::diff::read(m)).file, "src/a.rs"); }},
      {{"diff", "a", "b"}, nullptr},
      {{"history"}, [](const auto& m) {
         auto r = record(c::history::read(m));
         EXPECT_FALSE(r.file);
         EXPECT_EQ(r.limit, 20u);
       }},
      {{"history", "--limit", "0", "--file", "src/a.rs"}, [](const auto& m) {
         auto r = record(c::history::read(m));
         EXPECT_EQ(r.limit, 0u);
         EXPECT_EQ(r.file, "src/a.rs");
       }},
      {{"history", "--limit=-1"}, nullptr},
      {{"merge"}, nullptr},
      {{"merge", "feature/auth"}, [](const auto& m) {
         auto r = record(c::merge::read(m));
         EXPECT_EQ(r.branch, "feature/auth");
         EXPECT_FALSE(r.dry_run || r.auto_);
       }},
      {{"merge", "feature/auth", "--auto", "--dry-run"}, [](const auto& m) {
         auto r = record(c::merge::read(m));
         EXPECT_TRUE(r.dry_run && r.auto_);
       }},
      {{"trace"}, nullptr},
      {{"trace", "parse_config"}, [](const auto& m) { EXPECT_EQ(record(c::trace::read(m)).function, "parse_config"); }},
  });
}

TEST(CliGrammar, HostTeamAndConnection) {
  namespace c = cmd;
  run_cases({
      {{"team"}, nullptr},
      {{"host"}, nullptr},
      {{"crdt"}, nullptr},
      {{"host", "start"}, [](const auto& m) {
         auto r = alt<c::host::Start>(record(c::host::read(m)).command);
         EXPECT_EQ(r.port, 7700);
         EXPECT_FALSE(r.tunnel || r.no_tls || r.foreground || r.install);
       }},
      {{"host", "start", "--port", "0"}, [](const auto& m) {
         EXPECT_EQ(alt<c::host::Start>(record(c::host::read(m)).command).port, 0);
       }},
      {{"host", "start", "--port", "65535"}, [](const auto& m) {
         EXPECT_EQ(alt<c::host::Start>(record(c::host::read(m)).command).port, 65535);
       }},
      {{"host", "start", "--port", "65536"}, nullptr},
      {{"host", "start", "--port", "70000"}, nullptr},
      {{"host", "invite"}, [](const auto& m) {
         auto r = alt<c::host::Invite>(record(c::host::read(m)).command);
         EXPECT_FALSE(r.for_user);
         EXPECT_EQ(r.max_uses, 1);
         EXPECT_EQ(r.expires_hours, 168);
       }},
      {{"host", "invite", "--for", "ana"}, [](const auto& m) {
         EXPECT_EQ(alt<c::host::Invite>(record(c::host::read(m)).command).for_user, "ana");
       }},
      {{"host", "invite", "--for-user", "ana", "--for", "bo"}, nullptr},
      {{"host", "invite", "--max-uses", "2147483648"}, nullptr},
      {{"host", "invite", "--max-uses=-1"}, [](const auto& m) {
         EXPECT_EQ(alt<c::host::Invite>(record(c::host::read(m)).command).max_uses, -1);
       }},
      {{"host", "kick"}, nullptr},
      {{"host", "kick", "ana"}, [](const auto& m) {
         EXPECT_EQ(alt<c::host::Kick>(record(c::host::read(m)).command).username, "ana");
       }},
      {{"host", "users", "x"}, nullptr},
      {{"host", "uninstall", "--force"}, nullptr},
      {{"join"}, nullptr},
      {{"join", "dG9rZW4="}, [](const auto& m) {
         auto r = record(c::join::read(m));
         EXPECT_EQ(r.token, "dG9rZW4=");
         EXPECT_FALSE(r.username || r.password);
       }},
      {{"ping", "x"}, nullptr},
      {{"outbox", "--flush"}, [](const auto& m) { EXPECT_TRUE(record(c::outbox::read(m)).flush); }},
      {{"connect"}, [](const auto& m) {
         auto r = record(c::connect::read(m));
         EXPECT_FALSE(r.url || r.code || r.username || r.password || r.fingerprint);
         EXPECT_FALSE(r.accept_self_signed || r.no_browser);
       }},
      {{"connect", "https://10.0.0.2:7700", "--code", "c1"}, [](const auto& m) {
         auto r = record(c::connect::read(m));
         EXPECT_EQ(r.url, "https://10.0.0.2:7700");
         EXPECT_EQ(r.code, "c1");
       }},
      {{"connect", "a", "b"}, nullptr},
      {{"join-team"}, nullptr},
      {{"join-team", "pelvorn"}, [](const auto& m) {
         auto r = record(c::join_team::read(m));
         EXPECT_EQ(r.org_slug, "pelvorn");
         EXPECT_FALSE(r.repo);
       }},
      {{"crdt", "pull"}, [](const auto& m) { alt<c::crdt::Pull>(record(c::crdt::read(m)).command); }},
      {{"crdt", "Pull"}, nullptr},
      {{"crdt", "status", "x"}, nullptr},
      {{"team", "zones", "claim", "src/**", "--label", "l", "docs/*", "--mode", "block"}, [](const auto& m) {
         auto zones = alt<c::team::Zones>(record(c::team::read(m)).command);
         auto claim = alt<c::team::ZonesClaim>(zones.action);
         EXPECT_EQ(claim.patterns, (Args{"src/**", "docs/*"}));
         EXPECT_EQ(claim.mode, "block");
         EXPECT_EQ(claim.label, std::optional<std::string>("l"));
       }},
      {{"team", "zones", "claim"}, nullptr},
      {{"team", "zones"}, nullptr},
      {{"team", "responder", "enable", "--daily-cap", "4294967296"}, nullptr},
      {{"team", "responder", "enable", "--cooldown", "18446744073709551615", "--daily-cap", "4294967295"},
       [](const auto& m) {
         auto responder = alt<c::team::Responder>(record(c::team::read(m)).command);
         auto enable = alt<c::team::ResponderEnable>(responder.action);
         EXPECT_EQ(enable.command, "claude");
         EXPECT_EQ(enable.cooldown, 18446744073709551615u);
         EXPECT_EQ(enable.daily_cap, 4294967295u);
         EXPECT_FALSE(enable.resume_session);
       }},
      {{"team", "knowledge", "store", "--question", "q", "--answer", "a", "--tags", "a,b", "--tags", "c"},
       [](const auto& m) {
         auto knowledge = alt<c::team::Knowledge>(record(c::team::read(m)).command);
         auto store = alt<c::team::KnowledgeStore>(knowledge.action);
         EXPECT_EQ(store.tags, (Args{"a", "b", "c"}));
         EXPECT_EQ(store.category, "general");
       }},
  });
}

TEST(CliGrammar, ReviewConflictAtlasAndDistill) {
  namespace c = cmd;
  run_cases({
      {{"pr"}, nullptr},
      {{"pr", "review", "42"}, nullptr},
      {{"resolve", "--list", "--interactive"}, [](const auto& m) {
         auto r = record(c::resolve::read(m));
         EXPECT_TRUE(r.list && r.interactive);
       }},
      {{"atlas", "--json", "--json"}, nullptr},
      {{"atlas", "--ai", "--full"}, [](const auto& m) {
         auto r = record(c::atlas::read(m));
         EXPECT_TRUE(r.ai && r.full);
         EXPECT_FALSE(r.json);
       }},
      {{"distill"}, [](const auto& m) {
         auto r = record(c::distill::read(m));
         EXPECT_FALSE(r.dry_run || r.json || r.include_untracked);
         EXPECT_EQ(r.max_groups, 8u);
       }},
      {{"distill", "--max-groups", "0"}, [](const auto& m) { EXPECT_EQ(record(c::distill::read(m)).max_groups, 0u); }},
      {{"distill", "--max-groups=3"}, [](const auto& m) { EXPECT_EQ(record(c::distill::read(m)).max_groups, 3u); }},
      {{"distill", "--max-groups", "-1"}, nullptr},
      {{"distill", "--max-groups", "two"}, nullptr},
  });
}

TEST(CliGrammar, Usage) {
  namespace c = cmd;
  run_cases({
      {{"usage"}, [](const auto& m) {
         auto r = record(c::usage::read(m));
         EXPECT_EQ(r.period, "today");
         EXPECT_FALSE(r.json || r.project || r.plan || r.by_dev || r.push);
         EXPECT_FALSE(r.budget_daily || r.budget_weekly || r.budget_session || r.export_ || r.push_days);
       }},
      {{"usage", "week", "--json"}, [](const auto& m) {
         auto r = record(c::usage::read(m));
         EXPECT_EQ(r.period, "week");
         EXPECT_TRUE(r.json);
       }},
      {{"usage", "fortnight"}, [](const auto& m) { EXPECT_EQ(record(c::usage::read(m)).period, "fortnight"); }},
      {{"usage", "week", "month"}, nullptr},
      {{"usage", "--push"}, [](const auto& m) {
         auto r = record(c::usage::read(m));
         EXPECT_TRUE(r.push);
         EXPECT_FALSE(r.push_days);
       }},
      {{"usage", "--push", "--push-days", "3"}, [](const auto& m) { EXPECT_EQ(record(c::usage::read(m)).push_days, 3u); }},
      {{"usage", "--budget-daily", "5"}, [](const auto& m) { EXPECT_EQ(record(c::usage::read(m)).budget_daily, 5.0); }},
      {{"usage", "--budget-daily", "5.00"}, [](const auto& m) { EXPECT_EQ(record(c::usage::read(m)).budget_daily, 5.0); }},
      {{"usage", "--budget-daily", "five"}, nullptr},
      {{"usage", "--export", "usage.csv"}, [](const auto& m) { EXPECT_EQ(record(c::usage::read(m)).export_, "usage.csv"); }},
      {{"usage-record", "--session", "s1", "--agent", "zelk"}, [](const auto& m) {
         auto r = record(c::usage_record::read(m));
         EXPECT_EQ(r.session, "s1");
         EXPECT_EQ(r.agent, "zelk");
         EXPECT_FALSE(r.model);
         EXPECT_EQ(r.input, 0u);
         EXPECT_EQ(r.output, 0u);
         EXPECT_EQ(r.cache, 0u);
       }},
      {{"usage-record", "--session", "s1", "--agent", "zelk", "--input", "120", "--output", "30", "--model", "m"},
       [](const auto& m) {
         auto r = record(c::usage_record::read(m));
         EXPECT_EQ(r.input, 120u);
         EXPECT_EQ(r.output, 30u);
         EXPECT_EQ(r.model, "m");
       }},
      {{"usage-record", "--session", "s1", "--agent", "zelk", "--input=-5"}, nullptr},
      {{"usage-record", "--session", "s1", "--agent", "zelk", "--input", "-5"}, nullptr},
      {{"usage-record", "--agent", "zelk"}, nullptr},
  });
}

TEST(CliGrammar, CloudAccountAgentProtocolAndWebSocket) {
  namespace c = cmd;
  run_cases({
      {{"whoami", "x"}, nullptr},
      {{"disconnect", "--all"}, nullptr},
      {{"acp-serve", "x"}, nullptr},
      {{"acp-run", "--cmd", "gemini", "--prompt", "hi"}, [](const auto& m) {
         auto r = record(c::acp_run::read(m));
         EXPECT_EQ(r.cmd, "gemini");
         EXPECT_EQ(r.prompt, "hi");
         EXPECT_TRUE(r.args.empty());
         EXPECT_EQ(r.timeout, 120u);
         EXPECT_FALSE(r.json);
       }},
      {{"acp-run", "--cmd", "gemini", "--prompt", "hi", "--arg", "a", "--arg=-b"}, [](const auto& m) {
         EXPECT_EQ(record(c::acp_run::read(m)).args, (Args{"a", "-b"}));
       }},
      {{"acp-run", "--cmd", "gemini", "--prompt", "hi", "--arg", "-b"}, nullptr},
      {{"acp-run", "--cmd", "gemini"}, nullptr},
      {{"acp-run", "--cmd", "gemini", "--prompt", "hi", "--timeout", "1.5"}, nullptr},
      {{"ws"}, nullptr},
      {{"recall"}, nullptr},
      {{"ws", "listen"}, [](const auto& m) {
         auto r = alt<c::ws::Listen>(record(c::ws::read(m)).command);
         EXPECT_EQ(r.seconds, 30u);
         EXPECT_EQ(r.stop_after, 0u);
         EXPECT_EQ(r.expect_min, 0u);
         EXPECT_FALSE(r.format);
       }},
      {{"ws", "listen", "--seconds", "0", "--expect-min", "2", "--format", "ag-ui"}, [](const auto& m) {
         auto r = alt<c::ws::Listen>(record(c::ws::read(m)).command);
         EXPECT_EQ(r.seconds, 0u);
         EXPECT_EQ(r.expect_min, 2u);
         EXPECT_EQ(r.format, "ag-ui");
       }},
      {{"ws", "listen", "--stop-after", "-1"}, nullptr},
      {{"ws", "send"}, nullptr},
      {{"recall", "arc", "--since", "2d"}, nullptr},
  });
}

TEST(CliGrammar, IntentLogAndCloudHandover) {
  namespace c = cmd;
  run_cases({
      {{"intents"}, nullptr},
      {{"handover-cloud"}, nullptr},
      {{"intents", "query"}, [](const auto& m) {
         auto r = alt<c::intents::Query>(record(c::intents::read(m)).command);
         EXPECT_FALSE(r.intent_type);
         EXPECT_EQ(r.since_hours, 168);
         EXPECT_EQ(r.limit, 50u);
         EXPECT_FALSE(r.json);
       }},
      {{"intents", "query", "--since-hours", "0", "--type", "docs"}, [](const auto& m) {
         auto r = alt<c::intents::Query>(record(c::intents::read(m)).command);
         EXPECT_EQ(r.since_hours, 0);
         EXPECT_EQ(r.intent_type, "docs");
       }},
      {{"intents", "query", "--since-hours=-1"}, [](const auto& m) {
         EXPECT_EQ(alt<c::intents::Query>(record(c::intents::read(m)).command).since_hours, -1);
       }},
      {{"intents", "query", "--limit=-1"}, nullptr},
      {{"intents", "query", "--intent-type", "Docs"}, nullptr},
      {{"intents", "query", "--page", "1"}, nullptr},
      {{"intents", "summary"}, [](const auto& m) {
         auto r = alt<c::intents::Summary>(record(c::intents::read(m)).command);
         EXPECT_EQ(r.since_hours, 24);
         EXPECT_EQ(r.sample_per_type, 1u);
       }},
      {{"intents", "summary", "--sample-per-type", "0"}, [](const auto& m) {
         EXPECT_EQ(alt<c::intents::Summary>(record(c::intents::read(m)).command).sample_per_type, 0u);
       }},
      {{"intents", "summary", "--type", "Docs"}, nullptr},
      {{"intents", "push", "--json", "--json"}, nullptr},
      {{"intents", "push"}, [](const auto& m) {
         EXPECT_FALSE(alt<c::intents::Push>(record(c::intents::read(m)).command).json);
       }},
      {{"handover-cloud", "list"}, [](const auto& m) {
         auto r = alt<c::handover_cloud::List>(record(c::handover_cloud::read(m)).command);
         EXPECT_FALSE(r.page || r.limit);
       }},
      {{"handover-cloud", "list", "--limit=-1", "--page", "2"}, [](const auto& m) {
         auto r = alt<c::handover_cloud::List>(record(c::handover_cloud::read(m)).command);
         EXPECT_EQ(r.limit, -1);
         EXPECT_EQ(r.page, 2);
       }},
      {{"handover-cloud", "push", "--session-id", "s1", "--agent-name", "claude"}, nullptr},
      {{"handover-cloud", "push", "--session-id", "s1", "--agent-name", "claude", "--summary", "done"},
       [](const auto& m) {
         auto r = alt<c::handover_cloud::Push>(record(c::handover_cloud::read(m)).command);
         EXPECT_EQ(r.session_id, "s1");
         EXPECT_EQ(r.agent_name, "claude");
         EXPECT_EQ(r.summary, "done");
         EXPECT_FALSE(r.token_count);
         EXPECT_FALSE(r.json);
       }},
  });
}

TEST(CliGrammar, MemorySkillReplayAndAgentCard) {
  namespace c = cmd;
  run_cases({
      {{"memory"}, nullptr},
      {{"memory-cloud"}, nullptr},
      {{"a2a-task"}, nullptr},
      {{"skill"}, nullptr},
      {{"skills"}, nullptr},
      {{"replay"}, nullptr},
      {{"memory", "add", "use tabs", "--symbol", "fmt"}, [](const auto& m) {
         auto r = alt<zelk::memory::cli::Add>(record(c::memory::read(m)).command);
         EXPECT_EQ(r.content, "use tabs");
         EXPECT_EQ(r.section, "context");
         EXPECT_EQ(r.symbol, "fmt");
         EXPECT_FALSE(r.tags || r.json);
       }},
      {{"memory", "add"}, nullptr},
      {{"memory", "reflect", "--window-hours", "-1"}, nullptr},
      {{"memory", "reflect", "--window-hours", "48", "--dry-run"}, [](const auto& m) {
         auto r = alt<zelk::memory::cli::Reflect>(record(c::memory::read(m)).command);
         EXPECT_EQ(r.window_hours, 48u);
         EXPECT_TRUE(r.dry_run);
       }},
      {{"memory", "import-claude-code"}, [](const auto& m) {
         EXPECT_EQ(alt<zelk::memory::cli::ImportClaudeCode>(record(c::memory::read(m)).command).agent, "claude");
       }},
      {{"skill", "record", "--json", "-"}, [](const auto& m) {
         EXPECT_EQ(alt<c::skill::Record>(record(c::skill::read(m)).command).json, "-");
       }},
      {{"skill", "record"}, nullptr},
      {{"skill", "record", "--json"}, nullptr},
      {{"skill", "stats", "--category", "backend"}, [](const auto& m) {
         auto r = alt<c::skill::Stats>(record(c::skill::read(m)).command);
         EXPECT_EQ(r.category, "backend");
         EXPECT_FALSE(r.language || r.layer);
       }},
      {{"skill", "stats", "--category", "backend", "--json"}, nullptr},
      {{"skill", "suggest", "--category", "security-review", "--layer", "api", "--json"}, [](const auto& m) {
         auto r = alt<c::skill::Suggest>(record(c::skill::read(m)).command);
         EXPECT_EQ(r.category, "security-review");
         EXPECT_EQ(r.layer, "api");
         EXPECT_FALSE(r.language);
         EXPECT_TRUE(r.json);
       }},
      {{"skill", "suggest", "--category", "anything"}, [](const auto& m) {
         EXPECT_EQ(alt<c::skill::Suggest>(record(c::skill::read(m)).command).category, "anything");
       }},
      {{"skill", "suggest"}, nullptr},
      {{"agent-card"}, [](const auto& m) {
         auto r = record(c::agent_card::read(m));
         EXPECT_FALSE(r.host || r.cloud);
         EXPECT_FALSE(r.json);
       }},
      {{"agent-card", "--json", "--json"}, nullptr},
  });
}

TEST(CliGrammar, WebhooksAndMergeDriver) {
  namespace c = cmd;
  run_cases({
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b", "--marker-size", "7", "--path", "src/lib.rs"},
       [](const auto& m) {
         auto r = record(c::merge_driver::read(m));
         EXPECT_EQ(r.base, "/tmp/o");
         EXPECT_EQ(r.ours, "/tmp/a");
         EXPECT_EQ(r.theirs, "/tmp/b");
         EXPECT_EQ(r.path, "src/lib.rs");
         EXPECT_EQ(r.marker_size, 7u);
         EXPECT_FALSE(r.install || r.uninstall || r.status || r.json);
       }},
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b"}, [](const auto& m) {
         auto r = record(c::merge_driver::read(m));
         EXPECT_EQ(r.marker_size, 7u);
         EXPECT_FALSE(r.path);
       }},
      {{"merge-driver", "--install"}, [](const auto& m) {
         auto r = record(c::merge_driver::read(m));
         EXPECT_TRUE(r.install);
         EXPECT_FALSE(r.base || r.ours || r.theirs);
       }},
      {{"merge-driver", "--status", "--json"}, [](const auto& m) {
         auto r = record(c::merge_driver::read(m));
         EXPECT_TRUE(r.status && r.json);
       }},
      {{"merge-driver", "--json"}, nullptr},
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b", "--json"}, nullptr},
      {{"merge-driver", "--install", "--uninstall"}, nullptr},
      {{"merge-driver", "--uninstall", "--install"}, nullptr},
      {{"merge-driver", "--uninstall", "--status"}, nullptr},
      {{"merge-driver", "--status", "--install"}, nullptr},
      {{"merge-driver", "/tmp/o", "/tmp/a"}, nullptr},
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b", "/tmp/c"}, nullptr},
      {{"merge-driver"}, nullptr},
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b", "--marker-size=-1"}, nullptr},
      {{"merge-driver", "/tmp/o", "/tmp/a", "/tmp/b", "--marker-size", "0"}, [](const auto& m) {
         EXPECT_EQ(record(c::merge_driver::read(m)).marker_size, 0u);
       }},
      {{"merge-driver", "", "/tmp/a", "/tmp/b"}, nullptr},
      {{"webhooks"}, nullptr},
      {{"webhooks", "toggle", "12", "--enabled", "false"}, [](const auto& m) {
         auto r = alt<c::webhooks::Toggle>(record(c::webhooks::read(m)).command);
         EXPECT_EQ(r.id, "12");
         EXPECT_FALSE(r.enabled);
       }},
      {{"webhooks", "toggle", "12", "--enabled", "true"}, [](const auto& m) {
         EXPECT_TRUE(alt<c::webhooks::Toggle>(record(c::webhooks::read(m)).command).enabled);
       }},
      {{"webhooks", "toggle", "12", "--enabled"}, nullptr},
      {{"webhooks", "toggle", "12", "--enabled", "yes"}, nullptr},
      {{"webhooks", "toggle", "12"}, nullptr},
      {{"webhooks", "create", "--webhook-type", "teams", "--webhook-url", "x"}, [](const auto& m) {
         auto r = alt<c::webhooks::Create>(record(c::webhooks::read(m)).command);
         EXPECT_EQ(r.webhook_type, "teams");
         EXPECT_FALSE(r.events);
         EXPECT_FALSE(r.json);
       }},
      {{"webhooks", "create", "--webhook-type", "slack"}, nullptr},
      {{"webhooks", "delete"}, nullptr},
      {{"webhooks", "delete", "12", "--json"}, [](const auto& m) {
         auto r = alt<c::webhooks::Delete>(record(c::webhooks::read(m)).command);
         EXPECT_EQ(r.id, "12");
         EXPECT_TRUE(r.json);
       }},
  });
}

// The help of a few commands, exactly: -h shows each description's first paragraph, --help the
// whole text, defaults stand after their help and hidden aliases stay out.
TEST(CliGrammar, HelpTexts) {
  struct Case {
    Args args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"recap", "-h"}, R"(What you did, what the team did, and how that is trending

Usage: zelk recap [OPTIONS]

Options:
      --day              The last day
      --week             The last week (the default)
      --month            The last month
      --90               The last 90 days
      --view <VIEW>      Whose work: `you`, `team` or `both` [default: both]
      --agent <AGENT>    Only work this agent declared a reason for: claude, codex, gemini…
      --repos <REPOS>    Comma-separated repository paths; defaults to this one
      --branch <BRANCH>  Branch to read; defaults to the one each repo is on
      --static           Plain, pipeable output: no colour, no relative time
      --json             Emit the whole recap as JSON
      --markdown         Print the shareable markdown instead of the terminal view
      --out <OUT>        Write the markdown to a file
      --accessible       Enable accessible output mode (no emojis, no colors, screen-reader-friendly)
  -h, --help             Print help
)"},
      {{"grant", "issue", "-h"}, R"(Issue a signed, expiring, one-time grant for a protected operation. Human-only: refuses outside an interactive terminal and asks you to type the operation back. Signed with this repo's identity key (`zelk identity` creates one)

Usage: zelk grant issue [OPTIONS] --op <OP> --target <TARGET>

Options:
      --op <OP>              The protected operation: delete | reset | force-push
      --target <TARGET>      What to authorize: a repo-relative path for `delete`, or the command form for shell ops (e.g. "git reset --hard")
      --ttl-mins <TTL_MINS>  Minutes until the grant expires (default 15) [default: 15]
      --no-pin               Skip pinning the current content/ref hash. Pinned grants (the default) void automatically if the file or HEAD moves
      --accessible           Enable accessible output mode (no emojis, no colors, screen-reader-friendly)
  -h, --help                 Print help
)"},
      {{"sessions", "--help"}, R"(List and derudu agent sessions

Usage: zelk sessions [OPTIONS]

Options:
      --prune
          Delete ended session records older than seven days, and their transcripts.

          Listing used to do this on its own and report the count, so `zelk sessions` quietly destroyed ten sessions during a read-only audit. The capability is worth keeping; doing it without being asked is not.

      --accessible
          Enable accessible output mode (no emojis, no colors, screen-reader-friendly)

  -h, --help
          Print help (see a summary with '-h')
)"},
      {{"host", "invite", "--help"}, R"(Generate an invite code for teammates to join

Usage: zelk host invite [OPTIONS]

Options:
      --for-user <FOR_USER>            Lock this invite to a specific username (only they can use it)
      --max-uses <MAX_USES>            Max number of times this code can be used (default: 1) [default: 1]
      --expires-hours <EXPIRES_HOURS>  Hours until the code expires (default: 168 = 7 days) [default: 168]
      --accessible                     Enable accessible output mode (no emojis, no colors, screen-reader-friendly)
  -h, --help                           Print help
)"},
  };
  for (const Case& c : cases) {
    auto parsed = cli::parse(root(), c.args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, cli::ErrorKind::DisplayHelp);
    EXPECT_EQ(parsed.error().rendered, c.text) << c.args.front();
  }
}

// Every command and nested command, hidden ones included, answers -h and --help with its help
// on standard output and status 0.
TEST(CliGrammar, EveryCommandAnswersItsHelp) {
  std::size_t top = 0;
  std::function<void(const cli::Command&, const Args&)> walk = [&](const cli::Command& c, const Args& path) {
    for (const char* flag : {"-h", "--help"}) {
      Args line = path;
      line.push_back(flag);
      auto parsed = cli::parse(root(), line);
      ASSERT_FALSE(parsed.has_value()) << path.back();
      EXPECT_EQ(parsed.error().kind, cli::ErrorKind::DisplayHelp) << path.back();
      EXPECT_EQ(parsed.error().status(), 0);
      EXPECT_NE(parsed.error().rendered.find("Usage:"), std::string::npos) << parsed.error().rendered;
    }
    for (const cli::Command& s : c.subs()) {
      Args p = path;
      p.push_back(s.name());
      walk(s, p);
    }
  };
  for (const cli::Command& c : root().subs()) {
    ++top;
    walk(c, {c.name()});
  }
  EXPECT_EQ(top, kCommandCount);
}

// A path argument holding a NUL byte would be cut short by the system's calls
// ("src/a.py\0/../../outside" checked whole, opened as "src/a.py"): every
// command refuses it as a usage error before its body runs. The same lines
// with a plain path parse.
TEST(CliGrammar, PathArgumentsWithANulByteAreRefused) {
  const std::string nul = std::string("src/a.py") + '\0' + "/../../outside/secret";
  const std::vector<Args> lines = {
      {"log-intent", "why", "--file", "@"},
      {"log-intent", "why", "--writes", "@"},
      {"sign-intent", "why", "--writes", "@"},
      {"rewind", "f", "@"},
      {"snapshot-file", "@"},
      {"impact", "f", "@"},
      {"explain", "f", "@"},
      {"diff", "@"},
      {"history", "--file", "@"},
      {"suggest-merge", "@"},
      {"inject-trailer", "@"},
      {"transcript-sync", "--session", "s", "--transcript", "@"},
      {"subagents", "--transcript", "@"},
      {"merge-driver", "@", "b", "c"},
      {"merge-driver", "a", "b", "c", "--path", "@"},
      {"egress", "report", "--journal", "@"},
      {"intent-contract", "approve", "--goal", "g", "--path", "@"},
  };
  for (const Args& line : lines) {
    Args plain = line, bad = line;
    for (auto& w : plain) if (w == "@") w = "src/a.py";
    for (auto& w : bad) if (w == "@") w = nul;
    SCOPED_TRACE(line.front());
    auto ok = cli::parse(root(), plain);
    ASSERT_TRUE(ok.has_value()) << ok.error().rendered;
    auto refused = cli::parse(root(), bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status(), 2);
    EXPECT_NE(refused.error().rendered.find("a value may not contain a NUL byte"), std::string::npos)
        << refused.error().rendered;
  }
}

}  // namespace
