/*
 * Tests the permission server at two levels. The first tests call handle_line directly with a
 * made-up environment, at first with no socket and then against Peer, a Python process that plays
 * the desktop side of the approval socket. The last tests start the built program through
 * run_program and compare its output, error text and exit status. Expected answers are mostly
 * written out as whole lines, so a change in key order or spacing fails a test.
 */
#include "bridge.hpp"

#include "zelk/json.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reader returned by get holds a pointer to this object and looks names up at the time of each
// call. The Env must outlive it, and changes to vars show in readers already handed out.
struct Env {
  std::map<std::string, std::string> vars;
  zelk_shell_mcp::Getenv get() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::string call(const Env& env, std::string_view line) {
  return zelk_shell_mcp::handle_line(line, env.get()).value_or("<none>");
}

// The input has "command" before "b" on purpose: the forwarded request must show them sorted.
const std::string kCall =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"permission_prompt","arguments":{"tool_name":"Bash","input":{"command":"ls","b":1}}}})";

// The decision is JSON carried inside a JSON string, so the expected text is quoted once more
// here.
std::string tool_text(std::string_view text) {
  return R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":)" + zelk::json::quote(text) +
         R"(,"type":"text"}],"isError":false}})";
}

TEST(McpBridge, ProtocolAnswersWithoutADesktop) {
  Env env;
  struct Case {
    std::string line, answer;
  } cases[] = {
      {"", "<none>"},
      {" \t \u00a0\u3000", "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", "<none>"},
      {R"({"jsonrpc":"1.0","method":"x"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected jsonrpc 2.0"}})"},
      {R"({"jsonrpc":"1.0","id":"a","method":"x"})", R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"expected jsonrpc 2.0"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: ping"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown tool: "}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"other"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown tool: other"}})"},
      {R"(["2.0","s","initialize"])",
       R"({"jsonrpc":"2.0","id":"s","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"zelk-shell","version":"0.19.55"}}})"},
      {R"({"id":{"z":1,"a":2},"method":"tools/list","jsonrpc":"2.0","params":{"ignored":true}})",
       R"({"jsonrpc":"2.0","id":{"a":2,"z":1},"result":{"tools":[{"description":"Approve or deny a tool call from the zelk-shell UI.",)"
       R"("inputSchema":{"properties":{"input":{"type":"object"},"tool_name":{"type":"string"}},"required":["tool_name","input"],"type":"object"},)"
       R"("name":"permission_prompt"}]}})"},
      {kCall, tool_text(R"x({"behavior":"deny","message":"zelk-shell socket not configured (ZELK_SHELL_SOCK unset)"})x")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(env, c.line), c.answer) << c.line;
  // A variable that is set but empty must give the same deny as one that is not set.
  env.vars["ZELK_SHELL_SOCK"] = "";
  EXPECT_EQ(call(env, kCall), tool_text(R"x({"behavior":"deny","message":"zelk-shell socket not configured (ZELK_SHELL_SOCK unset)"})x"));
}

TEST(McpBridge, ParseErrorsNameTheFault) {
  Env env;
  const char* cases[] = {
      "{",
      R"({"jsonrpc":2.0,"id":1,"method":"x"})",
      R"({"jsonrpc":"2.0","id":1})",
      R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})",
      R"("text")",
  };
  // Several of these lines carry the id 1, yet each answer has a null id, because parsing failed
  // before a request existed.
  for (const char* c : cases) {
    const std::string got = call(env, c);
    EXPECT_TRUE(got.starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: )")) << c << " " << got;
  }
  // The prefix alone would not show which fault was found, so the field name is looked for in two
  // of the answers.
  EXPECT_NE(call(env, R"({"jsonrpc":"2.0","id":1})").find("missing field `method`"), std::string::npos);
  EXPECT_NE(call(env, cases[3]).find("duplicate field `method`"), std::string::npos);
}

