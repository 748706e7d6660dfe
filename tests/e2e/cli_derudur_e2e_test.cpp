// zelk subagent, propose-plan and ask-user as an agent inside a desktop derudur session runs
// them: fake coding agents on PATH, the session file under a temporary HOME, and a Python
// socketserver standing in for the desktop program's approval socket.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Env;

// A fake coding agent: records its argv, prints what FAKE_MODE asks and ends with its status.
constexpr const char* kFakeAgent = R"(#!/bin/bash
if [ "$1" = "--version" ]; then echo "fake 1.0"; exit 0; fi
echo "$$" >> "$FAKE_DIR/pids"
printf '%s\n' "$@" > "$FAKE_DIR/argv.$$"
env > "$FAKE_DIR/env.$$"
case "$FAKE_MODE" in
  fail3) echo "boom happened"; echo "second line"; echo "stack trace" >&2; exit 3 ;;
  bigerr) head -c 1048576 /dev/zero | tr '\0' 'e' >&2; echo "survived"; exit 0 ;;
  *) echo "hello from agent"; echo "warned" >&2; exit 0 ;;
esac
)";

// Each test gets its own scratch tree with a temporary HOME, a PATH directory for fake agents and
// a directory where those agents leave their records. The tests run zelk with env(), then compare
// its output with the session file and with what the fake agent wrote.
class Derudur : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and the three paths below are built from dir, so
  // it has to stay first.
  zelk_test::TempDir dir{"zelk-derudur-e2e"};
  stdfs::path home = dir / "home";
  stdfs::path bin = dir / "bin";
  stdfs::path fake = dir / "fake";

  // Only claude is installed here. ExitStatusesOfTheVerbs and MonitorAndList count on gemini being
  // absent from PATH.
  void SetUp() override {
    stdfs::create_directories(home);
    stdfs::create_directories(bin);
    stdfs::create_directories(fake);
    agent("claude", kFakeAgent);
  }
  // Writing a name again replaces its script, which is how a later step swaps the working claude
  // for one that cannot start. Without the execute permission the file would not run as a program.
  void agent(const std::string& name, const std::string& script) {
    zelk_test::write_text(bin / name, script);
    stdfs::permissions(bin / name, stdfs::perms::owner_all);
  }
  // A session of nullopt stands for a call made outside a session, while "" is an id that is given
  // but empty; BridgeInputErrorsNeedNoSocket expects the same refusal for both.
  Env env(const std::optional<std::string>& session, const std::string& mode = "ok") const {
    // bin comes first so that the fake agents win over installed ones; the system directories stay
    // because the fake script itself calls env, head and tr. The socket path is the one
    // Bridge::exchange listens on, and in plain Derudur tests nothing listens there.
    return {{"PATH", bin.string() + ":/usr/bin:/bin"},
            {"FAKE_DIR", fake.string()},
            {"FAKE_MODE", mode},
            {"ZELK_DERUDUR_SESSION_ID", session},
            {"ZELK_SHELL_SOCKET", (dir / "shell.sock").string()}};
  }
  // Relative file arguments, such as plan.json in BridgeInputErrorsNeedNoSocket, rely on dir being
  // the working directory of the run.
  zelk_e2e::Ran zelk(const std::vector<std::string>& args, const Env& e, std::optional<std::string> in = {}) const {
    return zelk_e2e::run_zelk(args, dir.path(), home, e, std::move(in));
  }
  // Used in both directions: tests read what zelk recorded, and also plant damaged or half-filled
  // sessions before a run.
  stdfs::path session_file(const std::string& id) const { return home / ".zelk/derudur-sessions" / (id + ".json"); }
  Json session(const std::string& id) const {
    // Python's json module reads the file the desktop program reads.
    auto py = zelk_test::run("python3", {"-c", "import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps(d))",
                                         session_file(id).string()});
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // Json. On failure the message carries Python's own error text.
    EXPECT_EQ(py.exit_code, 0) << py.err;
    return Json::parse(py.out);
  }
  // Gives the agents in the order they started, one for each real run: the fake script answers
  // --version before it records its pid, so version probes are not counted. If no agent has run,
  // the file is missing and the list is empty.
  std::vector<int> agent_pids() const {
    std::vector<int> out;
    std::ifstream in(fake / "pids");
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
};

