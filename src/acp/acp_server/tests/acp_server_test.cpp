// The ACP server: message handling, the verbs, and the read-ahead loop's cancel.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "acp/acp_server/acp_server.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace as = zelk::acp_server;
using zelk::Json;

namespace {

// Tests the agent at two levels: AcpSession::handle is called directly with parsed messages, and
// serve is run on a thread between two pipes. The direct tests use a Recorder, whose fake tools
// note their arguments, so both the chunks and the tool call can be compared. The pipe tests use
// an `impacts` tool that spins until it is told to go on, which holds a turn open while more input
// arrives. parse dereferences its result unchecked, so it must be given valid JSON.
Json parse(std::string_view s) { return *zelk::json::parse(s); }

// `isError` is added only on request, so the same helper builds good and failed results.
Json text_result(std::vector<std::string> texts, bool error = false) {
  Json content = Json::array();
  for (auto& t : texts) content.push_back(Json{{"type", "text"}, {"text", t}});
  Json out = Json::object();
  if (error) out["isError"] = true;
  out["content"] = content;
  return out;
}

// Tools that record the arguments they got.
struct Recorder {
  // Not locked: the recording tools run on the test's own thread, inside handle.
  std::vector<std::string> calls;
  // The closures capture `this`, so the Recorder has to outlive the Tools made from it.
  as::Tools tools() {
    as::Tools t;
    t.prove = [this](const Json& a, const std::atomic<bool>*) {
      calls.push_back("prove " + zelk::json::dump(a));
      return text_result({"proved"});
    };
    t.review = [this](const Json& a, const std::atomic<bool>*) {
      calls.push_back("review " + zelk::json::dump(a));
      // Two blocks and an error flag at once: the review cases show that each block becomes its
      // own chunk and that the flag does not change the end of the turn.
      return text_result({"first", "second"}, true);
    };
    t.impacts = [this](const Json& a, const std::atomic<bool>*) {
      calls.push_back("impacts " + zelk::json::dump(a));
      return text_result({"none"});
    };
    return t;
  }
};

std::vector<std::string> texts(const std::vector<Json>& chunks) {
  std::vector<std::string> out;
  for (const Json& c : chunks) out.push_back(c["params"]["update"]["content"]["text"].get<std::string>());
  return out;
}

}  // namespace

TEST(AcpServer, HandshakeIdsAndMethods) {
  Recorder rec;
  const as::Tools tools = rec.tools();
  // A fixed id makes the session/new answer comparable as a whole string.
  as::AcpSession s(tools, [] { return std::string("zelk-acp-fixed"); });
  struct Case {
    std::string in;
    std::string out;  // empty: no line at all
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":7,"result":{"protocolVersion":1,"agentCapabilities":{"promptCapabilities":{"text":true}},"agentInfo":{"name":"zelk-semantic-agent","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","method":"initialize"})", ""},
      {R"([1,2])", ""},
      {R"({"id":"a","method":"session/cancel"})", R"({"jsonrpc":"2.0","id":"a","result":null})"},
      {R"({"id":null,"method":"session/new"})", R"({"jsonrpc":"2.0","id":null,"result":{"sessionId":"zelk-acp-fixed"}})"},
      {R"({"id":3,"method":"Initialize"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not supported: Initialize"}})"},
      {R"({"id":4,"method":5})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not supported: "}})"},
  };
  // Covers the edges of handle: a message without an id or one that is not an object gets no
  // answer, a null id gets one, method names are case-sensitive, and a numeric method is reported
  // as an empty name.
  for (const Case& c : cases) {
    const as::Reply r = s.handle(parse(c.in));
    EXPECT_TRUE(r.notifications.empty()) << c.in;
    EXPECT_EQ(r.response ? zelk::json::dump(*r.response) : std::string(), c.out) << c.in;
  }
  // None of these methods may reach a tool.
  EXPECT_TRUE(rec.calls.empty());
}

