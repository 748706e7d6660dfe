/*
 * Tests how recorded intents answer a question, first through the ask_local functions and then
 * through an MCP server called in process. The server tests use temporary folders and a stub HTTP
 * server in place of the cloud. Each server refers to its context, so a test can change the
 * environment between two calls and compare the answers. Together they pin the term splitting, the
 * ranking, the exact reply texts and the conditions under which a token is sent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::ask_local;
using zelk::intent_log::IntentRow;

// A row without a file stands for an intent that names none; the agent is fixed because the
// ranking cases do not vary it.
IntentRow row(std::string intent, std::uint64_t ts, std::optional<std::string> file = std::nullopt) {
  IntentRow r;
  r.intent = std::move(intent);
  r.timestamp = ts;
  r.agent_id = "claude";
  r.file = std::move(file);
  return r;
}

TEST(AskLocal, SplitsQuestionsIntoTerms) {
  struct Case {
    std::string question;
    std::vector<std::string> paths, symbols, words;
  };
  // A path with a slash loses its line number, while "parser.rs:42" has no slash and stays a word.
  // Symbols keep their case and words are lowercased, so getUser remains as it is but GETUSER
  // becomes "getuser". Short or common words such as "ab", "why" and "changes" yield no term.
  const Case cases[] = {
      {"src/parser.rs:42", {"src/parser.rs"}, {}, {}},
      {"src/a:b", {"src/a:b"}, {}, {}},
      {"parser.RS", {"parser.RS"}, {}, {}},
      {"parser.rs:42", {}, {}, {"parser.rs:42"}},
      {"Foo::bar() parse_line getUser", {}, {"Foo::bar", "parse_line", "getUser"}, {}},
      {"parse-line GETUSER ab", {}, {}, {"parse-line", "getuser"}},
      {"why is it", {}, {}, {}},
      {"(`retry`), \"backoff.\"", {}, {}, {"retry", "backoff"}},
      {"recent changes", {}, {}, {"recent"}},
  };
  for (const Case& c : cases) {
    Query q = split_terms(c.question);
    // The question is streamed into each check so that a failure names its case.
    EXPECT_EQ(q.paths, c.paths) << c.question;
    EXPECT_EQ(q.symbols, c.symbols) << c.question;
    EXPECT_EQ(q.words, c.words) << c.question;
  }
}

// The timestamps run against the expected order: the row that must win is the oldest, at 50, so
// sorting by time alone would fail.
TEST(AskLocal, RanksFileOverSymbolOverWords) {
  std::vector<IntentRow> rows = {
      row("retry logic rewritten for backoff", 300),
      row("parse_line now trims", 200),
      row("ran edit", 100, "src/net.rs"),
      row("switched the retry policy to exponential backoff", 50, "src/net.rs"),
  };
  Answer a = answer("src/net.rs parse_line retry", rows, {}, 5);
  // Stops the test on a wrong count, before the indexing below could read past the end.
  ASSERT_EQ(a.hits.size(), 4u);
  // Two rows name the file: one with a reason of its own (2) beats the tool
  // row (2 - 0.75); then the row naming the symbol, then the one sharing a word.
  EXPECT_EQ(a.hits[0].what, "switched the retry policy to exponential backoff");
  EXPECT_FLOAT_EQ(a.hits[0].score, 2.0f);
  EXPECT_FLOAT_EQ(a.hits[1].score, 1.25f);
  EXPECT_EQ(a.hits[2].tier, Tier::symbol);
  EXPECT_EQ(a.hits[3].tier, Tier::words);
  // Without the path in the question, the symbol row at 200 must still come before the newer word
  // match at 300.
  Answer b = answer("parse_line retry", rows, {}, 5);
  ASSERT_GE(b.hits.size(), 2u);
  EXPECT_EQ(b.hits[0].tier, Tier::symbol);
  // The word "recent" alone, in whatever case and spacing, lists the newest rows instead of
  // matching terms; the limit of 2 cuts the four rows to two.
  Answer recent = answer("  RECENT ", rows, {}, 2);
  ASSERT_EQ(recent.hits.size(), 2u);
  EXPECT_EQ(recent.hits[0].when, 300u);
  // Comparing the dumped text also fixes the order of the members, and shows that a row without a
  // file has no file member.
  EXPECT_EQ(zelk::json::dump(recent.hits[0].to_json()),
            R"({"tier":"mentions the words","score":0.0,"when":300,"who":"claude","what":"retry logic rewritten for backoff","store":"intent"})");
  // Two kinds of empty answer are kept apart: rows were searched and none matched, or there was
  // nothing to search.
  Answer none = answer("zebra", rows, {}, 5);
  EXPECT_EQ(none.to_json()["verdict"], "no_match");
  EXPECT_EQ(none.empty_line(), "Searched 4 intents and 0 checkpoints. None of them is about that.");
  EXPECT_EQ(answer("x", {}, {}, 5).to_json()["verdict"], "nothing_recorded");
}

// One server answers throughout while the log file appears between calls, so the test also shows
// that the log is read after the server is built.
TEST(McpAsk, LocalAnswerText) {
  zelk_test::GitRepo repo;
  zelk::mcp::McpContext ctx;
  ctx.cwd = repo.root();
  // Sends the server's diagnostics to /dev/null, away from the test output.
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  zelk::mcp::McpServer server(ctx);
  auto ask = [&](Json args) {
    zelk::mcp::RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_ask"}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"];
  };
  EXPECT_EQ(ask(Json{{"question", "  "}})["content"][0]["text"], "question is required.");
  EXPECT_EQ(ask(Json{{"question", "why"}})["content"][0]["text"],
            "Nothing has been recorded in this repository yet — no intents, no checkpoints.");
  // The spaces around the intent are deliberate: the answer below must show it trimmed.
  zelk_test::write_text(repo.root() / ".zelk/intent_log.jsonl",
                        R"({"agent_id":"codex","intent":"  retry with backoff  ","timestamp":5})" "\n");
  EXPECT_EQ(ask(Json{{"question", "zebra"}})["content"][0]["text"],
            "Searched 1 intent and 0 checkpoints. None of them is about that.");
  EXPECT_EQ(ask(Json{{"question", "why retry?"}})["content"][0]["text"],
            "Searched 1 intents and 0 checkpoints in this repository.\n\n1. [mentions the words] (no file "
            "recorded)\n   retry with backoff\n   intent · codex\n");
  zelk::mcp::RpcRequest q{"2.0", "tools/call", Json(1),
                          Json{{"name", "zelk_intent_query"}, {"arguments", {{"question", " retry "}}}}};
  // This tool's text content is itself a JSON document, so it is parsed a second time. The
  // question comes back trimmed, from " retry " to "retry".
  Json answer = Json::parse(server.handle_request(q)["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(answer["question"], "retry");
  EXPECT_EQ(answer["verdict"], "found");
}

TEST(McpAsk, CloudSecondOpinionWithToken) {
  // The stub answers 400 unless the body holds the question with its leading space, so the cloud
  // must receive it untrimmed. Of the three citations, the one with index 2.5 must be left out,
  // and the one without a rationale is shown with nothing after its dash.
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    if (r.body != R"({"question":" why x"})") return zelk_test::StubResponse{400, "{}", {}};
    return zelk_test::StubResponse{
        200, R"({"answer":"because","citations":[{"index":1,"node_name":"f","rationale":"r"},{"index":2.5,"node_name":"g"},{"index":3,"node_name":"h"}]})",
        {}};
  });
  zelk_test::TempDir dir;
  zelk::mcp::McpContext ctx;
  ctx.cwd = dir.path();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The two extra slashes must not reach the request path, which is checked as /api/v2/ask below.
  ctx.env["ZELK_CLOUD_URL"] = stub.origin() + "//";
  zelk::mcp::McpServer server(ctx);
  auto ask = [&] {
    zelk::mcp::RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_ask"}, {"arguments", {{"question", " why x"}}}}};
    return server.handle_request(r)["result"]["content"][0]["text"].get<std::string>();
  };
  const std::string local = "Nothing has been recorded in this repository yet — no intents, no checkpoints.";
  EXPECT_EQ(ask(), local);  // no token: nothing is sent
  EXPECT_TRUE(stub.requests().empty());
  // Set on the test's own context after the server was built; the server sees it because it holds
  // a reference. The single request counted below therefore belongs to the second call.
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  EXPECT_EQ(ask(), local + "\n\n--- rationale graph (cloud) ---\nbecause\n\nCitations:\n  [1] f — r\n  [3] h — ");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].target, "/api/v2/ask");
  EXPECT_EQ(stub.requests()[0].headers["authorization"], "Bearer tok");
}

TEST(McpAsk, AStoredTokenGoesOnlyToTheStoredAddress) {
  // Accepts every request, so when no cloud answer appears later, the reason must be that nothing
  // was sent.
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"({"answer":"stored"})", {}};
  });
  zelk_test::TempDir dir;
  // The saved address ends in a slash and the saved token has spaces around it; the header check
  // expects "Bearer saved", with the spaces gone.
  zelk_test::write_text(dir / "home/.zelk/credentials.json",
                        Json{{"cloud_url", stub.origin() + "/"}, {"cloud_api_token", " saved "}}.dump());
  zelk::mcp::McpContext ctx;
  ctx.cwd = dir.path();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Points the home folder into the temporary directory, so the credentials come from the file
  // just written and not from the user running the test.
  ctx.env["HOME"] = (dir / "home").string();
  zelk::mcp::McpServer server(ctx);
  auto ask = [&] {
    zelk::mcp::RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_ask"}, {"arguments", {{"question", "q"}}}}};
    return server.handle_request(r)["result"]["content"][0]["text"].get<std::string>();
  };
  EXPECT_TRUE(ask().ends_with("--- rationale graph (cloud) ---\nstored"));
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].headers["authorization"], "Bearer saved");
  // An address from the environment never receives the stored token.
  ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  // Both checks are needed: the text shows no cloud section, and the unchanged count shows that no
  // request went out, even though this address differs from the stored one only by the final
  // slash.
  EXPECT_EQ(ask().find("rationale graph"), std::string::npos);
  EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
