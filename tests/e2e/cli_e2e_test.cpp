// The zelk program end to end: the built binary, run in temporary git repositories with a
// temporary HOME, its start-up services pointed at loopback stubs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "cli/app.hpp"
#include "loopback_http.hpp"
#include "snapshots.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;
using zelk_e2e::expect_snapshot;

// EveryFailingArmExitsOneWritingNothingToStdout skips these names and expects the remaining
// commands to number kCommandCount minus this set's size. A name that matches no top-level command
// skips nothing but still lowers the expected count by one, so a misspelling or a removed command
// makes that test fail.
const std::set<std::string> kBuiltCommands = {
    // They print their heading before calling the live-sync client; share and diff answer a
    // tree without changes themselves.
    "taste",
    "update", "runner", "dashboard",
    "share",
    "msg",
    "pull",
    "merge",
    "diff",
    "commands",
    "completions",
    "merge-driver",
    "work",
    "ui",
    "log-intent",
    "sign-intent",
    "validate-tool",
    "beat",
    "live",    // its first verb, `start`, watches until it is stopped
    "daemon",  // watches until the repository goes away
    "resolve",
    "transcript-sync",
    "subagents",
    "sessions", "import", "dialects", "token-ab", "usage-record", "usage",
    "mcp",
    "env",
    "gc",
    "capture-context",
    "inject-trailer",
    "persist-checkpoint",
    "save",
    "audit",
    "verify-intent",
    "intent-contract",
    "restore-symbol",
    "doctor",
    "access",
    "why",
    "pr-review", "replay", "review", "policy", "suggest-fix", "suggest-merge", "change-note",
    "pr",
    // The cloud account and the cloud-side commands.
    "connect", "whoami", "disconnect", "join-team", "a2a-task", "webhooks", "agent-card", "handover-cloud",
    "skill", "workspace",
    "explain",
    "ask",
    "intent-vs-actual",
    "carryover",
    "resume",
    "graph",
    "impact",
    "trace",
    "atlas",
    "egress",
    "ci",
    "restore",
    "distill",
    "init",
    "enable",
    "disable",
    "attest",
    "blocks",
    "history",
    "intents",
    "map",
    "verify-env",
    "status",
    "config",
    "request-access",
    "rewind",
    "snapshot",
    "snapshot-file",
    "scope",
    "task",
    "activity",
    "crew",
    "goals",
    "worktrees",
    "server",
    "join",
    "ping",
    "outbox",
    "ws",
    "crdt",
    "team",  // but its knowledge base
    "handover",
    "meta",
    "refs",
    "repo-id",
    "bundle",
    "keys",
    "git-credential",
    "grant",     // its repository check: run outside one here
    "plugin",
    "skills",
    "migrate",
    "symphony",  // its run without a workflow file has nothing to do
    "orchestrate",  // its run without a coding agent stops at detection
    "acp-serve",
    "acp-run",
    "dispatch",
    "recap",
    "generate-stubs",
    "memory",
    "memory-cloud",  // without a token it says so
    "recall",        // likewise
    "subagent", "propose-plan", "ask-user",
    "radar",
    "identity",
    "plan", "execute",  // without a model key the planner stops; without a plan there is nothing to hand over
    "goal-trace",       // every outcome, a failed proof included, ends with status 0
    "node",             // its first subcommand, serve, runs until it is stopped
    "host",             // its first subcommand, start, runs the host in the background
};

// Every run: its own HOME, no usage events, the release check pointed at a closed local port.
Env base_env(const stdfs::path& home) {
  Env env = zelk_e2e::quiet_env(home);
  env.push_back({"NO_COLOR", std::nullopt});  // colour is under test here
  return env;
}

// Without a cwd the program runs in HOME, which is a bare temporary directory and not a
// repository. The extra entries are joined after the base environment.
zelk::proc::Output zelk_run(const std::vector<std::string>& args, const stdfs::path& home,
                            const std::optional<stdfs::path>& cwd = std::nullopt, Env extra = {},
                            std::optional<std::string> input = std::nullopt) {
  return zelk_e2e::run_program(ZELK_BIN, args, cwd ? *cwd : home, zelk_e2e::joined(base_env(home), extra),
                               std::move(input));
}

zelk::proc::Command shell_command(const std::string& script, const stdfs::path& home, const char* shell = "sh") {
  zelk::proc::Command c;
  c.program = shell;
  c.args = {"-c", script};
  c.env = base_env(home);
  // A pipeline or shell that hangs is cut off after a minute and does not stall the whole suite.
  c.timeout = std::chrono::seconds(60);
  return c;
}