TEST(AcpServer, VerbsAndTheirTools) {
  Recorder rec;
  const as::Tools tools = rec.tools();
  struct Case {
    Json prompt;
    std::vector<std::string> chunks;
    std::string call;  // empty: no tool
  } cases[] = {
      {Json::array({{{"type", "text"}, {"text", "HeLp"}}}), {as::help_text()}, ""},
      {Json::array({{{"type", "text"}, {"text", "  \t "}}}), {as::help_text()}, ""},
      {Json::array(), {as::help_text()}, ""},
      {Json::array({{{"type", "text"}, {"text", "prove"}}}), {"prove requires a goal — e.g. `prove User can log in`"}, ""},
      {Json::array({{{"type", "text"}, {"text", "prove    User can log in  "}}}), {"proved"},
       R"(prove {"goal":"User can log in"})"},
      {Json::array({{{"type", "text"}, {"text", "prove"}}, {{"type", "image"}, {"data", "x"}},
                    {{"type", "text"}, {"text", "a goal"}}}),
       {"proved"}, R"(prove {"goal":"a goal"})"},
      {Json::array({{{"type", "text"}, {"text", "review"}}}), {"first", "second"}, R"(review {"base":"main"})"},
      {Json::array({{{"type", "text"}, {"text", "REVIEW develop"}}}), {"first", "second"}, R"(review {"base":"develop"})"},
      {Json::array({{{"type", "text"}, {"text", "impacts and more"}}}), {"none"}, "impacts {}"},
      {Json::array({{{"type", "text"}, {"text", "Ship ÉTÉ now"}}}),
       {"unknown command `ship`. Supported: prove, review, impacts, help"}, ""},
      {Json::array({{{"type", "text"}, {"text", "ÉTÉ"}}}),
       {"unknown command `ÉtÉ`. Supported: prove, review, impacts, help"}, ""},
  };
  // The cases cover a verb in mixed case, blank and missing text, a goal split over two text
  // blocks with an image between them, and an unknown verb with non-ASCII letters.
  for (const Case& c : cases) {
    rec.calls.clear();
    // A new session for each case, so no issued id carries over and the chunks keep the empty
    // session id checked below.
    as::AcpSession s(tools, [] { return std::string("sid"); });
    Json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session/prompt"}, {"params", {{"prompt", c.prompt}}}};
    const as::Reply r = s.handle(msg);
    EXPECT_EQ(texts(r.notifications), c.chunks) << c.prompt.dump();
    ASSERT_TRUE(r.response);
    // The same end is expected for good answers, failed tools and unknown verbs alike.
    EXPECT_EQ(zelk::json::dump(*r.response), R"({"jsonrpc":"2.0","id":1,"result":{"stopReason":"end_turn"}})");
    EXPECT_EQ(rec.calls.empty() ? std::string() : rec.calls.front(), c.call) << c.prompt.dump();
    // Before any session/new and without a sessionId the chunks carry "".
    for (const Json& n : r.notifications) EXPECT_EQ(n["params"]["sessionId"], "");
  }
  // Spelled out in full because the cases above compare help_text() with itself; only this pins
  // the wording and the column.
  EXPECT_EQ(as::help_text(),
            "Zelk ACP agent. Supported verbs:\n"
            "• prove <goal>           — semantic verification of a user-facing behavior\n"
            "• review [base_branch]   — AST-level PR review vs base (default: main)\n"
            "• impacts                — unresolved cross-branch impact alerts\n"
            "• help                   — this message");
}

// Two sessions are opened. A prompt without a `sessionId` goes to the later one, "id-2", while a
// prompt naming the older "id-1" keeps it.
TEST(AcpServer, PromptSessionIds) {
  Recorder rec;
  const as::Tools tools = rec.tools();
  int n = 0;
  as::AcpSession s(tools, [&] { return "id-" + std::to_string(++n); });
  (void)s.handle(parse(R"({"id":1,"method":"session/new"})"));
  (void)s.handle(parse(R"({"id":2,"method":"session/new"})"));
  const as::Reply latest = s.handle(parse(R"({"id":3,"method":"session/prompt","params":{"prompt":[]}})"));
  EXPECT_EQ(latest.notifications.at(0)["params"]["sessionId"], "id-2");
  const as::Reply named =
      s.handle(parse(R"({"id":4,"method":"session/prompt","params":{"sessionId":"id-1","prompt":[]}})"));
  EXPECT_EQ(named.notifications.at(0)["params"]["sessionId"], "id-1");
  // Nine characters of prefix and the 36 of a UUID in text form make 45.
  EXPECT_EQ(as::new_session_id().size(), 45u);
  EXPECT_TRUE(as::new_session_id().starts_with("zelk-acp-"));
}

