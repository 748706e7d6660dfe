// The ACP client: id matching, the reading of the agent's lines, and the
// calls against small shell agents.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "acp/acp_client/acp_client.hpp"
#include "zelk/json.hpp"

namespace ac = zelk::acp_client;
using zelk::Json;
using namespace std::chrono_literals;

namespace {

Json parse(std::string_view s) { return *zelk::json::parse(s); }

// A shell agent: the script runs with the request lines on its input.
ac::AcpSession agent(const std::string& script) {
  auto s = ac::AcpSession::spawn("/bin/sh", {"-c", script});
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

}  // namespace

TEST(AcpClient, IdMatching) {
  struct Case {
    std::string id;
    bool matches;
  } cases[] = {
      {"3", true},     {"\"3\"", true},  {"\"+003\"", true}, {"\"003\"", true}, {"3.0", false},
      {"3e0", false},  {"-3", false},    {"\"-3\"", false},  {"\"3 \"", false}, {"\"+\"", false},
      {"\"\"", false}, {"null", false},  {"[3]", false},     {"4", false},
      {"\"99999999999999999999999\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ac::id_matches(parse(c.id), 3), c.matches) << c.id;
}

TEST(AcpClient, LinesOfTheAgentsOutput) {
  using K = ac::Event::Kind;
  auto kind = [](std::string_view line) -> std::optional<K> {
    auto e = ac::event_of_stdout_line(line);
    if (!e) return std::nullopt;
    return e->kind;
  };
  EXPECT_EQ(kind("   "), std::nullopt);
  EXPECT_EQ(kind(R"({"method":"session/other","params":{}})"), std::nullopt);
  EXPECT_EQ(kind(R"({"method":"session/update"})"), K::update);
  EXPECT_EQ(kind(R"({"id":3,"result":{}})"), K::response);
  // The agent's own request is never taken for the answer of ours.
  EXPECT_EQ(kind(R"({"id":3,"method":"session/request_permission","params":{}})"), K::request);
  auto banner = ac::event_of_stdout_line("Agent v1 ready\r");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->kind, K::line);
  EXPECT_EQ(banner->line, "(non-json stdout) Agent v1 ready");
  auto both = ac::event_of_stdout_line(R"({"id":1,"result":{"a":1},"error":{"code":1}})");
  ASSERT_TRUE(both && both->result && both->error);
}

TEST(AcpClient, HandshakeOutcomes) {
  struct Case {
    std::string script;
    std::string error;  // empty: success
  } cases[] = {
      // A banner, then the id as text.
      {R"(read l; echo banner; echo '{"jsonrpc":"2.0","id":"1","result":{"ok":true}}'; cat >/dev/null)", ""},
      {R"(read l; echo '{"jsonrpc":"2.0","id":1.0,"result":{}}'; cat >/dev/null)",
       "timeout waiting for response id=1"},
      {R"(read l; echo '{"id":1,"result":{},"error":{"code":-1}}'; cat >/dev/null)", R"(agent error: {"code":-1})"},
      {R"(read l; exec 1>&-; cat >/dev/null)", "agent stdout closed before response"},
      // The agent's request under the same id, answered and passed over.
      {R"(read l; echo '{"id":1,"method":"fs/read_text_file","params":{}}'; read a; echo "$a" >&2;)"
       R"( echo '{"id":1,"result":{"after":true}}'; cat >/dev/null)", ""},
  };
  for (const Case& c : cases) {
    ac::AcpSession s = agent(c.script);
    auto r = s.initialize(400ms);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.script << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(s.shutdown(2s)) << c.script;
  }
}

TEST(AcpClient, SessionAndPrompt) {
  ac::AcpSession bare = agent(R"(read l; echo '{"id":1,"result":{}}'; cat >/dev/null)");
  auto none = bare.prompt("x", 1s, [](const Json&) {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no session — call session_new first");
  EXPECT_EQ(bare.next_id(), 1u);
  auto missing = bare.session_new(1s, "/tmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "session/new result missing sessionId: {}");
  EXPECT_TRUE(bare.shutdown(2s));

  ac::AcpSession s = agent(
      R"(read l; echo '{"id":1,"result":{"sessionId":"abc"}}'; read p;)"
      R"( echo '{"method":"session/update","params":{"sessionId":"other","n":1}}';)"
      R"( echo '{"id":3,"method":"session/request_permission","params":{}}'; read answer;)"
      R"( echo "{\"method\":\"session/update\",\"params\":$answer}";)"
      R"( echo '{"id":2,"result":{"stopReason":"end_turn"}}'; cat >/dev/null)");
  auto id = s.session_new(2s, "/work/dir");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(*id, "abc");
  std::vector<Json> updates;
  auto done = s.prompt("hi", 2s, [&](const Json& p) { updates.push_back(p); });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*done)["stopReason"], "end_turn");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["sessionId"], "other");
  EXPECT_EQ(zelk::json::dump(updates[1]), R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_TRUE(s.shutdown(2s));
}

TEST(AcpClient, ShutdownKillsAnAgentThatStays) {
  ac::AcpSession s = agent("trap '' TERM; while :; do sleep 1; done");
  const pid_t pid = s.pid();
  auto down = s.shutdown(200ms);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "agent did not exit; killed");
  EXPECT_NE(::kill(pid, 0), 0);
  // Writing after the agent's input is closed is refused, never a signal.
  EXPECT_EQ(s.write_frame(Json::object()).error().message, "stdin closed");
}

TEST(AcpClient, WriteToAGoneAgentIsAnError) {
  // As zelk acp-run runs: a write to an agent that has gone is an error,
  // not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  ac::AcpSession s = agent("exec 0<&-; exec 1>&-; sleep 5");
  // Its output closes after its input, so once the close is seen a write
  // meets a pipe without a reader.
  auto closed = s.await_response(99, 5s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "agent stdout closed before response");
  auto w = s.write_frame(Json::object());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "write: Broken pipe");
  (void)s.shutdown(100ms);
}

TEST(AcpClient, SpawnFailure) {
  auto s = ac::AcpSession::spawn("/no/such/agent", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "spawn /no/such/agent: No such file or directory");
}
