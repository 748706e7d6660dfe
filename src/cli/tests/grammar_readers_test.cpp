// Every command's reader agrees with its declaration: a minimal accepted line of each command
// (each nested command of a set declared with its parent) reads into its record.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/a2a_task.hpp"
#include "cli/commands/access.hpp"
#include "cli/commands/acp_run.hpp"
#include "cli/commands/acp_serve.hpp"
#include "cli/commands/activity.hpp"
#include "cli/commands/agent_card.hpp"
#include "cli/commands/ask.hpp"
#include "cli/commands/ask_user.hpp"
#include "cli/commands/atlas.hpp"
#include "cli/commands/attest.hpp"
#include "cli/commands/audit.hpp"
#include "cli/commands/blocks.hpp"
#include "cli/commands/bundle.hpp"
#include "cli/commands/capture_context.hpp"
#include "cli/commands/carryover.hpp"
#include "cli/commands/change_note.hpp"
#include "cli/commands/ci.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/connect.hpp"
#include "cli/commands/crdt.hpp"
#include "cli/commands/crew.hpp"
#include "cli/commands/daemon.hpp"
#include "cli/commands/dashboard.hpp"
#include "cli/commands/dialects.hpp"
#include "cli/commands/diff.hpp"
#include "cli/commands/disable.hpp"
#include "cli/commands/disconnect.hpp"
#include "cli/commands/dispatch.hpp"
#include "cli/commands/distill.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/egress.hpp"
#include "cli/commands/enable.hpp"
#include "cli/commands/env.hpp"
#include "cli/commands/execute.hpp"
#include "cli/commands/explain.hpp"
#include "cli/commands/gc.hpp"
#include "cli/commands/generate_stubs.hpp"
#include "cli/commands/git_credential.hpp"
#include "cli/commands/goal_trace.hpp"
#include "cli/commands/goals.hpp"
#include "cli/commands/grant.hpp"
#include "cli/commands/graph.hpp"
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
#include "cli/commands/live.hpp"
#include "cli/commands/map.hpp"
#include "cli/commands/mcp.hpp"
#include "cli/commands/memory.hpp"
#include "cli/commands/memory_cloud.hpp"
#include "cli/commands/merge.hpp"
#include "cli/commands/merge_driver.hpp"
#include "cli/commands/meta.hpp"
#include "cli/commands/migrate.hpp"
#include "cli/commands/msg.hpp"
#include "cli/commands/node.hpp"
#include "cli/commands/orchestrate.hpp"
#include "cli/commands/outbox.hpp"
#include "cli/commands/persist_checkpoint.hpp"
#include "cli/commands/ping.hpp"
#include "cli/commands/plan.hpp"
#include "cli/commands/plugin.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/pr.hpp"
#include "cli/commands/pr_review.hpp"
#include "cli/commands/propose_plan.hpp"
#include "cli/commands/pull.hpp"
#include "cli/commands/radar.hpp"
#include "cli/commands/recall.hpp"
#include "cli/commands/recap.hpp"
#include "cli/commands/refs.hpp"
#include "cli/commands/replay.hpp"
#include "cli/commands/repo_id.hpp"
#include "cli/commands/request_access.hpp"
#include "cli/commands/resolve.hpp"
#include "cli/commands/restore.hpp"
#include "cli/commands/restore_symbol.hpp"
#include "cli/commands/resume.hpp"
#include "cli/commands/review.hpp"
#include "cli/commands/rewind.hpp"
#include "cli/commands/runner.hpp"
#include "cli/commands/save.hpp"
#include "cli/commands/scope.hpp"
#include "cli/commands/server.hpp"
#include "cli/commands/sessions.hpp"
#include "cli/commands/share.hpp"
#include "cli/commands/skill.hpp"
#include "cli/commands/skills.hpp"
#include "cli/commands/snapshot.hpp"
#include "cli/commands/snapshot_file.hpp"
#include "cli/commands/status.hpp"
#include "cli/commands/subagent.hpp"
#include "cli/commands/suggest_fix.hpp"
#include "cli/commands/suggest_merge.hpp"
#include "cli/commands/symphony.hpp"
#include "cli/commands/task.hpp"
#include "cli/commands/taste.hpp"
#include "cli/commands/team.hpp"
#include "cli/commands/token_ab.hpp"
#include "cli/commands/trace.hpp"
#include "cli/commands/update.hpp"
#include "cli/commands/usage.hpp"
#include "cli/commands/usage_record.hpp"
#include "cli/commands/verify_env.hpp"
#include "cli/commands/verify_intent.hpp"
#include "cli/commands/webhooks.hpp"
#include "cli/commands/whoami.hpp"
#include "cli/commands/why.hpp"
#include "cli/commands/work.hpp"
#include "cli/commands/workspace.hpp"
#include "cli/commands/worktrees.hpp"
#include "cli/commands/ws.hpp"