// The loop reads ahead: a cancel that arrives while a prompt's tool runs ends
// that turn "cancelled" without its chunks; the next prompt runs as usual.
TEST(AcpServer, CancelDuringARunningToolEndsTheTurnCancelled) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  as::Tools tools;
  // Returns only once its stop flag is set, so the turn cannot finish before the cancel or the end
  // of the input reaches it.
  tools.impacts = [&](const Json&, const std::atomic<bool>* stop) {
    {
      std::lock_guard lock(m);
      started = true;
    }
    cv.notify_all();
    // Waits as a cloud call does, until its turn is stopped.
    while (!stop->load()) std::this_thread::yield();
    return text_result({"late alerts"});
  };
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // Closing the write end after serve returns gives the reading loop below its end of file;
  // without it the test would hang.
  std::thread server([&] { EXPECT_EQ(as::serve(tools, in[0], out[1]), 0); ::close(out[1]); });
  ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"id":1,"method":"session/new"})" "\n"));
  ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"id":2,"method":"session/prompt","params":{"sessionId":"s1","prompt":[{"type":"text","text":"impacts"}]}})" "\n"));
  {
    // The cancel must find the prompt running and not queued, so nothing more is written until the
    // tool reports its start.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
  }
  // A cancel for another session leaves the turn alone; then its own.
  ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"method":"session/cancel","params":{"sessionId":"other"}})" "\n"));
  // The session matches the prompt's own `sessionId`, so this sets both flags: the tool returns
  // and its "late alerts" are dropped.
  ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"method":"session/cancel","params":{"sessionId":"s1"}})" "\n"));
  // Same session as the cancel, but read after it, so this prompt is not touched by it.
  ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"id":3,"method":"session/prompt","params":{"sessionId":"s1","prompt":[{"type":"text","text":"help"}]}})" "\n"));
  ::close(in[1]);
  std::string all;
  char buf[4096];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(got));
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  std::vector<Json> lines;
  // Splits at each line feed; a tail without one would be left out.
  for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(parse(std::string_view(all).substr(at, nl - at)));
  // One line for session/new, one for the cancelled prompt with no chunk before it, then the help
  // chunk and its end of turn.
  ASSERT_EQ(lines.size(), 4u) << all;
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(zelk::json::dump(lines[1]), R"({"jsonrpc":"2.0","id":2,"result":{"stopReason":"cancelled"}})");
  EXPECT_EQ(lines[2]["method"], "session/update");
  EXPECT_EQ(zelk::json::dump(lines[3]), R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})");
}

// More messages than the read-ahead holds, while a tool runs: the reader
// waits for room, and every request is still answered, in order.
TEST(AcpServer, AFloodWaitsForRoomAndLosesNothing) {
  std::atomic<bool> release{false};
  as::Tools tools;
  // Holds the serving thread, so nothing leaves the queue until the writer has written everything.
  tools.impacts = [&](const Json&, const std::atomic<bool>*) {
    while (!release.load()) std::this_thread::yield();
    return text_result({"done"});
  };
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::thread server([&] { EXPECT_EQ(as::serve(tools, in[0], out[1]), 0); ::close(out[1]); });
  // Well over the 1024 messages the queue holds. The lines the reader cannot take must still fit
  // in the pipe, because `release` is set only after the last write: nearly 2000 lines of at most
  // 28 bytes are about 55 KB, under the 64 KiB a Linux pipe holds by default. A much larger count
  // would block the writer for good.
  constexpr int kFlood = 3000;
  // Writing has its own thread so that this one can drain the answers; undrained, they would fill
  // the output pipe and stall the server.
  std::thread writer([&] {
    ASSERT_TRUE(zelk::fs::write_all(in[1], R"({"id":0,"method":"session/prompt","params":{"prompt":[{"type":"text","text":"impacts"}]}})" "\n"));
    for (int i = 1; i <= kFlood; ++i)
      ASSERT_TRUE(zelk::fs::write_all(in[1], fmt::format(R"({{"id":{},"method":"nope"}})" "\n", i)));
    // Set after the last line is written, so the whole flood arrives while the tool is still
    // running.
    release = true;
    ::close(in[1]);
  });
  std::string all;
  char buf[65536];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(got));
  writer.join();
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  std::vector<Json> lines;
  for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(parse(std::string_view(all).substr(at, nl - at)));
  // 3000 errors, plus the "done" chunk and the end of turn of prompt 0, make 3002 lines.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFlood) + 2);  // a chunk and the end of turn first
  EXPECT_EQ(lines[1]["id"], 0);
  for (int i = 1; i <= kFlood; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i) + 1]["id"], i);
}
