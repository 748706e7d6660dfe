#pragma once
// The typed record of each top-level command, as its reader fills it from the parsed values.
// Nested commands declared with their parent are variants of the parent's set; a parent
// whose set is declared elsewhere keeps the rest of its line, word for word, in `args`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/cmd_access/cmd_access.hpp"
#include "env/egress_cmd/egress_cmd.hpp"
#include "guard/verify_intent/contract_cmd.hpp"
#include "env/env_cmd/env_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd {

// Readers of single values: the parser supplies every required value and default, so a
// missing one means the declaration and the reader disagree.
namespace reading {

inline std::unexpected<Error> missing(std::string_view id) {
  return fail("the following required argument was not provided: " + std::string(id));
}
inline Result<std::string> text(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_text(id)) return *v;
  return missing(id);
}
inline Result<std::uint64_t> u64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_u64(id)) return *v;
  return missing(id);
}
inline Result<std::int64_t> i64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_i64(id)) return *v;
  return missing(id);
}
inline Result<double> f64(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_f64(id)) return *v;
  return missing(id);
}
inline Result<bool> boolean(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_boolean(id)) return *v;
  return missing(id);
}

// The record of a command whose set is its subcommand: the subcommand's reading in `command`,
// or the reader's error.
template <class Record, class Command>
Result<Record> with_command(Result<Command> command) {
  if (!command) return std::unexpected(std::move(command.error()));
  Record r;
  r.command = std::move(*command);
  return r;
}

}  // namespace reading

namespace init {
struct Init {
  bool force_baseline = false;
  std::optional<std::string> agents;
};
Result<Init> read(const cli::Matches& m);
}  // namespace init

namespace enable {
struct Enable {
  bool quiet = false;
};
Result<Enable> read(const cli::Matches& m);
}  // namespace enable

namespace disable {
struct Disable {};
Result<Disable> read(const cli::Matches& m);
}  // namespace disable

namespace plan {
struct Plan {
  std::string prompt;
};
Result<Plan> read(const cli::Matches& m);
}  // namespace plan

namespace execute {
struct Execute {};
Result<Execute> read(const cli::Matches& m);
}  // namespace execute

namespace rewind {
struct Rewind {
  std::string identifier;
  std::string file_path;
  bool amnesia = false;
  bool preview = false;
  bool json = false;
  bool undo = false;
};
Result<Rewind> read(const cli::Matches& m);
}  // namespace rewind

namespace handover {
struct Handover {
  std::string agent;
  std::optional<std::string> derudur_session;
  bool full = false;
};
Result<Handover> read(const cli::Matches& m);
}  // namespace handover

namespace status {
struct Status {};
Result<Status> read(const cli::Matches& m);
}  // namespace status

namespace ci {
struct Run {
  std::string trigger;
  std::string base;
  bool json = false;
};
struct List {
  bool json = false;
};
struct Status {};
struct Export {
  std::string out;
};
using CiCmd = std::variant<Run, List, Status, Export>;
struct Ci {
  CiCmd command;
};
Result<Ci> read(const cli::Matches& m);
}  // namespace ci

namespace audit {
struct Audit {};
Result<Audit> read(const cli::Matches& m);
}  // namespace audit

namespace dispatch {
struct Dispatch {
  std::optional<std::string> since;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};
Result<Dispatch> read(const cli::Matches& m);
}  // namespace dispatch

namespace recap {
struct Recap {
  bool day = false;
  bool week = false;
  bool month = false;
  bool ninety = false;
  std::string view;
  std::optional<std::string> agent;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool static_ = false;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};
Result<Recap> read(const cli::Matches& m);
}  // namespace recap

namespace dialects {
struct Dialects {
  bool json = false;
};
Result<Dialects> read(const cli::Matches& m);
}  // namespace dialects

namespace import {
struct Import {
  std::optional<std::string> dialect;
  std::optional<std::string> since;
  bool dry_run = false;
  bool push = false;
  bool json = false;
};
Result<Import> read(const cli::Matches& m);
}  // namespace import

namespace why {
struct Why {
  std::string target;
  bool json = false;
};
Result<Why> read(const cli::Matches& m);
}  // namespace why

namespace explain {
struct Explain {
  std::string identifier;
  std::optional<std::string> file;
};
Result<Explain> read(const cli::Matches& m);
}  // namespace explain