// For scripts that rely on bash itself, such as `exec -a`, which a plain sh need not support.
zelk::proc::Command bash_command(const std::string& script, const stdfs::path& home) {
  return shell_command(script, home, "bash");
}

// A running zelk whose standard input stays open until `close_input`, so a test can wait on
// what its start-up sends before letting it end.
class HeldRun {
 public:
  // Spawns the program with a pipe as standard input and with both outputs sent to held.out and
  // held.err in out_dir. Files are used so that nobody has to drain a pipe while the test waits on
  // something else.
  HeldRun(const std::vector<std::string>& args, const Env& env, const stdfs::path& cwd, const stdfs::path& out_dir) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The child must not keep a copy of the write end: it would then hold its own input open and
    // not see end of file after close_input.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (out_dir / "held.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out_dir / "held.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so the two output files are opened before the
    // directory changes and a relative out_dir would still mean the test's own directory.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // envp holds bare pointers into these strings, so envs has to stay alive and unchanged until
    // posix_spawn returns. The same goes for argv_s and argv below.
    std::vector<std::string> envs = zelk_e2e::environment_block(env);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{ZELK_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn takes the path as it is, with no PATH search, and returns an error number
    // directly, so 0 is the only success.
    EXPECT_EQ(posix_spawn(&pid_, ZELK_BIN, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    // The write end stays with the parent, and this open descriptor is what keeps the child
    // waiting for input.
    input_ = in[1];
  }
  // The input is closed first; a child still reading it would otherwise not finish, and waitpid
  // would block for good. Both calls may be repeated, so a test that has already ended the run
  // loses nothing.
  ~HeldRun() {
    close_input();
    wait();
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    // Marking the descriptor as closed keeps a second call from closing an unrelated file that has
    // since been given the same number.
    input_ = -1;
  }
  // Reaps the child once and remembers the result. Setting pid_ to 0 makes later calls return the
  // stored status without waiting on a process that is gone. A child ended by a signal gives -1.
  int wait() {
    if (pid_ <= 0) return status_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }
  // Names a live process only until wait() has run; after that it is 0.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int status_ = -1;
};

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

class CliE2E : public ::testing::Test {
 protected:
  zelk_test::TempDir home{"zelk-e2e-home"};
};

}  // namespace

// Each case pins the exit status, compares one stream with a stored snapshot and requires the
// other to be empty. Asked-for help goes to standard output with 0, while an incomplete command
// line gets its help on standard error with 2.
TEST_F(CliE2E, HelpSnapshots) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  };
  const std::vector<Case> cases = {
      {"bare.txt", {}, 2, false},
      {"help.txt", {"--help"}, 0, true},
      {"h.txt", {"-h"}, 0, true},
      {"version.txt", {"--version"}, 0, true},
      {"log-intent-h.txt", {"log-intent", "-h"}, 0, true},
      {"log-intent-help.txt", {"log-intent", "--help"}, 0, true},
      {"ci-bare.txt", {"ci"}, 2, false},
      {"help-rewind.txt", {"help", "rewind"}, 0, true},
      {"commands.txt", {"commands"}, 0, true},
      {"commands-all.txt", {"commands", "--all"}, 0, true},
      {"accessible-alone.txt", {"--accessible"}, 2, false},
  };
  for (const Case& c : cases) {
    auto r = zelk_run(c.args, home.path());
    EXPECT_EQ(r.exit_code, c.status) << c.name;
    expect_snapshot(c.name, c.on_stdout ? r.out : r.err);
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "") << c.name;
  }
  // The root help lists the everyday commands only; a hidden alias is never shown.
  auto help = zelk_run({"--help"}, home.path());
  EXPECT_NE(help.out.find("  pr-review  "), std::string::npos);
  // The two leading spaces tie the search to a row of the command list, so the same word inside a
  // description would not count.
  EXPECT_EQ(help.out.find("  suggest-fix"), std::string::npos);
  EXPECT_EQ(help.out.find("  fix "), std::string::npos);
}