namespace {

using namespace zelk;
using namespace zelk::app;

// Pairs one sample command line with the reader that has to accept it, so a single loop can check
// commands whose records all have different types. The command tree is built once, each sample is
// parsed against it, and the matches one level below the root go to the paired reader. The ok
// helper reduces that reader's typed result to plain success or an error, which is what the loop
// asserts on. Only parsing and reading happen here: the loop calls nothing else on a command, so
// samples such as daemon or init are read into records and go no further.
struct Line {
  // Tokens as the parser receives them, with no program name in front: the first is the top-level
  // command, followed by any nested command names, then options and positionals. The list must not
  // be empty, because the loop calls front() on it. Use exactly one pair of braces for it, as in
  // {"ci", "run"}. With a second pair around two literals, the vector would hold one string built
  // from the two pointers as an iterator range, which is undefined behaviour.
  std::vector<std::string> args;
  // Type-erased call into one command's reader. It takes the matches of the top-level command, not
  // of the root and not of the innermost nested command, so a reader with nested commands has to
  // descend by itself. The member must be set in every entry, since calling an empty std::function
  // throws std::bad_function_call. It comes second because entries are filled by position, tokens
  // first and reader after; swapping the two members would stop the table from compiling.
  std::function<Result<bool>(const cli::Matches&)> read;
};

// Drops the record a reader produced and keeps only whether reading worked. R is deduced from the
// argument, so the lambdas never spell out their record type, and one template gives them all the
// single return type that Line::read requires. The bool inside carries no information: it is true
// whenever there is a value, and failure is expressed by the error state alone. Callers must
// therefore test has_value() and not the contained bool.
template <class R>
Result<bool> ok(Result<R> r) {
  // The error has to be rewrapped because a Result holding one record type is a different type
  // from Result<bool>. Passing it through std::unexpected selects the error state of the returned
  // object and carries the reader's error along, so the loop can still print its message. The
  // check must come first, as error() may only be asked of a result that holds no value.
  if (!r) return std::unexpected(r.error());
  return true;
}

// Runs every sample through two stages that fail for different reasons. Parsing shows that the
// command tree accepts the tokens; reading shows that the command's own reader can turn the
// resulting matches into its record. For {"rewind", "x", "x"}, the tree must accept two
// positionals after rewind, and cmd::rewind::read must then succeed on what was matched. The
// contents of the record are not compared with anything, so a pass says that reading succeeded,
// not that each value landed in a particular field.
TEST(CliGrammar, EveryReaderAgreesWithItsDeclaration) {
  // Built once and shared by all samples, so they are checked against one and the same tree. It is
  // const, and it is declared ahead of the loop so that it outlives each parse result made from
  // it. Going through the whole root, and not through one command's declaration at a time, means
  // that the top-level name must be found in the tree as well.
  const cli::Command root = build_root();
  // Each entry's reader belongs to its first token, with hyphens turned into underscores for the
  // namespace: "ask-user" goes to cmd::ask_user::read. Later tokens never change that choice, so
  // {"plugin", "enable", "x", "x"} uses cmd::plugin::read although a top-level enable exists, and
  // {"access", "grant", ...} uses cmd::access::read. A command with nested commands repeats its
  // reader once per listed form, as ci does for run, list, status and export. The table is written
  // by hand and not derived from root, so a new command or nested command is exercised only after
  // it gets an entry here.
  const std::vector<Line> lines = {
      {{"init"}, [](const cli::Matches& m) { return ok(cmd::init::read(m)); }},
      {{"enable"}, [](const cli::Matches& m) { return ok(cmd::enable::read(m)); }},
      {{"disable"}, [](const cli::Matches& m) { return ok(cmd::disable::read(m)); }},
      {{"plan", "x"}, [](const cli::Matches& m) { return ok(cmd::plan::read(m)); }},
      {{"execute"}, [](const cli::Matches& m) { return ok(cmd::execute::read(m)); }},
      {{"rewind", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::rewind::read(m)); }},
      {{"handover", "x"}, [](const cli::Matches& m) { return ok(cmd::handover::read(m)); }},
      {{"status"}, [](const cli::Matches& m) { return ok(cmd::status::read(m)); }},
      {{"ci", "run"}, [](const cli::Matches& m) { return ok(cmd::ci::read(m)); }},
      {{"ci", "list"}, [](const cli::Matches& m) { return ok(cmd::ci::read(m)); }},
      {{"ci", "status"}, [](const cli::Matches& m) { return ok(cmd::ci::read(m)); }},
      {{"ci", "export"}, [](const cli::Matches& m) { return ok(cmd::ci::read(m)); }},
      {{"audit"}, [](const cli::Matches& m) { return ok(cmd::audit::read(m)); }},
      {{"dispatch"}, [](const cli::Matches& m) { return ok(cmd::dispatch::read(m)); }},
      {{"recap"}, [](const cli::Matches& m) { return ok(cmd::recap::read(m)); }},
      {{"dialects"}, [](const cli::Matches& m) { return ok(cmd::dialects::read(m)); }},
      {{"import"}, [](const cli::Matches& m) { return ok(cmd::import::read(m)); }},
      {{"why", "x"}, [](const cli::Matches& m) { return ok(cmd::why::read(m)); }},
      {{"explain", "x"}, [](const cli::Matches& m) { return ok(cmd::explain::read(m)); }},
      {{"subagent", "list"}, [](const cli::Matches& m) { return ok(cmd::subagent::read(m)); }},
      {{"ask-user", "x"}, [](const cli::Matches& m) { return ok(cmd::ask_user::read(m)); }},
      {{"propose-plan"}, [](const cli::Matches& m) { return ok(cmd::propose_plan::read(m)); }},
      {{"sessions"}, [](const cli::Matches& m) { return ok(cmd::sessions::read(m)); }},
      {{"resume"}, [](const cli::Matches& m) { return ok(cmd::resume::read(m)); }},
      {{"carryover"}, [](const cli::Matches& m) { return ok(cmd::carryover::read(m)); }},
      {{"doctor"}, [](const cli::Matches& m) { return ok(cmd::doctor::read(m)); }},
      {{"scope"}, [](const cli::Matches& m) { return ok(cmd::scope::read(m)); }},
      {{"migrate"}, [](const cli::Matches& m) { return ok(cmd::migrate::read(m)); }},
      {{"grant", "issue", "--op", "x", "--target", "x"}, [](const cli::Matches& m) { return ok(cmd::grant::read(m)); }},
      {{"grant", "list"}, [](const cli::Matches& m) { return ok(cmd::grant::read(m)); }},
      {{"grant", "revoke", "x"}, [](const cli::Matches& m) { return ok(cmd::grant::read(m)); }},
      {{"request-access", "x"}, [](const cli::Matches& m) { return ok(cmd::request_access::read(m)); }},
      {{"config", "set", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::config::read(m)); }},
      {{"config", "reset-passcode"}, [](const cli::Matches& m) { return ok(cmd::config::read(m)); }},
      {{"pr-review"}, [](const cli::Matches& m) { return ok(cmd::pr_review::read(m)); }},
      {{"suggest-fix"}, [](const cli::Matches& m) { return ok(cmd::suggest_fix::read(m)); }},
      {{"policy", "add", "x"}, [](const cli::Matches& m) { return ok(cmd::policy::read(m)); }},
      {{"policy", "list"}, [](const cli::Matches& m) { return ok(cmd::policy::read(m)); }},
      {{"task", "show", "x"}, [](const cli::Matches& m) { return ok(cmd::task::read(m)); }},
      {{"graph", "x"}, [](const cli::Matches& m) { return ok(cmd::graph::read(m)); }},
      {{"crew", "add", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "dep", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "ready"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "list"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "show", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "status"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "set", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "offer", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "pause"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "resume"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "runs"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "crews"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "spawn", "x"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "run"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "seed"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "plan-context"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "plan-apply"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "review"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "attach-targets"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "push"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "sync"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"crew", "cloud-sync"}, [](const cli::Matches& m) { return ok(cmd::crew::read(m)); }},
      {{"runner", "status"}, [](const cli::Matches& m) { return ok(cmd::runner::read(m)); }},
      {{"git-credential", "x"}, [](const cli::Matches& m) { return ok(cmd::git_credential::read(m)); }},
      {{"work", "new"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "claude"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "spawn", "x", "--", "y"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "list", "--json"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "run", "x"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "merge", "x", "--verify", "y", "--keep"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"work", "drop", "x"}, [](const cli::Matches& m) { return ok(cmd::work::read(m)); }},
      {{"activity", "tail"}, [](const cli::Matches& m) { return ok(cmd::activity::read(m)); }},
      {{"activity", "emit", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::activity::read(m)); }},
      {{"radar", "show"}, [](const cli::Matches& m) { return ok(cmd::radar::read(m)); }},
      {{"worktrees", "list"}, [](const cli::Matches& m) { return ok(cmd::worktrees::read(m)); }},
      {{"workspace", "list"}, [](const cli::Matches& m) { return ok(cmd::workspace::read(m)); }},
      {{"identity"}, [](const cli::Matches& m) { return ok(cmd::identity::read(m)); }},
      {{"review", "list"}, [](const cli::Matches& m) { return ok(cmd::review::read(m)); }},
      {{"intent-vs-actual", "list"}, [](const cli::Matches& m) { return ok(cmd::intent_vs_actual::read(m)); }},
      {{"intent-vs-actual", "show", "x"}, [](const cli::Matches& m) { return ok(cmd::intent_vs_actual::read(m)); }},
      {{"intent-contract", "approve", "--goal", "x"}, [](const cli::Matches& m) { return ok(cmd::intent_contract::read(m)); }},
      {{"intent-contract", "show"}, [](const cli::Matches& m) { return ok(cmd::intent_contract::read(m)); }},
      {{"intent-contract", "amend"}, [](const cli::Matches& m) { return ok(cmd::intent_contract::read(m)); }},
      {{"verify-intent"}, [](const cli::Matches& m) { return ok(cmd::verify_intent::read(m)); }},
      {{"restore-symbol", "x"}, [](const cli::Matches& m) { return ok(cmd::restore_symbol::read(m)); }},
      {{"meta", "x"}, [](const cli::Matches& m) { return ok(cmd::meta::read(m)); }},
      {{"refs", "x"}, [](const cli::Matches& m) { return ok(cmd::refs::read(m)); }},
      {{"repo-id", "x"}, [](const cli::Matches& m) { return ok(cmd::repo_id::read(m)); }},
      {{"node", "serve"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "list"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "reflog", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "verify-log", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "token"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "tokens"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "revoke", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "report"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "mirror", "add", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "mirror", "list"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "mirror", "sync"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "mirror", "remove", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "bridge", "add", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "bridge", "list"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "bridge", "sync"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "bridge", "remove", "x"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"node", "install-helper"}, [](const cli::Matches& m) { return ok(cmd::node::read(m)); }},
      {{"access", "issue-key", "--org", "o", "--label", "l", "--scope", "s"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "list-keys", "--org", "o"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "revoke-key", "--org", "o", "x"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "grant", "--org", "o", "--agent", "a", "--member", "m", "--scope", "s"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "list-grants", "--org", "o"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "revoke-grant", "--org", "o", "x"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "check", "--org", "o", "--agent", "a"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "enforce", "--org", "o", "on"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"access", "scopes", "--org", "o"}, [](const cli::Matches& m) { return ok(cmd::access::read(m)); }},
      {{"bundle", "x"}, [](const cli::Matches& m) { return ok(cmd::bundle::read(m)); }},
      {{"change-note"}, [](const cli::Matches& m) { return ok(cmd::change_note::read(m)); }},
      {{"impact", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::impact::read(m)); }},
      {{"taste", "mine"}, [](const cli::Matches& m) { return ok(cmd::taste::read(m)); }},
      {{"plugin", "list", "--kind", "x", "--json"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "rescan", "--json"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "enable", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "disable", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "new", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "link", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "keygen", "--publisher", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "sign", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "verify", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"plugin", "trust", "--publisher", "x", "--public-key", "x"}, [](const cli::Matches& m) { return ok(cmd::plugin::read(m)); }},
      {{"capture-context"}, [](const cli::Matches& m) { return ok(cmd::capture_context::read(m)); }},
      {{"inject-trailer", "x"}, [](const cli::Matches& m) { return ok(cmd::inject_trailer::read(m)); }},
      {{"persist-checkpoint"}, [](const cli::Matches& m) { return ok(cmd::persist_checkpoint::read(m)); }},
      {{"daemon"}, [](const cli::Matches& m) { return ok(cmd::daemon::read(m)); }},
      {{"ask"}, [](const cli::Matches& m) { return ok(cmd::ask::read(m)); }},
      {{"dashboard"}, [](const cli::Matches& m) { return ok(cmd::dashboard::read(m)); }},
      {{"map"}, [](const cli::Matches& m) { return ok(cmd::map::read(m)); }},
      {{"suggest-merge", "x"}, [](const cli::Matches& m) { return ok(cmd::suggest_merge::read(m)); }},
      {{"generate-stubs"}, [](const cli::Matches& m) { return ok(cmd::generate_stubs::read(m)); }},
      {{"gc"}, [](const cli::Matches& m) { return ok(cmd::gc::read(m)); }},
      {{"token-ab", "--data", "x"}, [](const cli::Matches& m) { return ok(cmd::token_ab::read(m)); }},
      {{"update"}, [](const cli::Matches& m) { return ok(cmd::update::read(m)); }},
      {{"mcp"}, [](const cli::Matches& m) { return ok(cmd::mcp::read(m)); }},
      {{"snapshot", "x"}, [](const cli::Matches& m) { return ok(cmd::snapshot::read(m)); }},
      {{"restore", "x"}, [](const cli::Matches& m) { return ok(cmd::restore::read(m)); }},
      {{"snapshot-file", "x"}, [](const cli::Matches& m) { return ok(cmd::snapshot_file::read(m)); }},
      {{"goal-trace", "--goal", "x"}, [](const cli::Matches& m) { return ok(cmd::goal_trace::read(m)); }},
      {{"env", "show"}, [](const cli::Matches& m) { return ok(cmd::env::read(m)); }},
      {{"env", "sign"}, [](const cli::Matches& m) { return ok(cmd::env::read(m)); }},
      {{"env", "verify"}, [](const cli::Matches& m) { return ok(cmd::env::read(m)); }},
      {{"env", "apply"}, [](const cli::Matches& m) { return ok(cmd::env::read(m)); }},
      {{"env", "down"}, [](const cli::Matches& m) { return ok(cmd::env::read(m)); }},
      {{"egress", "broker", "--journal", "x"}, [](const cli::Matches& m) { return ok(cmd::egress::read(m)); }},
      {{"egress", "report", "--journal", "x"}, [](const cli::Matches& m) { return ok(cmd::egress::read(m)); }},
      {{"verify-env"}, [](const cli::Matches& m) { return ok(cmd::verify_env::read(m)); }},
      {{"orchestrate", "run", "x"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"orchestrate", "status"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"orchestrate", "pause"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"orchestrate", "resume"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"orchestrate", "cancel"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"orchestrate", "list"}, [](const cli::Matches& m) { return ok(cmd::orchestrate::read(m)); }},
      {{"symphony", "run", "--team", "x"}, [](const cli::Matches& m) { return ok(cmd::symphony::read(m)); }},
      {{"symphony", "status"}, [](const cli::Matches& m) { return ok(cmd::symphony::read(m)); }},
      {{"live", "check"}, [](const cli::Matches& m) { return ok(cmd::live::read(m)); }},
      {{"msg", "send", "x"}, [](const cli::Matches& m) { return ok(cmd::msg::read(m)); }},
      {{"msg", "list"}, [](const cli::Matches& m) { return ok(cmd::msg::read(m)); }},
      {{"goals", "list"}, [](const cli::Matches& m) { return ok(cmd::goals::read(m)); }},
      {{"server", "register", "--url", "x", "--username", "x", "--password", "x"}, [](const cli::Matches& m) { return ok(cmd::server::read(m)); }},
      {{"server", "login", "--url", "x", "--username", "x", "--password", "x"}, [](const cli::Matches& m) { return ok(cmd::server::read(m)); }},
      {{"server", "add-repo", "x"}, [](const cli::Matches& m) { return ok(cmd::server::read(m)); }},
      {{"server", "status"}, [](const cli::Matches& m) { return ok(cmd::server::read(m)); }},
      {{"save", "x"}, [](const cli::Matches& m) { return ok(cmd::save::read(m)); }},
      {{"blocks", "list"}, [](const cli::Matches& m) { return ok(cmd::blocks::read(m)); }},
      {{"share"}, [](const cli::Matches& m) { return ok(cmd::share::read(m)); }},
      {{"pull"}, [](const cli::Matches& m) { return ok(cmd::pull::read(m)); }},
      {{"diff"}, [](const cli::Matches& m) { return ok(cmd::diff::read(m)); }},
      {{"history"}, [](const cli::Matches& m) { return ok(cmd::history::read(m)); }},
      {{"merge", "x"}, [](const cli::Matches& m) { return ok(cmd::merge::read(m)); }},
      {{"trace", "x"}, [](const cli::Matches& m) { return ok(cmd::trace::read(m)); }},
      {{"team", "link"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "knowledge", "store", "--question", "x", "--answer", "x"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "knowledge", "query"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "knowledge", "upvote", "x"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "zones", "claim", "x"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "zones", "list"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "zones", "release", "x"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "zones", "check", "x"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "responder", "enable"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "responder", "disable"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"team", "responder", "status"}, [](const cli::Matches& m) { return ok(cmd::team::read(m)); }},
      {{"host", "start"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "invite"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "users"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "kick", "x"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "status"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "stop"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"host", "uninstall"}, [](const cli::Matches& m) { return ok(cmd::host::read(m)); }},
      {{"join", "x"}, [](const cli::Matches& m) { return ok(cmd::join::read(m)); }},
      {{"ping"}, [](const cli::Matches& m) { return ok(cmd::ping::read(m)); }},
      {{"outbox"}, [](const cli::Matches& m) { return ok(cmd::outbox::read(m)); }},
      {{"connect"}, [](const cli::Matches& m) { return ok(cmd::connect::read(m)); }},
      {{"join-team", "x"}, [](const cli::Matches& m) { return ok(cmd::join_team::read(m)); }},
      {{"crdt", "status"}, [](const cli::Matches& m) { return ok(cmd::crdt::read(m)); }},
      {{"crdt", "pull"}, [](const cli::Matches& m) { return ok(cmd::crdt::read(m)); }},
      {{"keys", "show"}, [](const cli::Matches& m) { return ok(cmd::keys::read(m)); }},
      {{"attest", "verify", "x"}, [](const cli::Matches& m) { return ok(cmd::attest::read(m)); }},
      {{"attest", "list"}, [](const cli::Matches& m) { return ok(cmd::attest::read(m)); }},
      {{"attest", "share"}, [](const cli::Matches& m) { return ok(cmd::attest::read(m)); }},
      {{"pr", "status"}, [](const cli::Matches& m) { return ok(cmd::pr::read(m)); }},
      {{"resolve"}, [](const cli::Matches& m) { return ok(cmd::resolve::read(m)); }},
      {{"atlas"}, [](const cli::Matches& m) { return ok(cmd::atlas::read(m)); }},
      {{"distill"}, [](const cli::Matches& m) { return ok(cmd::distill::read(m)); }},
      {{"usage"}, [](const cli::Matches& m) { return ok(cmd::usage::read(m)); }},
      {{"usage-record", "--session", "x", "--agent", "x"}, [](const cli::Matches& m) { return ok(cmd::usage_record::read(m)); }},
      {{"whoami"}, [](const cli::Matches& m) { return ok(cmd::whoami::read(m)); }},
      {{"disconnect"}, [](const cli::Matches& m) { return ok(cmd::disconnect::read(m)); }},
      {{"acp-serve"}, [](const cli::Matches& m) { return ok(cmd::acp_serve::read(m)); }},
      {{"acp-run", "--cmd", "x", "--prompt", "x"}, [](const cli::Matches& m) { return ok(cmd::acp_run::read(m)); }},
      {{"ws", "listen"}, [](const cli::Matches& m) { return ok(cmd::ws::read(m)); }},
      {{"recall", "events"}, [](const cli::Matches& m) { return ok(cmd::recall::read(m)); }},
      {{"intents", "query"}, [](const cli::Matches& m) { return ok(cmd::intents::read(m)); }},
      {{"intents", "push"}, [](const cli::Matches& m) { return ok(cmd::intents::read(m)); }},
      {{"intents", "summary"}, [](const cli::Matches& m) { return ok(cmd::intents::read(m)); }},
      {{"handover-cloud", "list"}, [](const cli::Matches& m) { return ok(cmd::handover_cloud::read(m)); }},
      {{"handover-cloud", "push", "--session-id", "x", "--agent-name", "x", "--summary", "x"}, [](const cli::Matches& m) { return ok(cmd::handover_cloud::read(m)); }},
      {{"memory", "search", "x"}, [](const cli::Matches& m) { return ok(cmd::memory::read(m)); }},
      {{"memory-cloud", "list"}, [](const cli::Matches& m) { return ok(cmd::memory_cloud::read(m)); }},
      {{"a2a-task", "list"}, [](const cli::Matches& m) { return ok(cmd::a2a_task::read(m)); }},
      {{"skill", "record", "--json", "x"}, [](const cli::Matches& m) { return ok(cmd::skill::read(m)); }},
      {{"skill", "stats", "--category", "x"}, [](const cli::Matches& m) { return ok(cmd::skill::read(m)); }},
      {{"skill", "suggest", "--category", "x"}, [](const cli::Matches& m) { return ok(cmd::skill::read(m)); }},
      {{"skills", "list", "--json"}, [](const cli::Matches& m) { return ok(cmd::skills::read(m)); }},
      {{"skills", "emit", "--agent", "x", "--skill", "x", "--all", "--out", "x"}, [](const cli::Matches& m) { return ok(cmd::skills::read(m)); }},
      {{"skills", "install", "x", "--skill", "x", "--all", "--repo"}, [](const cli::Matches& m) { return ok(cmd::skills::read(m)); }},
      {{"replay", "x"}, [](const cli::Matches& m) { return ok(cmd::replay::read(m)); }},
      {{"webhooks", "list"}, [](const cli::Matches& m) { return ok(cmd::webhooks::read(m)); }},
      {{"webhooks", "create", "--webhook-type", "x", "--webhook-url", "x"}, [](const cli::Matches& m) { return ok(cmd::webhooks::read(m)); }},
      {{"webhooks", "delete", "x"}, [](const cli::Matches& m) { return ok(cmd::webhooks::read(m)); }},
      {{"webhooks", "toggle", "x", "--enabled", "true"}, [](const cli::Matches& m) { return ok(cmd::webhooks::read(m)); }},
      {{"agent-card"}, [](const cli::Matches& m) { return ok(cmd::agent_card::read(m)); }},
      {{"merge-driver", "x", "x", "x"}, [](const cli::Matches& m) { return ok(cmd::merge_driver::read(m)); }},
  };
  // Samples are independent: parse result, reader result and trace are all local to one iteration,
  // and root is const, so entries can be added or reordered without affecting one another. Order
  // matters only for reporting, because a sample that fails to parse ends the loop and hides the
  // ones after it. Binding by reference avoids copying the token vector and the std::function on
  // each pass.
  for (const Line& line : lines) {
    // Attaches the top-level command name to any failure reported until the end of this iteration,
    // since the assertions below have the same source line for every sample. It has to precede the
    // parse so that both checks are covered. Only the first token is recorded: a failure in
    // {"node", "mirror", "add", "x"} is labelled "node", just like one in {"node", "list"}, and
    // the error text printed with it has to tell them apart.
    SCOPED_TRACE(line.args.front());
    // The sample's tokens go in unchanged, including a "--" separator such as the one in {"work",
    // "spawn", "x", "--", "y"}. The result is kept in a named local because the matches handed to
    // the reader are reached through it, so it has to stay alive until the reader returns.
    auto parsed = cli::parse(root, line.args);
    // This must be an ASSERT, not an EXPECT: the next statement dereferences parsed, which is
    // invalid when it holds an error. A failed ASSERT returns from the test function, so the first
    // sample the tree rejects stops the whole run, not just its own iteration. The streamed
    // error().rendered is evaluated only on failure, because the macro places it in the failing
    // branch; that is what makes it valid to name error() here at all.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    // Calling sub() once steps from the root's matches to those of the top-level command. For
    // {"team", "zones", "claim", "x"}, cmd::team::read gets the matches of team and has to find
    // zones and then claim on its own. The pointer is dereferenced without a test, which relies on
    // each sample naming a command; an entry made only of root options would break that. What
    // comes back is a Result<bool> held by value, as the record itself was already discarded
    // inside ok.
    auto r = line.read(*parsed->sub());
    // EXPECT is enough here, as nothing later in the iteration depends on the reader's success. A
    // reader that fails is reported and the loop moves on, so one run can list several failing
    // readers, unlike a parse failure, which ends it. The test is on has_value(), as the bool
    // inside is never false. The message shown is the reader's own error, passed along by ok.
    EXPECT_TRUE(r.has_value()) << r.error().message;
  }
}

}  // namespace