// Runs the peer script in a child process with its own temporary directory, which holds the socket
// and the log of requests. The constructor returns once a connection succeeds or its wait runs
// out; the destructor kills the child and waits for it before the directory is removed.
struct Peer {
  stdfs::path dir;
  std::string sock, log;
  pid_t pid = -1;
  Peer(const std::string& mode, const std::string& reply = "") {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string and not
    // a literal.
    std::string t = (stdfs::temp_directory_path() / "approval-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    sock = (dir / "a.sock").string();
    log = (dir / "requests").string();
    pid = ::fork();
    if (pid == 0) {
      const std::string script = ZELK_SHELL_MCP_TESTS_DIR "/approval_peer.py";
      ::execlp("python3", "python3", script.c_str(), sock.c_str(), mode.c_str(), log.c_str(), reply.c_str(), nullptr);
      ::_exit(127);
    }
    // Ready once it accepts a connection.
    const auto end = std::chrono::steady_clock::now() + 20s;
    // The script needs time to start and bind its socket, so connecting is tried every 10 ms for
    // up to 20 seconds. Each try opens a connection and closes it without sending anything, which
    // the script has to put up with. Running out of time raises no failure here.
    while (std::chrono::steady_clock::now() < end) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Peer() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  // The request lines it received, once `count` of them are there.
  std::string requests(std::size_t count) {
    // The log is written by another process, so it is read again until enough newlines are there.
    // After 20 seconds whatever was read is returned, and the caller's comparison then shows what
    // is missing.
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::string got;
    while (std::chrono::steady_clock::now() < end) {
      got = read_file(log);
      if (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return got;
  }
};

TEST(McpBridge, ForwardsToTheApprovalSocketAndPassesTheReply) {
  // The reply has outer blanks, inner spaces and unsorted keys. The expected text has none of the
  // spacing and sorted keys at both levels, while the array [3,2] keeps its order.
  Peer peer("reply", R"(  { "updatedInput" : {"z":1, "a":[3,2]} ,"behavior": "allow" }  )");
  Env env;
  env.vars["ZELK_SHELL_SOCK"] = peer.sock;
  env.vars["ZELK_SHELL_CHANNEL"] = "chan-1";
  EXPECT_EQ(call(env, kCall), tool_text(R"({"behavior":"allow","updatedInput":{"a":[3,2],"z":1}})"));
  // A tool name that is not text goes as "", an absent input as null; the channel is read afresh.
  env.vars.erase("ZELK_SHELL_CHANNEL");
  call(env, R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"permission_prompt","arguments":{"tool_name":5}}})");
  // Both calls must have used the one log in order, the second with an empty channel because the
  // variable was erased between them.
  EXPECT_EQ(peer.requests(2),
            "{\"channel\":\"chan-1\",\"input\":{\"b\":1,\"command\":\"ls\"},\"tool_name\":\"Bash\"}\n"
            "{\"channel\":\"\",\"input\":null,\"tool_name\":\"\"}\n");
}

TEST(McpBridge, DeniesWhenTheDesktopCannotAnswer) {
  Env env;
  {
    // The expected error comes from parsing, not reading: a connection that ends without any bytes
    // leaves an empty reply, and empty text is not JSON.
    Peer peer("close");
    env.vars["ZELK_SHELL_SOCK"] = peer.sock;
    const std::string got = call(env, kCall);
    EXPECT_TRUE(got.starts_with(R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"text":"{\"behavior\":\"deny\",)")) << got;
    EXPECT_NE(got.find(R"(\"message\":\"zelk-shell bridge failed: parse response: )"), std::string::npos) << got;
  }
  {
    Peer peer("reply", "not json");
    env.vars["ZELK_SHELL_SOCK"] = peer.sock;
    EXPECT_NE(call(env, kCall).find(R"(zelk-shell bridge failed: parse response: )"), std::string::npos);
  }
  {
    Peer peer("badutf8");
    env.vars["ZELK_SHELL_SOCK"] = peer.sock;
    // The "read: " prefix shows that the UTF-8 check stopped the reply before the parser saw it.
    EXPECT_NE(call(env, kCall).find(R"(zelk-shell bridge failed: read: )"), std::string::npos);
  }
  env.vars["ZELK_SHELL_SOCK"] = "/nonexistent/approval.sock";
  EXPECT_EQ(call(env, kCall),
            tool_text(R"({"behavior":"deny","message":"zelk-shell bridge failed: connect /nonexistent/approval.sock: No such file or directory"})"));
}

// The program itself: lines of any length, in order, and its exit.
struct Ran {
  std::string out, err;
  int status = -1;
};
// Runs the program with input on its standard input and collects both output streams until they
// close. The socket variable is removed in the child first, so a value from the developer's own
// session cannot leak in; vars can set it again.
Ran run_program(const std::string& input, const std::map<std::string, std::string>& vars = {}) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The originals must go after the dup2 calls. If the child kept in[1], it would hold the write
    // end of its own input and never see the end of it.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::unsetenv("ZELK_SHELL_SOCK");
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(ZELK_SHELL_MCP_BIN, ZELK_SHELL_MCP_BIN, "ignored-argument", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Input is fed from a separate thread because a pipe holds only a limited amount. If one thread
  // wrote everything before reading, it and the program could each wait for the other to empty a
  // pipe.
  std::thread feed([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  Ran r;
  // Standard error has its own reader for the same reason: a full error pipe would stall the
  // program while only its output is read.
  std::thread drain_err([&] {
    char b[4096];
    ssize_t n;
    while ((n = ::read(err[0], b, sizeof b)) > 0) r.err.append(b, static_cast<std::size_t>(n));
  });
  char b[65536];
  ssize_t n;
  while ((n = ::read(out[0], b, sizeof b)) > 0) r.out.append(b, static_cast<std::size_t>(n));
  // Both threads use local variables by reference, so they must finish before r is returned.
  feed.join();
  drain_err.join();
  ::close(out[0]);
  ::close(err[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

TEST(McpBridgeProgram, LinesInOrderOfAnyLength) {
  // At 6 MiB, this line takes at least 768 reads of the program's 8192-byte buffer, so it checks
  // that a line is put together across reads.
  std::string big(6 * 1024 * 1024, 'x');
  const std::string input = "\n" + std::string(R"({"jsonrpc":"2.0","id":"a","method":"ping","params":")") + big +
                            "\"}\n  \n" + R"({"jsonrpc":"2.0","method":"n"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"permission_prompt"}})";
  Ran r = run_program(input);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_EQ(r.err, "");
  // Five lines go in and two answers come out: the blank lines and the notification give none. The
  // last request has no newline and is still answered.
  EXPECT_EQ(r.out,
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32601,\"message\":\"method not found: ping\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"text\":\"{\\\"behavior\\\":\\\"deny\\\",\\\"message\\\":"
            "\\\"zelk-shell socket not configured (ZELK_SHELL_SOCK unset)\\\"}\",\"type\":\"text\"}],\"isError\":false}}\n");
}

TEST(McpBridgeProgram, InvalidUtf8EndsWithAnError) {
  // The first line is answered before the bad bytes are met, and the valid third line is never
  // handled, hence exactly one line of output and exit status 1.
  Ran r = run_program(std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n\xff\xfe\n" +
                      R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

}  // namespace