// A line the command's grammar accepts: its first nested command, then a value for every
// required argument (and for those required unless another is given), or one word for a
// command that takes the rest of its line.
std::vector<std::string> accepted_line(const zelk::cli::Command& top) {
  using zelk::cli::Kind;
  std::vector<std::string> line{top.name()};
  const zelk::cli::Command* c = &top;
  // Descends one level only, so the line is complete as long as the first nested command has no
  // nested commands of its own.
  if (!c->subs().empty()) {
    c = &c->subs().front();
    line.push_back(c->name());
  }
  for (const zelk::cli::Arg& a : c->args()) {
    // This is the rest-of-line case: a single word satisfies it, whatever its kind.
    if (a.is_var_args() && a.id() == "args") {
      line.push_back("x");
      continue;
    }
    // Optional arguments are left out. One that is required unless another is present is filled
    // in, because the other one may be optional and so absent from this line.
    if (!a.is_required() && a.unless().empty()) continue;
    // The value has to parse as the argument's kind, or the run would stop at a usage error before
    // reaching the command. A choice takes its first listed word.
    std::string value = "1";  // the numeric kinds
    if (a.kind() == Kind::Text || a.kind() == Kind::Path) value = "x";
    if (a.kind() == Kind::Bool) value = "true";
    if (a.kind() == Kind::Choice) value = a.choice_words().front();
    // Options are written as two words, the long name and then the value; positionals are the bare
    // value in declaration order.
    if (!a.is_positional()) line.push_back("--" + a.long_name());
    line.push_back(value);
  }
  return line;
}