// Three foreground runs share session s1, so their tasks must appear in the file in the order of
// the calls, each with the outcome its FAKE_MODE produced.
TEST_F(Derudur, SpawnEchoesAndRecordsTheAgentsEnd) {
  // The session is new and holds no task 4, yet a dependency on it does not stop the run.
  auto ok = zelk({"subagent", "spawn", "claude", "say hi", "--zones", "src/**", "--depends-on", "4"}, env("s1"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "hello from agent\n");
  // Standard error carries zelk's own task notice together with the agent's warning, which leaves
  // standard output as exactly the agent's text.
  EXPECT_NE(ok.err.find("[task #1]"), std::string::npos) << ok.err;
  EXPECT_NE(ok.err.find("warned"), std::string::npos);

  // The agent's own exit status, 3 in this mode, becomes the status of zelk.
  auto bad = zelk({"subagent", "spawn", "claude", "break", "--a2a-task-id", "r-9"}, env("s1", "fail3"));
  EXPECT_EQ(bad.status, 3);
  // This agent writes 1 MiB to standard error before its single line of output. A parent that read
  // standard output to its end first would leave the error pipe full and both sides waiting.
  auto big = zelk({"subagent", "spawn", "claude", "flood"}, env("s1", "bigerr"));
  EXPECT_EQ(big.status, 0);
  EXPECT_EQ(big.out, "survived\n");
  // The bound is 1024 * 1024 bytes and not an exact size, because zelk adds lines of its own to
  // the same stream.
  EXPECT_GE(big.err.size(), 1048576u);

  const Json d = session("s1");
  const Json& tasks = d["tasks"];
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0]["status"], "done");
  EXPECT_EQ(tasks[0]["output"], "hello from agent\n");  // standard error stays out of a success
  EXPECT_EQ(tasks[0]["summary"], "hello from agent");
  EXPECT_EQ(tasks[0]["zones"], Json::parse(R"(["src/**"])"));
  EXPECT_EQ(tasks[1]["status"], "failed");
  // A failed task keeps both streams: standard output with its final newline, then an empty line,
  // another empty line and the stderr marker, then standard error.
  EXPECT_EQ(tasks[1]["output"], "boom happened\nsecond line\n\n\n--- stderr ---\nstack trace\n");
  EXPECT_EQ(tasks[1]["a2a_task_id"], "r-9");
  EXPECT_EQ(tasks[2]["status"], "done");
  // The loop below checks nothing if the event is missing, so the flag makes its absence a
  // failure.
  bool failed_event = false;
  for (const Json& r : d["ribbon"]) {
    if (r["event"]["kind"] == "task_failed") {
      failed_event = true;
      // The event's error is the exit status with the first line of output only; "second line" is
      // left out.
      EXPECT_EQ(r["event"]["error"], "exit 3: boom happened");
    }
  }
  EXPECT_TRUE(failed_event);
  // The agent never sees the session, so its own calls record nothing into it.
  for (int pid : agent_pids()) {
    EXPECT_EQ(zelk_test::read_text(fake / ("env." + std::to_string(pid))).find("ZELK_DERUDUR_SESSION_ID"),
              std::string::npos);
  }
  // The runs above were sequential, so the first pid belongs to the "say hi" run.
  const std::string argv = zelk_test::read_text(fake / ("argv." + std::to_string(agent_pids()[0])));
  // The fake prints one argument per line, so this match shows that the prompt arrived as a single
  // argument, directly after -p, and was not split at its space.
  EXPECT_NE(argv.find("-p\nsay hi\n"), std::string::npos) << argv;
}

// Eight zelk processes add a task to the same session file at about the same time. An update lost
// between them would show up as a repeated id or as fewer than eight tasks.
TEST_F(Derudur, ParallelBackgroundRunsAllEndAndWaitReadsThem) {
  constexpr int kRuns = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and needs no lock;
  // growing the vector from the threads would be a data race.
  std::vector<zelk_e2e::Ran> started(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    // i is captured by value because the loop goes on changing it; the other captures are
    // references, which stay valid since the threads are joined in this test.
    threads.emplace_back([&, i] {
      started[i] = zelk({"subagent", "spawn-bg", "claude", "job " + std::to_string(i)}, env("bg"));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  const std::regex line("^task_id=([0-9]+)\n$");
  for (const auto& r : started) {
    // ASSERT ends the test here, because a run without an id leaves nothing to wait for.
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // regex_match must cover the whole text, so one extra line on standard output would fail.
    // Callers can rely on the id being all there is.
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    ids.insert(m[1]);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRuns));
  for (const std::string& id : ids) {
    // Each wait returns once its task has ended, so after this loop the checks on the session file
    // and on the pids do not race with running agents.
    auto w = zelk({"subagent", "wait", id, "--timeout", "60"}, env("bg"));
    EXPECT_EQ(w.status, 0) << w.err;
    // The agent ran under an earlier zelk process, so this text comes from what was kept for the
    // task and not from a live pipe.
    EXPECT_EQ(w.out, "hello from agent\n");
    // The escapes are the UTF-8 bytes of a check mark and a long dash. The space after each one
    // matters, since a hex digit there would be read as part of the escape.
    EXPECT_NE(w.err.find("\xE2\x9C\x93 task #" + id + " done \xE2\x80\x94 hello from agent"), std::string::npos) << w.err;
  }
  const Json d = session("bg");
  ASSERT_EQ(d["tasks"].size(), static_cast<std::size_t>(kRuns));
  for (const Json& t : d["tasks"]) EXPECT_EQ(t["status"], "done");
  EXPECT_EQ(agent_pids().size(), static_cast<std::size_t>(kRuns));
  // Signal 0 sends nothing and only tests whether the process exists. An exited child that nobody
  // has reaped still counts as existing, so this also requires the agents to be reaped.
  for (int pid : agent_pids()) EXPECT_NE(::kill(pid, 0), 0) << "agent " << pid << " still running";
  EXPECT_TRUE(stdfs::exists(home / ".zelk/derudur-sessions/logs/bg-t1.log"));
}

// Callers branch on these numbers, so each failure is checked by its status as well as by a part
// of its message.
TEST_F(Derudur, ExitStatusesOfTheVerbs) {
  agent("aider", kFakeAgent);  // a declared agent that runs only interactively
  zelk_test::write_text(session_file("broken"), "{not json");
  // Task 1 is running with no process behind it, task 2 has no status at all and is reported as
  // "unknown", and there is no task 9.
  zelk_test::write_text(session_file("live"), R"({"tasks":[{"id":1,"status":"running"},{"id":2}]})");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> session;
    int status;
    std::string err;
  };
  // The same missing binary gives 2 from spawn-bg but 3 from spawn. The waits on live tasks use a
  // timeout of 0, so they reach status 12 without a delay.
  const std::vector<Case> cases = {
      {{"subagent", "spawn", "nosuch", "p"}, "s", 2, "unknown provider 'nosuch'"},
      {{"subagent", "spawn-bg", "gemini", "p"}, "s", 2, "'gemini' binary not found in PATH"},
      {{"subagent", "spawn", "gemini", "p"}, "s", 3, "'gemini' binary not found in PATH"},
      {{"subagent", "spawn", "aider", "p"}, "s4", 4, "build invocation failed"},
      {{"subagent", "spawn-bg", "claude", "p"}, std::nullopt, 6, "ZELK_DERUDUR_SESSION_ID not set"},
      {{"subagent", "wait", "1"}, std::nullopt, 6, "only makes sense inside a Derudur session"},
      {{"subagent", "spawn-bg", "claude", "p"}, "broken", 7, "failed to record task in session JSON"},
      {{"subagent", "wait", "1"}, "gone", 10, "session gone disappeared"},
      {{"subagent", "wait", "9"}, "live", 11, "task #9 not found"},
      {{"subagent", "wait", "1", "--timeout", "0"}, "live", 12, "task #1 still running after 0s"},
      {{"subagent", "wait", "2", "--timeout", "0"}, "live", 12, "task #2 still unknown after 0s"},
      {{"subagent", "monitor", "live", "3"}, "live", 2, "no tail for session live task 3"},
  };
  for (const Case& c : cases) {
    auto r = zelk(c.args, env(c.session));
    // The failure message reads args[2], so every row needs at least three arguments.
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Session s is used only by the three rows whose provider is unknown or not installed, so a file
  // here could only come from one of them.
  EXPECT_FALSE(stdfs::exists(session_file("s")));  // refused providers record nothing
  EXPECT_EQ(session("s4")["tasks"][0]["status"], "failed");  // an invocation that cannot be built is recorded
  // The failed spawn-bg must leave an unreadable session byte for byte as it was and not replace
  // it with a fresh one.
  EXPECT_EQ(zelk_test::read_text(session_file("broken")), "{not json");

  // An agent whose program cannot be started: the task records the failure.
  agent("claude", "#!/nonexistent/interpreter\n");
  // The script is on PATH and executable, but the interpreter it names does not exist, so starting
  // it fails. That is told apart from a missing binary: status 5 here, 3 above.
  auto r = zelk({"subagent", "spawn", "claude", "p"}, env("s5"));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("zelk subagent: spawn claude failed: "), std::string::npos) << r.err;
  EXPECT_EQ(session("s5")["tasks"][0]["status"], "failed");
  // rfind with position 0 is a test for a prefix; the reason that follows it comes from the system
  // and is left open.
  EXPECT_EQ(session("s5")["tasks"][0]["output"].get<std::string>().rfind("spawn failed: ", 0), 0u);
}

TEST_F(Derudur, MonitorAndList) {
  // The file name is the session id, a dash and the task number, matching the arguments "m" and
  // "4" below. Its first line ends in CR LF, so that the output can show line ends made uniform.
  zelk_test::write_text(home / ".zelk/derudur-sessions/m-4.tail", "one\r\ntwo\nthree\n");
  // A tail of 0 still prints the last line, and a tail larger than the file prints all three lines
  // and is no error.
  const std::vector<std::pair<std::string, std::string>> cases = {{"2", "two\nthree\n"}, {"0", "three\n"}, {"9", "one\ntwo\nthree\n"}};
  for (const auto& [tail, want] : cases) {
    // The session is named in the arguments, so monitor works without a session id in the
    // environment.
    auto r = zelk({"subagent", "monitor", "m", "4", "--tail", tail}, env(std::nullopt));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want) << tail;
  }
  auto l = zelk({"subagent", "list"}, env(std::nullopt));
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.out.rfind("Available subagent providers:\n", 0), 0u);
  // The text after the dash is what the fake answered to --version, so the listing really runs the
  // binaries it finds. A provider that is not found is still listed, with a cross.
  EXPECT_NE(l.out.find("  \xE2\x9C\x93 claude (Claude Code) \xE2\x80\x94 fake 1.0\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  \xE2\x9C\x97 gemini ("), std::string::npos) << l.out;
}

// The desktop program's approval socket: one line in, recorded, one scripted line back (or a
// close without an answer).
constexpr const char* kSocketPeer = R"(
import os, socketserver, sys
path, record, reply = sys.argv[1], sys.argv[2], sys.argv[3]
class H(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline()
        open(record, 'wb').write(line)
        if reply != 'CLOSE':
            self.wfile.write(reply.encode() + b'\n')
class S(socketserver.UnixStreamServer):
    pass
srv = S(path, H)
open(path + '.ready', 'w').close()
srv.handle_request()
)";

// Adds the socket side to the fixture. The Python peer serves a single connection and exits, so
// each call of exchange starts a new one.
class Bridge : public Derudur {
 protected:
  // Serves one connection with `reply`, runs zelk, and returns the run and the line it sent.
  std::pair<zelk_e2e::Ran, std::string> exchange(const std::vector<std::string>& args, const std::string& reply,
                                                 std::optional<std::string> in = {}) {
    const stdfs::path sock = dir / "shell.sock";
    // Binding to a path that already exists fails, and a test may call exchange many times. A
    // ready marker left from the previous round would also let zelk connect before the new peer
    // listens.
    stdfs::remove(sock);
    stdfs::remove(sock.string() + ".ready");
    zelk_test::write_text(dir / "peer.py", kSocketPeer);
    zelk::proc::Command peer;
    peer.program = "python3";
    peer.args = {(dir / "peer.py").string(), sock.string(), (dir / "sent").string(), reply};
    // If zelk ends without connecting, the peer would wait for a client forever; the limit lets
    // the join below return.
    peer.timeout = std::chrono::seconds(60);
    std::optional<zelk::Result<zelk::proc::Output>> served;
    // This flag is atomic because the main thread polls it while the server thread runs. served
    // needs no such care, as it is read only after the join.
    std::atomic<bool> ended{false};
    std::thread server([&] {
      served = zelk::proc::run(peer);
      ended = true;
    });
    // The ready marker is made once the socket listens; a peer that dies first ends the wait.
    while (!stdfs::exists(sock.string() + ".ready") && !ended) std::this_thread::yield();
    auto ran = zelk(args, env("sess-1"), std::move(in));
    // Once joined, the peer has exited, so the recorded line is complete when it is read back.
    server.join();
    EXPECT_TRUE(served && *served && (*served)->exit_code == 0) << (served && *served ? (*served)->err : "");
    return {ran, zelk_test::read_text(dir / "sent")};
  }
};

TEST_F(Bridge, PlanEnvelopesAndAnswers) {
  auto [r, sent] = exchange({"propose-plan", "--title", "T", "--todo", "Fix login::claude", "--todo", "::",
                             "--todo", "Docs:: ::ana"},
                            R"({"action":"build","a2a_task_ids":[],"plan_task_id":null})");
  EXPECT_EQ(sent, R"({"kind":"propose_plan","session_id":"sess-1","title":"T","summary":"","todos":[)"
                  R"({"description":"Fix login","agent":"claude"},{"description":""},)"
                  R"({"description":"Docs","assignee":"ana"}]})"
                  "\n");
  EXPECT_EQ(r.status, 0);
  // An answer of build with no task ids prints a second line, runner:crew, after the action.
  EXPECT_EQ(r.out, "build\nrunner:crew\n");

  struct Case {
    std::string reply;
    int status;
    std::string out;
    std::string err;
  };
  // An answer without an action counts as cancel with status 0. A blank line or a closed socket
  // also prints cancel but ends with 5, so a caller can tell a choice from a lost answer. Text
  // that is not JSON prints nothing. An empty err matches whatever was written, so those rows
  // leave standard error unchecked.
  const std::vector<Case> answers = {
      {R"({"action":"revise","feedback":"more"})", 0, "revise\n", ""},
      {R"({"action":"cancel"})", 0, "cancel\n", ""},
      {"{}", 0, "cancel\n", ""},
      {"   ", 5, "cancel\n", "empty response (treated as cancel)"},
      {"CLOSE", 5, "cancel\n", "socket closed before response (treated as cancel)"},
      {"not json", 4, "", "zelk propose-plan: parse response: "},
  };
  for (const Case& c : answers) {
    auto [ran, line] = exchange({"propose-plan", "--todo", "x"}, c.reply);
    EXPECT_EQ(ran.status, c.status) << c.reply << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.reply;
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
  }

  // The JSON form keeps the caller's keys and places, a "kind" it had included.
  auto [j, jsent] = exchange({"propose-plan", "--json", "-"}, R"({"action":"cancel"})",
                             R"({"title":"P","kind":"x","phases":[1]})");
  EXPECT_EQ(j.status, 0);
  // The caller's kind is overwritten in its old position, session_id is appended at the end, and
  // phases, which zelk's own flags do not produce here, passes through untouched.
  EXPECT_EQ(jsent, "{\"title\":\"P\",\"kind\":\"propose_plan\",\"phases\":[1],\"session_id\":\"sess-1\"}\n");
}

TEST_F(Bridge, QuestionEnvelopesAndAnswers) {
  // Options are split at commas outside parentheses and then trimmed, so "f(a,b), c" gives two
  // entries and not three. The question keeps its outer spaces.
  auto [r, sent] = exchange({"ask-user", " Which? ", "--options", "f(a,b), c"}, R"({"answer":"c"})");
  EXPECT_EQ(sent, "{\"kind\":\"ask_user\",\"session_id\":\"sess-1\",\"question\":\" Which? \",\"shape\":\"choice\","
                  "\"options\":[\"f(a,b)\",\"c\"]}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "c\n");
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    int status;
    std::string out;
  };
  // An answer that is not a string, such as 7, prints an empty line with status 0. A closed socket
  // gives 3 and no output, unlike propose-plan, which gives 5 and prints cancel.
  const std::vector<Case> cases = {
      {{"ask-user", "Name?", "--kind", "text"}, R"({"answer":"Ada"})", 0, "Ada\n"},
      {{"ask-user", "Q", "--options", "a|b"}, R"({"answer":7})", 0, "\n"},
      {{"ask-user", "Q", "--options", "a"}, "CLOSE", 3, ""},
      {{"ask-user", "Q", "--options", "a"}, "nope", 4, ""},
  };
  for (const Case& c : cases) {
    auto [ran, line] = exchange(c.args, c.reply);
    EXPECT_EQ(ran.status, c.status) << c.reply << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.reply;
  }
}

// Nothing listens on the socket in this fixture. Status 2 therefore means the input was refused
// before connecting, and status 3 means it was accepted and only the connection failed.
TEST_F(Derudur, BridgeInputErrorsNeedNoSocket) {
  zelk_test::write_text(dir / "plan.json", R"({"title":"F"})");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> session;
    int status;
    std::string err;
  };
  // The kind is matched with its case, so "Choice" is refused, and an options list of " , " trims
  // down to no entries at all.
  const std::vector<Case> cases = {
      {{"propose-plan", "--todo", "x"}, std::nullopt, 2, "ZELK_DERUDUR_SESSION_ID not set"},
      {{"propose-plan", "--todo", "x"}, "", 2, "ZELK_DERUDUR_SESSION_ID not set"},
      {{"propose-plan", "--title", "t"}, "s", 2, "must supply at least one --todo"},
      {{"propose-plan", "--json", "{"}, "s", 2, "zelk propose-plan: parse --json: "},
      {{"propose-plan", "--json", "[1]"}, "s", 2, "expected a JSON object"},
      {{"propose-plan", "--file", "missing.json"}, "s", 2, "zelk propose-plan: read --file missing.json: "},
      {{"propose-plan", "--file", "plan.json"}, "s", 3, "zelk propose-plan: connect "},
      {{"ask-user", "Q", "--kind", "Choice", "--options", "a"}, "s", 2, "invalid --kind 'Choice'"},
      {{"ask-user", "Q", "--options", " , "}, "s", 2, "--kind choice requires at least one --options entry."},
      {{"ask-user", "Q", "--options", "a"}, "s", 3, "zelk ask-user: connect "},
  };
  for (const Case& c : cases) {
    auto r = zelk(c.args, env(c.session));
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Standard output is where an answer would be read from, so it stays empty here; not even
    // cancel is printed.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