namespace subagent {
struct Subagent {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Subagent> read(const cli::Matches& m);
}  // namespace subagent

namespace ask_user {
struct AskUser {
  std::string question;
  std::string kind;
  std::optional<std::string> options;
};
Result<AskUser> read(const cli::Matches& m);
}  // namespace ask_user

namespace propose_plan {
struct ProposePlan {
  std::optional<std::string> json;
  std::optional<std::string> file;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<std::string> todos;
};
Result<ProposePlan> read(const cli::Matches& m);
}  // namespace propose_plan

namespace sessions {
struct Sessions {
  bool prune = false;
};
Result<Sessions> read(const cli::Matches& m);
}  // namespace sessions

namespace resume {
struct Resume {
  std::optional<std::string> branch;
  bool keep = false;
};
Result<Resume> read(const cli::Matches& m);
}  // namespace resume

namespace carryover {
struct Carryover {
  std::string repo;
  std::string mode;
  std::optional<std::string> agent;
  std::int64_t since_hours = 0;
  bool json = false;
  bool inject = false;
  bool no_redact = false;
};
Result<Carryover> read(const cli::Matches& m);
}  // namespace carryover

namespace doctor {
struct Doctor {
  bool json = false;
};
Result<Doctor> read(const cli::Matches& m);
}  // namespace doctor

namespace scope {
struct Scope {
  bool schema = false;
  bool migrate = false;
};
Result<Scope> read(const cli::Matches& m);
}  // namespace scope

namespace migrate {
struct Migrate {
  bool apply = false;
  bool json = false;
};
Result<Migrate> read(const cli::Matches& m);
}  // namespace migrate

namespace grant {
struct Issue {
  std::string op;
  std::string target;
  std::uint64_t ttl_mins = 0;
  bool no_pin = false;
};
struct List {
  bool json = false;
};
struct Revoke {
  std::string grant_id;
};
using GrantAction = std::variant<Issue, List, Revoke>;
struct Grant {
  GrantAction command;
};
Result<Grant> read(const cli::Matches& m);
}  // namespace grant

namespace request_access {
struct RequestAccess {
  std::string identifier;
};
Result<RequestAccess> read(const cli::Matches& m);
}  // namespace request_access

namespace config {
struct Set {
  std::string key;
  std::string value;
};
struct ResetPasscode {
  bool force = false;
};
using ConfigSubcommands = std::variant<Set, ResetPasscode>;
struct Config {
  std::optional<ConfigSubcommands> command;
};
// Whether `name` is one of the set's commands.
bool is_verb(std::string_view name);
Result<Config> read(const cli::Matches& m);
}  // namespace config

namespace pr_review {
struct PrReview {
  std::string base;
  bool json = false;
  bool verbose = false;
};
Result<PrReview> read(const cli::Matches& m);
}  // namespace pr_review

namespace suggest_fix {
struct SuggestFix {
  std::string base;
};
Result<SuggestFix> read(const cli::Matches& m);
}  // namespace suggest_fix

namespace policy {
struct Add {
  std::string pack_name;
};
struct List {
  bool json = false;
};
using PolicySubcommands = std::variant<Add, List>;
struct Policy {
  PolicySubcommands command;
};
Result<Policy> read(const cli::Matches& m);
}  // namespace policy

namespace task {
struct Task {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Task> read(const cli::Matches& m);
}  // namespace task

namespace graph {
struct Graph {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Graph> read(const cli::Matches& m);
}  // namespace graph

namespace crew {
struct Loop {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Loop> read(const cli::Matches& m);
}  // namespace crew

namespace runner {
struct Runner {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Runner> read(const cli::Matches& m);
}  // namespace runner

namespace git_credential {
struct GitCredential {
  std::string action;
};
Result<GitCredential> read(const cli::Matches& m);
}  // namespace git_credential

namespace work {
struct Work {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Work> read(const cli::Matches& m);
}  // namespace work

namespace activity {
struct Tail {
  std::size_t n = 0;
  bool json = false;
};
struct Emit {
  std::string verb;
  std::string target;
  std::optional<std::string> summary;
  std::optional<std::string> actor;
  bool json = false;
};
using ActivitySubcommands = std::variant<Tail, Emit>;
struct Activity {
  ActivitySubcommands command;
};
Result<Activity> read(const cli::Matches& m);
}  // namespace activity

namespace radar {
struct Radar {
  std::vector<std::string> args;  // the words after the command, for its nested set
  std::optional<std::string> focus;
  std::optional<std::size_t> limit;
  bool json = false;
};
Result<Radar> read(const cli::Matches& m);
}  // namespace radar

namespace worktrees {
struct Worktrees {
  std::vector<std::string> args;  // the words after the command, for its nested set
  bool json = false;
  bool no_git_status = false;
  bool all = false;
};
Result<Worktrees> read(const cli::Matches& m);
}  // namespace worktrees

namespace workspace {
struct Workspace {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Workspace> read(const cli::Matches& m);
}  // namespace workspace

namespace identity {
struct Identity {
  bool json = false;
};
Result<Identity> read(const cli::Matches& m);
}  // namespace identity

namespace review {
struct Review {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Review> read(const cli::Matches& m);
}  // namespace review

namespace intent_vs_actual {
struct List {
  std::size_t n = 0;
  bool json = false;
};
struct Show {
  std::string sha;
  bool json = false;
};
using IntentVsActualSubcommands = std::variant<List, Show>;
struct IntentVsActual {
  IntentVsActualSubcommands command;
};
Result<IntentVsActual> read(const cli::Matches& m);
}  // namespace intent_vs_actual

namespace intent_contract {
// The approval's fields are the contract module's own arguments.
using Approve = ::zelk::verify_intent::ApproveArgs;
struct Show {
  bool json = false;
};
struct Amend {
  std::vector<std::string> approve_removal;
  bool json = false;
};
using IntentContractSubcommands = std::variant<Approve, Show, Amend>;
struct IntentContract {
  IntentContractSubcommands command;
};
Result<IntentContract> read(const cli::Matches& m);
}  // namespace intent_contract

namespace verify_intent {
struct VerifyIntent {
  bool staged = false;
  bool json = false;
};
Result<VerifyIntent> read(const cli::Matches& m);
}  // namespace verify_intent

namespace restore_symbol {
struct RestoreSymbol {
  std::string symbol;
  bool json = false;
};
Result<RestoreSymbol> read(const cli::Matches& m);
}  // namespace restore_symbol

namespace meta {
struct Meta {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Meta> read(const cli::Matches& m);
}  // namespace meta

namespace refs {
struct Refs {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Refs> read(const cli::Matches& m);
}  // namespace refs

namespace repo_id {
struct RepoId {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<RepoId> read(const cli::Matches& m);
}  // namespace repo_id

namespace node {
struct Node {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Node> read(const cli::Matches& m);
}  // namespace node

namespace access {
// The body's own set: issue-key, list-keys, revoke-key, grant, list-grants, revoke-grant,
// check, enforce, scopes.
struct Access {
  cmd_access::AccessSubcommands command;
};
Result<Access> read(const cli::Matches& m);
}  // namespace access

namespace bundle {
struct Bundle {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Bundle> read(const cli::Matches& m);
}  // namespace bundle

namespace change_note {
struct ChangeNote {
  std::string sha;
  bool json = false;
};
Result<ChangeNote> read(const cli::Matches& m);
}  // namespace change_note

namespace impact {
struct Impact {
  std::string symbol;
  std::string file;
  bool json = false;
};
Result<Impact> read(const cli::Matches& m);
}  // namespace impact

namespace taste {
struct Taste {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Taste> read(const cli::Matches& m);
}  // namespace taste

namespace plugin {
struct Plugin {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Plugin> read(const cli::Matches& m);
}  // namespace plugin

namespace capture_context {
struct CaptureContext {
  bool force = false;
};
Result<CaptureContext> read(const cli::Matches& m);
}  // namespace capture_context

namespace inject_trailer {
struct InjectTrailer {
  std::string commit_msg_file;
};
Result<InjectTrailer> read(const cli::Matches& m);
}  // namespace inject_trailer

namespace persist_checkpoint {
struct PersistCheckpoint {
  std::optional<std::string> rewritten;  // post-rewrite: "amend" or "rebase", the pairs on standard input
  std::optional<std::string> push;       // pre-push: the remote the push goes to
};
Result<PersistCheckpoint> read(const cli::Matches& m);
}  // namespace persist_checkpoint

namespace daemon {
struct Daemon {};
Result<Daemon> read(const cli::Matches& m);
}  // namespace daemon

namespace ask {
struct Ask {
  std::string query;
  bool json = false;
  std::uint64_t limit = 0;
};
Result<Ask> read(const cli::Matches& m);
}  // namespace ask

namespace dashboard {
struct Dashboard {};
Result<Dashboard> read(const cli::Matches& m);
}  // namespace dashboard

namespace map {
struct Map {};
Result<Map> read(const cli::Matches& m);
}  // namespace map

namespace suggest_merge {
struct SuggestMerge {
  std::string file_path;
};
Result<SuggestMerge> read(const cli::Matches& m);
}  // namespace suggest_merge

namespace generate_stubs {
struct GenerateStubs {};
Result<GenerateStubs> read(const cli::Matches& m);
}  // namespace generate_stubs

namespace gc {
struct Gc {};
Result<Gc> read(const cli::Matches& m);
}  // namespace gc

namespace token_ab {
struct TokenAb {
  std::string data;
};
Result<TokenAb> read(const cli::Matches& m);
}  // namespace token_ab

namespace update {
struct Update {};
Result<Update> read(const cli::Matches& m);
}  // namespace update

namespace mcp {
struct Mcp {};
Result<Mcp> read(const cli::Matches& m);
}  // namespace mcp

namespace snapshot {
struct Snapshot {
  std::string description;
};
Result<Snapshot> read(const cli::Matches& m);
}  // namespace snapshot

namespace restore {
struct Restore {
  std::string snapshot_id;
};
Result<Restore> read(const cli::Matches& m);
}  // namespace restore

namespace snapshot_file {
struct SnapshotFile {
  std::vector<std::string> paths;
  std::string trigger;
  std::string agent;
  std::optional<std::string> why;
  std::optional<std::string> session;
};
Result<SnapshotFile> read(const cli::Matches& m);
}  // namespace snapshot_file

namespace goal_trace {
struct GoalTrace {
  std::string goal;
  bool json = false;
  std::optional<std::string> at;
};
Result<GoalTrace> read(const cli::Matches& m);
}  // namespace goal_trace

namespace env {
// The body's own set: show, sign, verify, apply, down.
struct Env {
  env_cmd::EnvSubcommands command;
};
Result<Env> read(const cli::Matches& m);
}  // namespace env

namespace egress {
// The body's own set: broker, report.
struct Egress {
  egress_cmd::EgressSubcommands command;
};
Result<Egress> read(const cli::Matches& m);
}  // namespace egress

namespace verify_env {
struct VerifyEnv {
  std::optional<std::string> target;
  std::vector<std::string> pos_target;
};
Result<VerifyEnv> read(const cli::Matches& m);
}  // namespace verify_env

namespace orchestrate {
struct Run {
  std::string objective;
  std::string strategy;
  std::string base;
  bool duo = false;
};
struct Status {};
struct Pause {};
struct Resume {
  std::string base;
};
struct Cancel {};
struct List {};
using OrchestrateSubcommands = std::variant<Run, Status, Pause, Resume, Cancel, List>;
struct Orchestrate {
  OrchestrateSubcommands command;
};
Result<Orchestrate> read(const cli::Matches& m);
}  // namespace orchestrate

namespace symphony {
struct Run {
  std::string team;
  std::uint64_t limit = 0;
  std::optional<std::string> label;
  std::string base;
};
struct Status {};
using SymphonySubcommands = std::variant<Run, Status>;
struct Symphony {
  SymphonySubcommands command;
};
Result<Symphony> read(const cli::Matches& m);
}  // namespace symphony

namespace live {
struct Live {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Live> read(const cli::Matches& m);
}  // namespace live

namespace msg {
struct Send {
  std::string message;
  std::optional<std::string> to;
};
struct List {
  std::size_t limit = 0;
  bool json = false;
};
using MsgSubcommands = std::variant<Send, List>;
struct Msg {
  MsgSubcommands command;
};
Result<Msg> read(const cli::Matches& m);
}  // namespace msg

namespace goals {
struct Goals {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Goals> read(const cli::Matches& m);
}  // namespace goals

namespace server {
struct Register {
  std::string url;
  std::string username;
  std::string password;
};
struct Login {
  std::string url;
  std::string username;
  std::string password;
};
struct AddRepo {
  std::string repo_name;
};
struct Status {};
using ServerSubcommands = std::variant<Register, Login, AddRepo, Status>;
struct Server {
  ServerSubcommands command;
};
Result<Server> read(const cli::Matches& m);
}  // namespace server

namespace save {
struct Save {
  std::string message;
  bool no_git = false;
};
Result<Save> read(const cli::Matches& m);
}  // namespace save

namespace blocks {
struct List {
  std::optional<std::string> kind;
  std::uint32_t limit = 0;
  bool json = false;
};
using BlocksSubcommands = std::variant<List>;
struct Blocks {
  BlocksSubcommands command;
};
Result<Blocks> read(const cli::Matches& m);
}  // namespace blocks

namespace share {
struct Share {};
Result<Share> read(const cli::Matches& m);
}  // namespace share

namespace pull {
struct Pull {
  bool dry_run = false;
  bool allow_red = false;
};
Result<Pull> read(const cli::Matches& m);
}  // namespace pull

namespace diff {
struct Diff {
  std::optional<std::string> file;
};
Result<Diff> read(const cli::Matches& m);
}  // namespace diff

namespace history {
struct History {
  std::optional<std::string> file;
  std::size_t limit = 0;
};
Result<History> read(const cli::Matches& m);
}  // namespace history

namespace merge {
struct Merge {
  std::string branch;
  bool dry_run = false;
  bool auto_ = false;
};
Result<Merge> read(const cli::Matches& m);
}  // namespace merge

namespace trace {
struct Trace {
  std::string function;
};
Result<Trace> read(const cli::Matches& m);
}  // namespace trace

namespace team {
struct Team {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Team> read(const cli::Matches& m);
}  // namespace team

namespace host {
struct Start {
  std::uint16_t port = 0;
  bool tunnel = false;
  bool no_tls = false;
  bool foreground = false;
  bool install = false;
};
struct Invite {
  std::optional<std::string> for_user;
  std::int32_t max_uses = 0;
  std::int64_t expires_hours = 0;
};
struct Users {};
struct Kick {
  std::string username;
};
struct Status {};
struct Stop {};
struct Uninstall {};
using HostSubcommands = std::variant<Start, Invite, Users, Kick, Status, Stop, Uninstall>;
struct Host {
  HostSubcommands command;
};
Result<Host> read(const cli::Matches& m);
}  // namespace host

namespace join {
struct Join {
  std::string token;
  std::optional<std::string> username;
  std::optional<std::string> password;
};
Result<Join> read(const cli::Matches& m);
}  // namespace join

namespace ping {
struct Ping {};
Result<Ping> read(const cli::Matches& m);
}  // namespace ping

namespace outbox {
struct Outbox {
  bool flush = false;
};
Result<Outbox> read(const cli::Matches& m);
}  // namespace outbox

namespace connect {
struct Connect {
  std::optional<std::string> url;
  std::optional<std::string> code;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> fingerprint;
  bool accept_self_signed = false;
  bool no_browser = false;
};
Result<Connect> read(const cli::Matches& m);
}  // namespace connect

namespace join_team {
struct JoinTeam {
  std::string org_slug;
  std::optional<std::string> repo;
};
Result<JoinTeam> read(const cli::Matches& m);
}  // namespace join_team

namespace crdt {
struct Status {};
struct Pull {};
using CrdtAction = std::variant<Status, Pull>;
struct Crdt {
  CrdtAction command;
};
Result<Crdt> read(const cli::Matches& m);
}  // namespace crdt

namespace keys {
struct Keys {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Keys> read(const cli::Matches& m);
}  // namespace keys

namespace attest {
struct Verify {
  std::string block_id;
  bool no_rekor = false;
  bool json = false;
};
struct List {
  bool json = false;
  std::optional<std::string> human;
  std::optional<std::string> intent_type;
};
struct Share {
  bool json = false;
};
using AttestAction = std::variant<Verify, List, Share>;
struct Attest {
  AttestAction command;
};
Result<Attest> read(const cli::Matches& m);
}  // namespace attest

namespace pr {
struct Pr {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Pr> read(const cli::Matches& m);
}  // namespace pr

namespace resolve {
struct Resolve {
  bool list = false;
  bool interactive = false;
};
Result<Resolve> read(const cli::Matches& m);
}  // namespace resolve

namespace atlas {
struct Atlas {
  bool ai = false;
  bool json = false;
  bool full = false;
};
Result<Atlas> read(const cli::Matches& m);
}  // namespace atlas

namespace distill {
struct Distill {
  bool dry_run = false;
  bool json = false;
  bool include_untracked = false;
  std::size_t max_groups = 0;
};
Result<Distill> read(const cli::Matches& m);
}  // namespace distill

namespace usage {
struct Usage {
  std::string period;
  bool json = false;
  bool project = false;
  bool plan = false;
  std::optional<double> budget_daily;
  std::optional<double> budget_weekly;
  std::optional<double> budget_session;
  std::optional<std::string> export_;
  bool by_dev = false;
  bool push = false;
  std::optional<std::uint64_t> push_days;
};
Result<Usage> read(const cli::Matches& m);
}  // namespace usage

namespace usage_record {
struct UsageRecord {
  std::string session;
  std::string agent;
  std::optional<std::string> model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache = 0;
};
Result<UsageRecord> read(const cli::Matches& m);
}  // namespace usage_record

namespace whoami {
struct Whoami {};
Result<Whoami> read(const cli::Matches& m);
}  // namespace whoami

namespace disconnect {
struct Disconnect {};
Result<Disconnect> read(const cli::Matches& m);
}  // namespace disconnect

namespace acp_serve {
struct AcpServe {};
Result<AcpServe> read(const cli::Matches& m);
}  // namespace acp_serve

namespace acp_run {
struct AcpRun {
  std::string cmd;
  std::vector<std::string> args;
  std::string prompt;
  std::uint64_t timeout = 0;
  bool json = false;
};
Result<AcpRun> read(const cli::Matches& m);
}  // namespace acp_run

namespace ws {
struct Listen {
  std::uint64_t seconds = 0;
  std::size_t stop_after = 0;
  std::size_t expect_min = 0;
  std::optional<std::string> format;
};
using WsAction = std::variant<Listen>;
struct Ws {
  WsAction command;
};
Result<Ws> read(const cli::Matches& m);
}  // namespace ws

namespace recall {
struct Recall {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Recall> read(const cli::Matches& m);
}  // namespace recall

namespace intents {
struct Query {
  std::optional<std::string> intent_type;
  std::int64_t since_hours = 0;
  std::size_t limit = 0;
  bool json = false;
};
struct Push {
  bool json = false;
};
struct Summary {
  std::int64_t since_hours = 0;
  std::size_t sample_per_type = 0;
  bool json = false;
};
using IntentsAction = std::variant<Query, Push, Summary>;
struct Intents {
  IntentsAction command;
};
Result<Intents> read(const cli::Matches& m);
}  // namespace intents

namespace handover_cloud {
struct List {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Push {
  std::string session_id;
  std::string agent_name;
  std::string summary;
  std::optional<std::int64_t> token_count;
  bool json = false;
};
using HandoverCloudAction = std::variant<List, Push>;
struct HandoverCloud {
  HandoverCloudAction command;
};
Result<HandoverCloud> read(const cli::Matches& m);
}  // namespace handover_cloud

namespace memory {
struct Memory {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Memory> read(const cli::Matches& m);
}  // namespace memory

namespace memory_cloud {
struct MemoryCloud {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<MemoryCloud> read(const cli::Matches& m);
}  // namespace memory_cloud

namespace a2a_task {
struct A2aTask {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<A2aTask> read(const cli::Matches& m);
}  // namespace a2a_task

namespace skill {
struct Record {
  std::string json;
};
struct Stats {
  std::string category;
  std::optional<std::string> language;
  std::optional<std::string> layer;
};
struct Suggest {
  std::string category;
  std::optional<std::string> language;
  std::optional<std::string> layer;
  bool json = false;
};
using SkillAction = std::variant<Record, Stats, Suggest>;
struct Skill {
  SkillAction command;
};
Result<Skill> read(const cli::Matches& m);
}  // namespace skill

namespace skills {
struct Skills {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Skills> read(const cli::Matches& m);
}  // namespace skills

namespace replay {
struct Replay {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Replay> read(const cli::Matches& m);
}  // namespace replay

namespace webhooks {
struct List {
  bool json = false;
};
struct Create {
  std::string webhook_type;
  std::string webhook_url;
  std::optional<std::string> events;
  bool json = false;
};
struct Delete {
  std::string id;
  bool json = false;
};
struct Toggle {
  std::string id;
  bool enabled = false;
  bool json = false;
};
using WebhooksAction = std::variant<List, Create, Delete, Toggle>;
struct Webhooks {
  WebhooksAction command;
};
Result<Webhooks> read(const cli::Matches& m);
}  // namespace webhooks

namespace agent_card {
struct AgentCard {
  std::optional<std::string> host;
  std::optional<std::string> cloud;
  bool json = false;
};
Result<AgentCard> read(const cli::Matches& m);
}  // namespace agent_card

namespace merge_driver {
struct MergeDriver {
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  std::optional<std::string> path;
  std::size_t marker_size = 0;
  bool install = false;
  bool uninstall = false;
  bool status = false;
  bool json = false;
};
Result<MergeDriver> read(const cli::Matches& m);
}  // namespace merge_driver

}  // namespace zelk::app::cmd