TEST_F(CliE2E, EveryFailingArmExitsOneWritingNothingToStdout) {
  // The grammar is built inside the test and the lines are given to the separate binary, so the
  // two have to agree on every command tried.
  const zelk::cli::Command root = zelk::app::build_root();
  // The message must be the whole of standard error, one line long, so a stray warning before or
  // after it fails the match.
  const std::regex line("^zelk [a-z0-9-]+: .+ is not built yet\n$");
  std::size_t failing = 0;
  for (const zelk::cli::Command& c : root.subs()) {
    if (kBuiltCommands.count(c.name())) continue;
    const std::vector<std::string> args = accepted_line(c);
    auto r = zelk_run(args, home.path());
    EXPECT_EQ(r.exit_code, 1) << c.name() << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name();
    EXPECT_TRUE(std::regex_match(r.err, line)) << c.name() << ": " << r.err;
    // The regular expression accepts any command name; this check ties the line to the command
    // that was run.
    EXPECT_EQ(r.err.rfind("zelk " + c.name() + ": ", 0), 0u) << r.err;
    ++failing;
  }
  // The count guards the loop itself: without it, a set that wrongly covered a command would
  // simply make the loop try less. When the set covers every command, both sides are 0.
  EXPECT_EQ(failing, zelk::app::kCommandCount - kBuiltCommands.size());
  // The MCP server answers on standard output and ends quietly when its input does.
  auto mcp = zelk_run({"mcp"}, home.path(), std::nullopt, {},
                      std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n");
  EXPECT_EQ(mcp.exit_code, 0) << mcp.err;
  EXPECT_EQ(mcp.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  // Under the helper's name it parses nothing of zelk's: without git's two arguments it answers
  // with the helper's usage line.
  auto remote = zelk::proc::run(bash_command(std::string("exec -a git-remote-zelk '") + ZELK_BIN + "'", home.path()));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->exit_code, 2);
  EXPECT_EQ(remote->out, "");
  EXPECT_EQ(remote->err.rfind("git-remote-zelk: expected `<remote> <url>` from git", 0), 0u) << remote->err;
}

// Run with an empty JSON object on standard input. Whatever goes wrong, the status has to stay 0,
// so problems appear only in the text that each case spells out in full.
TEST_F(CliE2E, HookCommandsNeverFail) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string out = "";
  };
  const std::vector<Case> cases = {
      {{"beat"}, ""},
      {{"beat", "--session", "s1"}, ""},
      {{"transcript-sync", "--session", "s", "--transcript", "/nonexistent.jsonl"}, ""},
      {{"transcript-sync", "--session", "s", "--transcript", "t.jsonl", "--verbose"},
       "zelk transcript-sync: no transcript at " + (home.path() / "t.jsonl").string() + "\n"},
      {{"subagents", "--transcript", "t.jsonl"}, "", "no sub-agents ran in this session\n"},
      {{"subagents", "--transcript", "t.jsonl", "--push"}, "zelk subagents: --push needs --session\n",
       "no sub-agents ran in this session\n"},
  };
  for (const Case& c : cases) {
    auto r = zelk_run(c.args, home.path(), std::nullopt, {}, "{}");
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// Each generated script goes through its own shell's syntax check, which parses without running
// it, so these four shells must be installed where the test runs.
TEST_F(CliE2E, CompletionsPassTheirShells) {
  struct Case {
    const char* shell;
    std::vector<std::string> check;  // the checker, the script path appended
  };
  const std::vector<Case> cases = {
      {"bash", {"bash", "-n"}},
      {"zsh", {"zsh", "-n"}},
      {"fish", {"fish", "--no-execute"}},
      {"elvish", {"elvish", "-compileonly"}},
  };
  for (const Case& c : cases) {
    auto r = zelk_run({"completions", c.shell}, home.path());
    ASSERT_EQ(r.exit_code, 0) << c.shell;
    EXPECT_NE(r.out.find("log-intent"), std::string::npos) << c.shell;
    // Commands the root help leaves out complete too; declared-hidden plumbing and aliases do not.
    EXPECT_NE(r.out.find("suggest-fix"), std::string::npos) << c.shell;
    // The plumbing command must be absent from the whole script, while 'loop' is searched for with
    // its quotes so that the bare word elsewhere does not count.
    EXPECT_EQ(r.out.find("persist-checkpoint"), std::string::npos) << c.shell;
    EXPECT_EQ(r.out.find("'loop'"), std::string::npos) << c.shell;
    const stdfs::path script = home / (std::string("completion.") + c.shell);
    zelk_test::write_file(script, r.out);
    // The checker's first word is the program and the rest are its arguments, so {"bash", "-n"}
    // runs as `bash -n completion.bash`.
    std::vector<std::string> args(c.check.begin() + 1, c.check.end());
    args.push_back(script.string());
    auto checked = zelk_test::run(c.check.front(), args);
    EXPECT_EQ(checked.exit_code, 0) << c.shell << "\n" << checked.err;
    EXPECT_EQ(checked.err, "") << c.shell;
  }
  // bash really completes: the shells of `completions`, and the verbs of a nested set.
  auto r = zelk_run({"completions", "bash"}, home.path());
  // The script is sourced and its completion function called by hand, with the variables bash
  // would set: COMP_WORDS holds the line and COMP_CWORD the index of the word being completed. The
  // path after the -c text arrives as $0. An empty third word lists every candidate, while "r"
  // after ci leaves just run.
  zelk_test::write_file(home / "c.bash", r.out);
  auto bash = zelk_test::run(
      "bash", {"-c", "source \"$0\"; COMP_WORDS=(zelk completions ''); COMP_CWORD=2; _zelk; echo \"${COMPREPLY[*]}\";"
                     " COMP_WORDS=(zelk ci r); COMP_CWORD=2; _zelk; echo \"${COMPREPLY[*]}\"",
               (home / "c.bash").string()});
  EXPECT_EQ(bash.out, "bash elvish fish powershell zsh --accessible --help -h\nrun\n");
  auto ps = zelk_run({"completions", "powershell"}, home.path());
  EXPECT_EQ(ps.exit_code, 0);
  // PowerShell's script is held to a snapshot alone, with no shell run to check it.
  expect_snapshot("completions.ps1", ps.out);
}

TEST_F(CliE2E, CommandsIntoAClosedPipeEndsQuietly) {
  // head leaves after one line, so zelk may find the pipe closed while still writing. The status
  // here is that of head, the last command in the pipeline; the empty standard error is what shows
  // that zelk did not complain. The listing opens with a blank line, hence the lone newline.
  auto r = zelk::proc::run(shell_command(std::string("'") + ZELK_BIN + "' commands --all | head -1", home.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "\n");
  EXPECT_EQ(r->err, "");
}

TEST_F(CliE2E, DailyStampOfTheUpdateCheck) {
  const stdfs::path cfg = home / ".zelk" / "credentials.json";
  // Reads the file afresh on each call, because the program rewrites it between calls. A file that
  // does not parse gives 0.
  auto last = [&] {
    auto doc = zelk::json::parse(zelk_test::read_text(cfg));
    return doc ? (*doc)["last_update_check"].get<std::uint64_t>() : 0;
  };
  struct Case {
    const char* name;
    std::int64_t offset;  // stamp = now + offset
    bool due;
  };
  // A day is 86400 seconds, so 86401 is just past it. The second case stays 400 seconds inside, so
  // that a slow run cannot carry it over the limit. A stamp ahead of the clock counts as not due
  // and is left as it is.
  const Case cases[] = {
      {"a day and a second ago", -86401, true},
      {"well within the day", -86000, false},
      {"in the future", 3600, false},
  };
  for (const Case& c : cases) {
    // A negative offset is converted to unsigned and the sum wraps, which comes out as the plain
    // subtraction: now plus -86401 is now minus 86401.
    const std::uint64_t stamp = now_seconds() + c.offset;
    zelk_test::write_file(cfg, "{\"gemini_api_key\": \"mine\", \"last_update_check\": " + std::to_string(stamp) + "}");
    // Taken before the run, so a stamp written during it is equal or later even when both fall
    // within the same second.
    const std::uint64_t before = now_seconds();
    auto r = zelk_run({"beat"}, home.path());
    EXPECT_EQ(r.exit_code, 0);
    if (c.due) {
      EXPECT_GE(last(), before) << c.name;
    } else {
      EXPECT_EQ(last(), stamp) << c.name;
    }
    EXPECT_NE(zelk_test::read_text(cfg).find("\"mine\""), std::string::npos) << c.name;  // the user's key stays
  }
  // A file that does not load is never written.
  zelk_test::write_file(cfg, "{\"gemini_api_key\": \"mine\",");
  EXPECT_EQ(zelk_run({"beat"}, home.path()).exit_code, 0);
  EXPECT_EQ(zelk_test::read_text(cfg), "{\"gemini_api_key\": \"mine\",");
}

// Both start-up requests are caught by local listeners while the command is held at its standard
// input. Waiting for them before closing the input matters, since a command that ended early could
// take its unsent requests with it.
TEST_F(CliE2E, StartUpReachesTheLoopbackSinks) {
  zelk_test::LoopbackHttp release(zelk_test::LoopbackHttp::Mode::Answer, R"({"tag_name":"v9.9.9"})");
  zelk_test::LoopbackHttp usage;
  Env env = base_env(home.path());
  env.push_back({"ZELK_TELEMETRY_OPTOUT", std::nullopt});
  env.push_back({"DO_NOT_TRACK", "true"});  // only "1" opts out
  env.push_back({"ZELK_UPDATE_URL", release.url() + "/repos/zelk-dev/zelk/releases/latest"});
  env.push_back({"ZELK_TELEMETRY_URL", usage.url()});
  // Host and user are pinned because the body compared below contains a fixed machine_id, which
  // must not vary with the machine running the test.
  env.push_back({"HOSTNAME", "box"});
  env.push_back({"USER", "dev"});
  HeldRun run({"validate-tool"}, env, home.path(), home.path());
  auto get = release.wait_request();
  auto post = usage.wait_request();
  run.close_input();
  EXPECT_EQ(run.wait(), 0);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->path, "/repos/zelk-dev/zelk/releases/latest");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->path, "/telemetry");
  // Compared as exact text, so the order of the members counts too. The version, system and
  // architecture are literals: a version change has to be made here as well, and the test passes
  // on x86_64 Linux only.
  EXPECT_EQ(post->body,
            R"({"event":"cli_execution","os":"linux","arch":"x86_64","version":"0.19.55",)"
            R"("machine_id":"anon_6489a8f58d69c85e","metadata":"validate-tool"})");
  // Standard output carries the verdict alone; a newer release is announced only to a terminal.
  const std::string out = zelk_test::read_text(home / "held.out");
  // The input closed without a payload, and the gate answers that with "ask" on a single line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("\"permissionDecision\":\"ask\""), std::string::npos) << out;
  EXPECT_EQ(zelk_test::read_text(home / "held.err").find("A new version"), std::string::npos);
}

// The usage event goes out on every command that runs a while; the HTTP client's libcurl, and
// the libraries it loads, would stay in the command's memory for the rest of its run.
TEST_F(CliE2E, TheUsageEventLeavesTheHttpClientUnloaded) {
  // A stamp of now means that the release check is not due, so the usage event is the only request
  // in play when the memory map is read.
  zelk_test::write_file(home / ".zelk" / "credentials.json",
                        "{\"last_update_check\": " + std::to_string(now_seconds()) + "}");
  zelk_test::LoopbackHttp usage;
  Env env = base_env(home.path());
  env.push_back({"ZELK_TELEMETRY_OPTOUT", std::nullopt});
  env.push_back({"DO_NOT_TRACK", std::nullopt});
  env.push_back({"ZELK_TELEMETRY_URL", usage.url()});
  HeldRun run({"validate-tool"}, env, home.path(), home.path());
  auto post = usage.wait_request();
  // The map has to be read while the process is still held at its input; once it has exited there
  // are no mappings left to see. The wait for the request above ensures that the event has already
  // been sent.
  const std::string maps = zelk_test::read_text("/proc/" + std::to_string(run.pid()) + "/maps");
  run.close_input();
  EXPECT_EQ(run.wait(), 0);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->path, "/telemetry");
  // Shows that a real map was read. An empty text would also lack libcurl and let the next check
  // pass for nothing.
  EXPECT_NE(maps.find("libc.so"), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libcurl"), std::string::npos) << maps;
}

TEST_F(CliE2E, SinksThatNeverAnswerDoNotDelayTheCommand) {
  // A silent sink, unlike a closed port, gives no quick refusal, so a command that waited for its
  // reply would run into the time limit.
  zelk_test::LoopbackHttp release(zelk_test::LoopbackHttp::Mode::Silent);
  zelk_test::LoopbackHttp usage(zelk_test::LoopbackHttp::Mode::Silent);
  const auto start = std::chrono::steady_clock::now();
  auto r = zelk_run({"commands"}, home.path(), std::nullopt,
                    {{"ZELK_TELEMETRY_OPTOUT", std::nullopt},
                     {"DO_NOT_TRACK", std::nullopt},
                     {"ZELK_UPDATE_URL", release.url()},
                     {"ZELK_TELEMETRY_URL", usage.url()}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  // The usage request alone may wait 3 s and the release check 30 s; the command waits for neither.
  EXPECT_LT(took, std::chrono::milliseconds(2900));
}

class CliRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.git({"config", "user.email", "Dev@Example.com"});
    // The checkout has opted in, with the ignore file `zelk enable` writes:
    // the intent log's scope stamp needs it.
    repo.write(".zelk/.gitignore", "");
    repo.write(".zelk/memory.json", "{}");
    // Two functions, so that a later write can drop scale and leave keep in place. The commit
    // below gives the repository a first revision holding both.
    repo.write("src/a.py", "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
  }
  // Parses the intent log, one JSON object per line, in file order. A line that does not parse is
  // reported and left out, so the size checks in the tests fail as well.
  std::vector<zelk::Json> rows() {
    std::vector<zelk::Json> out;
    std::string text = zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto nl = text.find('\n', start);
      // On a last line without a newline nl is npos, and the resulting huge length is clipped to
      // the end of the text by substr.
      auto row = zelk::json::parse(std::string_view(text).substr(start, nl - start));
      EXPECT_TRUE(row) << text.substr(start, nl - start);
      if (row) out.push_back(*row);
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  zelk::proc::Output run(const std::vector<std::string>& args, Env extra = {},
                         std::optional<std::string> input = std::nullopt) {
    return zelk_run(args, repo.home(), repo.root(), std::move(extra), std::move(input));
  }
  zelk_test::GitRepo repo;
};

// Sixteen threads each start 200 processes one after another, so up to sixteen programs append to
// the same log at once and 3200 rows must come out whole.
TEST_F(CliRepo, LogIntentFromSixteenProcessesKeepsEveryRow) {
  constexpr int kWriters = 16;
  constexpr int kRows = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRows; ++i) {
        zelk::proc::Command c;
        c.program = ZELK_BIN;
        c.args = {"log-intent", "row " + std::to_string(w) + "-" + std::to_string(i), "--type", "Docs", "--writes",
                  "src/a.py"};
        c.cwd = repo.root();
        c.env = base_env(repo.home());
        c.env.push_back({"ZELK_AGENT", "agent" + std::to_string(w)});
        c.timeout = std::chrono::seconds(120);
        auto r = zelk::proc::run(c);
        // The threads only count failures in an atomic and the verdict is given after the join.
        // Any text on standard output counts as a failure too, even with status 0.
        if (!r || r->exit_code != 0 || !r->out.empty()) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto all = rows();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters * kRows));
  std::set<std::string> seen;
  for (const auto& row : all) {
    ASSERT_TRUE(row.is_object());
    const std::string intent = row.value("intent", "");
    const std::string agent = row.value("agent_id", "");
    // For "row 3-17" the dash is at index 5, so one character is taken from index 4 and the agent
    // must be agent3. A row that mixed the fields of two writers would fail here.
    EXPECT_EQ(agent, "agent" + intent.substr(4, intent.find('-') - 4)) << intent;
    EXPECT_EQ(row.value("intent_type", ""), "Docs");
    EXPECT_EQ(row["writes_paths"], zelk::Json::array({"src/a.py"}));
    // Together with the total above, no repeated intent means that no row was lost and none
    // written twice.
    EXPECT_TRUE(seen.insert(intent).second) << intent;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRows));
}

TEST_F(CliRepo, LogIntentLinesOfItsCallers) {
  struct Case {
    const char* caller;
    std::vector<std::string> args;
    Env env;
    std::string agent;
  };
  // The cases run one after another and each appends one row, so row i belongs to case i. They
  // also fix where the agent's name comes from: --agent wins over ZELK_AGENT, and an empty
  // ZELK_AGENT counts as unset and falls back to hook_auto.
  const std::vector<Case> cases = {
      {"post-tool-use hook",
       {"log-intent", "Edit src/a.py: keep scale", "--tool", "Edit", "--file", "src/a.py", "--session", "s-1",
        "--subagent-id", "w-7", "--subagent-type", "Explore", "--type", "Refactor"},
       {{"ZELK_AGENT", "claude"}},
       "claude"},
      {"desktop hook listener",
       {"log-intent", "Ran the tests", "--source", "hook_auto", "--tool", "Bash", "--session", "s-2", "--type",
        "bugfix"},
       {{"ZELK_AGENT", "codex"}},
       "codex"},
      {"desktop intent watch", {"log-intent", "Watched edit", "--agent", "zelkwatch", "--type", "Docs"},
       {{"ZELK_AGENT", "other"}}, "zelkwatch"},
      {"no agent named", {"log-intent", "Plain", "--type", "Docs"}, {{"ZELK_AGENT", ""}}, "hook_auto"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.caller << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.caller;
  }
  const auto all = rows();
  // Has to stop the test on a mismatch, because the loop and the checks below index the rows
  // directly.
  ASSERT_EQ(all.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(all[i]["agent_id"], cases[i].agent) << cases[i].caller;
  }
  EXPECT_EQ(all[0]["subagent_id"], "w-7");
  EXPECT_EQ(all[0]["subagent_type"], "Explore");
  EXPECT_EQ(all[0]["file"], "src/a.py");
  // The type was given as "bugfix" and is stored in its canonical spelling.
  EXPECT_EQ(all[1]["intent_type"], "BugFix");
  EXPECT_EQ(all[1]["source"], "hook_auto");
  EXPECT_EQ(all[0]["developer"], "dev@example.com");
  // Refusals still end with 0 and say why on standard error only.
  auto empty = run({"log-intent", "   "});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.err, "zelk log-intent: empty intent, nothing logged\n");
  // Outside a repository the intent is set aside in a file of its own and the message says where,
  // so the hook's caller still sees status 0.
  auto outside = zelk_run({"log-intent", "nowhere", "--type", "Docs"}, repo.home(), repo.outside());
  EXPECT_EQ(outside.exit_code, 0);
  EXPECT_EQ(outside.out, "");
  EXPECT_NE(outside.err.find("zelk log-intent: no repository here — intent quarantined to "), std::string::npos)
      << outside.err;
}

TEST_F(CliRepo, SignIntentPrintsOneJsonLine) {
  // --writes may be repeated, and each value is split at commas and trimmed with empty pieces
  // dropped. The second value, " ,", therefore adds nothing and the stored block lists exactly two
  // paths.
  auto r = run({"sign-intent", "  Seal the rename  ", "--writes", "src/a.py, src/b.py", "--writes", " ,", "--type",
                "refactor"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  ASSERT_TRUE(doc->is_object());
  ASSERT_EQ(doc->size(), 2u) << r.out;
  // In alphabetical order key_id would come first, so this holds the output to the order in which
  // the members were set.
  EXPECT_EQ(doc->begin().key(), "signed_block_id");
  const std::string id = (*doc)["signed_block_id"].get<std::string>();
  EXPECT_TRUE((*doc)["key_id"].is_string());
  // The printed id is also the file name, shared by the block and its attestation in their two
  // directories.
  const stdfs::path block = repo.root() / ".zelk" / "blocks" / (id + ".json");
  auto stored = zelk::json::parse(zelk_test::read_text(block));
  ASSERT_TRUE(stored) << block;
  EXPECT_EQ((*stored)["declared_impacts"]["writes_paths"], zelk::Json::array({"src/a.py", "src/b.py"}));
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk" / "attest" / (id + ".json")));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "intent_log.jsonl"));  // no row is written

  // An intent of nothing but spaces signs nothing, yet a caller that parses the output still gets
  // a valid object.
  auto blank = run({"sign-intent", "   "});
  EXPECT_EQ(blank.exit_code, 0);
  EXPECT_EQ(blank.out, "{}\n");
}

TEST_F(CliRepo, ValidateToolGivesTheGatesVerdicts) {
  auto payload = [&](const std::string& tool, const zelk::Json& input) {
    zelk::Json p = zelk::Json::object();
    p["session_id"] = "s-1";
    p["cwd"] = repo.root().string();
    p["hook_event_name"] = "PreToolUse";
    p["tool_name"] = tool;
    p["tool_input"] = input;
    return zelk::json::dump(p);
  };
  // Reduces a run's output to one word. No output means that the gate has no objection and is
  // reported as "none"; text that is not JSON becomes "unparsed", so garbage cannot pass for
  // silence.
  auto decision = [](const std::string& out) -> std::string {
    auto doc = zelk::json::parse(out);
    if (!doc) return out.empty() ? "none" : "unparsed";
    return (*doc)["hookSpecificOutput"]["permissionDecision"].get<std::string>();
  };
  const std::string py = (repo.root() / "src" / "a.py").string();
  // The full new content for a.py, without the committed scale function; the gate has to compare
  // it with the existing file to see the removal.
  const zelk::Json drop_scale{{"file_path", py}, {"content", "def keep(a):\n    return a\n"}};
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // These run before any intent is logged. Input that cannot be read leads to a question, not to
  // silent consent, and the program's own memory file is refused outright.
  const std::vector<Case> before = {
      {"harmless shell", payload("Bash", zelk::Json{{"command", "ls"}}), "none"},
      {"recursive delete", payload("Bash", zelk::Json{{"command", "rm -rf src"}}), "ask"},
      {"hard reset", payload("Bash", zelk::Json{{"command", "git reset --hard"}}), "ask"},
      {"removing a function without a reason", payload("Write", drop_scale), "ask"},
      {"the supervisor's memory", payload("Write", zelk::Json{{"file_path", ".zelk/memory.json"}, {"content", "{}"}}),
       "deny"},
      {"no payload", "not json", "ask"},
  };
  for (const Case& c : before) {
    auto r = run({"validate-tool"}, {}, c.input);
    EXPECT_EQ(r.exit_code, 0) << c.name;
    EXPECT_EQ(decision(r.out), c.want) << c.name << ": " << r.out;
  }
  // A logged intent that names the removal covers the write: the agent's
  // own words take the question away, and allow nothing outright.
  ASSERT_EQ(run({"log-intent", "Remove the unused scale function from a.py", "--type", "Refactor"}).exit_code, 0);
  // The very payload that drew "ask" above; the logged intent is all that has changed in between.
  // The answer is silence and not an explicit "allow".
  auto covered = run({"validate-tool"}, {}, payload("Write", drop_scale));
  EXPECT_EQ(decision(covered.out), "none") << covered.out;
  // A logged intent never authorizes a protected operation.
  ASSERT_EQ(run({"log-intent", "rm -rf src to start over", "--type", "Refactor"}).exit_code, 0);
  // The intent repeats the command word for word, and the question is still asked.
  EXPECT_EQ(decision(run({"validate-tool"}, {}, payload("Bash", zelk::Json{{"command", "rm -rf src"}})).out), "ask");
}

TEST_F(CliE2E, UiStartsTheDesktopProgram) {
  const stdfs::path bin = home / "bin";
  stdfs::create_directories(bin);
  zelk_test::write_file(bin / "zelk-shell", "#!/bin/sh\npwd > \"$HOME/ui-ran\"\nexit 3\n");
  stdfs::permissions(bin / "zelk-shell", stdfs::perms::owner_all);
  // Leaves out the bin directory, so these runs can find the program only through --binary or by
  // searching upwards for a development build.
  const Env no_path = {{"PATH", "/usr/bin:/bin"}};

  auto given = zelk_run({"ui", "--binary", (bin / "zelk-shell").string(), "--cwd", bin.string()}, home.path(),
                        std::nullopt, no_path);
  EXPECT_EQ(given.exit_code, 3);
  EXPECT_EQ(given.out, "▶ Launching " + (bin / "zelk-shell").string() + " in " + bin.string() + "\n");
  EXPECT_EQ(given.err, "⚠ zelk-shell exited with status 3\n");
  // pwd ends its line with a newline, which has to go before the comparison with the --cwd value.
  EXPECT_EQ(zelk_test::chomp(zelk_test::read_text(home / "ui-ran")), bin.string());

  auto on_path = zelk_run({"ui"}, home.path(), std::nullopt, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(on_path.exit_code, 3);
  EXPECT_EQ(on_path.out.rfind("▶ Launching " + (bin / "zelk-shell").string() + " in ", 0), 0u) << on_path.out;

  // A program that cannot be started gives status 1 and the system's reason, unlike one that ran
  // and failed, whose own status is returned.
  auto missing = zelk_run({"ui", "--binary", (home / "nope").string()}, home.path(), std::nullopt, no_path);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "✗ failed to spawn zelk-shell: No such file or directory\n");

  // The development build is found from up to five directory levels below its tree.
  const stdfs::path tree = home / "ws";
  zelk_test::write_file(tree / "zelk-shell/build/release/zelk-shell", "#!/bin/sh\nexit 0\n");
  stdfs::permissions(tree / "zelk-shell/build/release/zelk-shell", stdfs::perms::owner_all);
  // From ws/a/b/c/d/e it takes five steps up to reach ws, the furthest start that still works. One
  // directory deeper, in f, the search gives up before it gets there.
  const stdfs::path five = tree / "a/b/c/d/e";
  const stdfs::path six = five / "f";
  stdfs::create_directories(six);
  EXPECT_EQ(zelk_run({"ui"}, home.path(), five, no_path).exit_code, 0);
  auto too_deep = zelk_run({"ui"}, home.path(), six, no_path);
  EXPECT_EQ(too_deep.exit_code, 1);
  EXPECT_EQ(too_deep.out, "");
  EXPECT_NE(too_deep.err.find("zelk-shell binary not found"), std::string::npos) << too_deep.err;
}
