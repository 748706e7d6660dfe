/*
 * Runs the MCP cloud tools against a local HTTP stub and checks both ends of each exchange: the
 * request the stub recorded and the text the tool returned. Each test creates the stub first,
 * because its origin has to go into the environment of the server under test. Several stubs answer
 * from variables that the test changes between calls, so the order of the calls matters. Requests
 * are counted as well, to show which calls must stop before anything is sent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/secret_shapes.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// One MCP server with its own temporary home, so credentials are looked up there and not in the
// home of whoever runs the tests. The server is optional because it can be built only once the
// constructor body has filled ctx. Tests may edit ctx.env afterwards and expect the next call to
// follow the change, so the server has to keep seeing this ctx and not a snapshot of it.
struct Cloud {
  zelk_test::TempDir dir;
  McpContext ctx;
  std::optional<McpServer> server;
  explicit Cloud(const std::string& origin, std::optional<std::string> token = "tok") {
    ctx.cwd = dir.path();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.env["HOME"] = (dir / "home").string();
    // The two extra slashes check that the address is trimmed before a path is joined: the
    // expected targets start with a single "/api", and whoami must report the bare origin.
    ctx.env["ZELK_CLOUD_URL"] = origin + "//";
    // With no token the variable stays unset, which is different from an empty one and leaves the
    // stored credentials as the other source.
    if (token) ctx.env["ZELK_CLOUD_TOKEN"] = *token;
    server.emplace(ctx);
  }
  ~Cloud() { ::close(ctx.err_fd); }
  // The tool's own reply (the notices that follow it are not looked at).
  std::pair<bool, std::string> call(const std::string& tool, const Json& args) {
    // A fixed request id is enough, since each call waits for its reply before the next one
    // starts.
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", args}}};
    Json result = server->handle_request(r)["result"];
    return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
  }
};

TEST(McpCloudTools, EachToolSendsItsRequestAndShowsTheAnswer) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"({"z":1,"a":[true]})", {}};
  });
  Cloud c(stub.origin());
  // The stub sends "z" before "a", and the expected text keeps that order, so a reply passed
  // through a key-sorting JSON type would fail here.
  const std::string pretty = "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}";
  struct Case {
    std::string tool;
    Json args;
    std::string method, target, body;
  };
  // Query rules the rows pin down: a number goes out only when it is a JSON integer, so limit 10,
  // 0 and -5 are sent, while "2", 2.0 and 24.0 are dropped without an error. A blank repo is left
  // out, yet agent_id " claude " keeps its spaces as %20, and an empty exclude_repo is still sent
  // as "exclude_repo=". Parameters come out in the tool's own order, not the caller's, and those a
  // tool does not know, such as gap_minutes for the agent digest, vanish.
  const Case cases[] = {
      {"zelk_handover_cloud_list", Json::object(), "GET", "/api/v2/handovers", ""},
      {"zelk_handover_cloud_list", Json{{"limit", 10}}, "GET", "/api/v2/handovers?limit=10", ""},
      {"zelk_handover_cloud_list", Json{{"page", "2"}, {"limit", 500}}, "GET", "/api/v2/handovers?limit=500", ""},
      {"zelk_handover_cloud_list", Json{{"page", -1}, {"limit", 2.0}}, "GET", "/api/v2/handovers?page=-1", ""},
      {"zelk_handover_cloud_push",
       Json{{"token_count", "12"}, {"repo", "x"}, {"summary", "/tmp/build/a.rs"}, {"session_id", "s"}}, "POST",
       "/api/v2/handovers", R"({"session_id":"s","summary":"<temp>/build/a.rs","token_count":"12"})"},
      {"zelk_handover_cloud_push", Json::object(), "POST", "/api/v2/handovers", "{}"},
      {"zelk_episodic_session_arc",
       Json{{"agent_id", " claude "}, {"window_hours", 24.0}, {"gap_minutes", 0}, {"repo", "o/n"}, {"limit", -5}}, "GET",
       "/api/v2/episodic/session-arc?agent_id=%20claude%20&gap_minutes=0&repo=o%2Fn&limit=-5", ""},
      {"zelk_episodic_agent_digest", Json{{"agent_id", "a"}, {"gap_minutes", 10}, {"window_hours", 3}}, "GET",
       "/api/v2/episodic/agent-digest?agent_id=a&window_hours=3", ""},
      {"zelk_episodic_multi_session_arc", Json{{"agent_ids", "claude,gemini"}, {"repo", "  "}}, "GET",
       "/api/v2/episodic/multi-session-arc?agent_ids=claude%2Cgemini", ""},
      {"zelk_episodic_recall_cloud", Json::object(), "GET", "/api/v2/episodic/recall", ""},
      {"zelk_episodic_recall_cloud", Json{{"repo", "a"}, {"event_type", "intent"}, {"limit", 10}}, "GET",
       "/api/v2/episodic/recall?event_type=intent&repo=a&limit=10", ""},
      {"zelk_pr_commit_review_get",
       Json{{"commit_sha", " ab/c-1é "}, {"repo", "o/r"}, {"platform", "github"}, {"pr_number", 7}}, "GET",
       "/api/v2/pr/commit-reviews/abc1?repo=o%2Fr&platform=github&pr_number=7", ""},
      {"zelk_pr_commit_review_list",
       Json{{"repo", "o/r"}, {"platform", "gitlab"}, {"pr_number", -2}, {"intent_type", " Bug Fix "}}, "GET",
       "/api/v2/pr/commit-reviews?repo=o%2Fr&platform=gitlab&pr_number=-2&intent_type=Bug%20Fix", ""},
      {"zelk_pr_commit_review_generate", Json{{"repo", "o/r"}, {"extra", 1}}, "POST",
       "/api/v2/pr/commit-review-generate", R"({"repo":"o/r","extra":1})"},
      {"zelk_episodic_narrate", Json{{"tier", "deep"}, {"limit", 3}}, "POST", "/api/v2/episodic/narrate",
       R"({"tier":"deep","limit":3})"},
      {"zelk_episodic_timeline", Json{{"function_name", " f "}, {"limit", 2}, {"repo", " "}, {"window_hours", -1}},
       "GET", "/api/v2/episodic/timeline?function_name=%20f%20&window_hours=-1&limit=2", ""},
      {"zelk_impacts_cross_repo", Json{{"function_name", "f"}, {"exclude_repo", ""}, {"branch", "main"}, {"limit", 1.5}},
       "GET", "/api/v2/impacts/cross-repo?function_name=f&exclude_repo=&branch=main", ""},
      {"zelk_memory_cloud_list", Json{{"limit", 50}, {"page", 2.5}}, "GET", "/api/v2/memory?limit=50", ""},
      {"zelk_memory_cloud_push",
       Json{{"valid_to", 3}, {"kind", "k"}, {"body", " note "}, {"title", nullptr}, {"tags", "a,b"}, {"x", 1}}, "POST",
       "/api/v2/memory", R"({"body":"note","title":null,"kind":"k","tags":"a,b"})"},
      {"zelk_a2a_task_get", Json{{"id", " t/1.x "}}, "GET", "/api/v2/a2a/tasks/t1x", ""},
      {"zelk_a2a_task_patch", Json{{"error_message", nullptr}, {"id", "t"}, {"status", "done"}, {"x", 1}}, "PATCH",
       "/api/v2/a2a/tasks/t", R"({"status":"done","error_message":null})"},
      {"zelk_a2a_task_list", Json{{"limit", -3}, {"repo", "o/r"}, {"status", " "}}, "GET",
       "/api/v2/a2a/tasks?repo=o%2Fr&limit=-3", ""},
      {"zelk_a2a_task_create", Json{{"agent_kind", "a2a:claude"}, {"task_kind", " "}, {"input", "i"}}, "POST",
       "/api/v2/a2a/tasks", R"({"agent_kind":"a2a:claude","task_kind":"subtask","input":"i"})"},
      {"zelk_a2a_task_create", Json{{"acceptance_criteria", {"c"}}}, "POST", "/api/v2/a2a/tasks",
       R"({"acceptance_criteria":["c"]})"},
      {"zelk_workspace_create",
       Json{{"repo", " o/r "}, {"intent", "do"}, {"title", "T"}, {"branch", " "}, {"model", "m"}}, "POST",
       "/api/v2/public/workspaces", R"({"repo":"o/r","objective":"T","intent":"do","model":"m"})"},
      {"zelk_workspace_prompt", Json{{"id", "w/1"}, {"message", "hi"}, {"model", " m "}}, "POST",
       "/api/v2/public/workspaces/w%2F1/prompt", R"({"text":"hi","model":"m"})"},
      {"zelk_workspace_messages", Json{{"id", "w"}, {"since", " t1 "}, {"limit", 4294967301LL}}, "GET",
       "/api/v2/public/workspaces/w/messages?since=t1&limit=5", ""},
      {"zelk_workspace_list", Json{{"status", "asleep"}}, "GET", "/api/v2/public/workspaces?status=asleep", ""},
      {"zelk_workspace_get", Json{{"id", "w"}}, "GET", "/api/v2/public/workspaces/w", ""},
      {"zelk_workspace_sleep", Json{{"id", "w"}}, "POST", "/api/v2/public/workspaces/w/sleep", ""},
      {"zelk_workspace_archive", Json{{"id", "w"}}, "POST", "/api/v2/public/workspaces/w/archive", ""},
      {"zelk_workspace_models", Json::object(), "GET", "/api/v2/public/models", ""},
  };
  for (const Case& k : cases) {
    // Taken before the call so that exactly one new request can be demanded afterwards. Without
    // that check, back() could return the request of the previous row.
    const std::size_t before = stub.requests().size();
    auto [err, text] = c.call(k.tool, k.args);
    EXPECT_FALSE(err) << k.tool << ": " << text;
    EXPECT_EQ(text, pretty) << k.tool;
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), before + 1) << k.tool << " " << k.args;
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, k.method) << k.tool;
    // Ids in the path are treated in two ways. Commit and task ids lose the characters that are
    // not kept, so " ab/c-1é " becomes abc1 and " t/1.x " becomes t1x, whereas a workspace id is
    // percent-encoded, so w/1 becomes w%2F1. The messages limit is cut to its low 32 bits:
    // 4294967301 is 4294967296 + 5, so limit=5 is sent.
    EXPECT_EQ(r.target, k.target) << k.tool << " " << k.args;
    // Bodies are compared as text, so key order counts. The review generator and narrate forward
    // their arguments untouched, even "extra", while the handover, memory and task tools pick
    // known keys in a fixed order. An explicit null survives, as title does, but a memory valid_to
    // of 3 is dropped. A blank task_kind turns into "subtask", though an absent one is not filled
    // in. The workspace prompt renames message to text.
    EXPECT_EQ(r.body, k.body) << k.tool;
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok") << k.tool;
  }
  auto [err, who] = c.call("zelk_workspace_whoami", Json::object());
  EXPECT_FALSE(err);
  auto parsed = zelk::json::parse(who);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["token_source"], "ZELK_CLOUD_TOKEN");
  EXPECT_EQ((*parsed)["origin"], stub.origin());
  // The last request seen came from a workspace tool, so this header is checked for that group
  // alone.
  EXPECT_EQ(stub.requests().back().headers.at("accept"), "application/json");
}

TEST(McpCloudTools, FailuresAndMissingArguments) {
  struct Answer {
    int status;
    std::string body;
  };
  // The stub's handler reads this by reference, so each row has to be stored here before its call
  // is made.
  Answer answer{200, ""};
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{answer.status, answer.body, {}};
  });
  struct Case {
    int status;
    std::string body;
    std::string tool;
    std::string text;
  };
  // The tool groups word the same failure differently. Handover, recall and task tools name the
  // status with its reason phrase, while workspace tools prefer the server's own words: the
  // "error" field for 403, the trimmed body for 404, and "not found" when that body is empty. A
  // blank 200 body is an error for task creation but reads as null for the workspace list. A bare
  // JSON string counts as a valid answer to a handover push.
  const Case cases[] = {
      {502, "<html>", "zelk_handover_cloud_list", "handover-cloud-list parse failed (HTTP 502 Bad Gateway): "},
      {204, "", "zelk_episodic_recall_cloud", "recall parse failed (HTTP 204 No Content): "},
      {404, R"({"error":"gone"})", "zelk_pr_commit_review_generate",
       R"(commit-review-generate HTTP 404 Not Found: {"error":"gone"})"},
      {200, "\"just text\"", "zelk_handover_cloud_push", "\"just text\""},
      {200, "  ", "zelk_a2a_task_create", "a2a-task-create HTTP 200 OK: (empty response body)"},
      {500, " oops ", "zelk_a2a_task_create", "a2a-task-create HTTP 500 Internal Server Error: oops"},
      {401, "", "zelk_workspace_models", "HTTP 401: the server refused this key"},
      {403, R"({"error":"no"})", "zelk_workspace_models", "HTTP 403: no"},
      {404, "", "zelk_workspace_list", "not found"},
      {404, " missing ", "zelk_workspace_list", "missing"},
      {500, "", "zelk_workspace_list", "HTTP 500"},
      {200, "nope", "zelk_workspace_list", "unexpected response: "},
      {200, "  ", "zelk_workspace_list", "null"},
  };
  Cloud c(stub.origin());
  for (const Case& k : cases) {
    answer = {k.status, k.body};
    auto [err, text] = c.call(k.tool, Json::object());
    // Two rows succeed, and they are recognised by their expected text, so a new successful row
    // has to be added to this condition too.
    const bool success = k.text == "\"just text\"" || k.text == "null";
    EXPECT_EQ(err, !success) << k.tool << " " << text;
    // Only the start is compared, because what follows the prefix, such as the parser's own
    // message, is not fixed here.
    EXPECT_TRUE(text.starts_with(k.text)) << k.tool << ": " << text;
  }

  // Argument checks come before credentials and send nothing.
  Cloud none(stub.origin(), std::nullopt);
  // Counted after the table above has run, so that the later comparison covers just the calls made
  // without a token.
  const std::size_t sent = stub.requests().size();
  // Being present is not enough: a blank agent_id counts as missing, agent_ids must be a string
  // and not an array, and pr_number 1.0 is refused because it is not a JSON integer. Workspace
  // tools mark a refusal made before any request as "HTTP 0".
  const std::pair<std::string, Json> checks[] = {
      {"zelk_episodic_session_arc", Json{{"agent_id", "   "}}},
      {"zelk_episodic_multi_session_arc", Json{{"agent_ids", Json::array({"a"})}}},
      {"zelk_pr_commit_review_get", Json{{"commit_sha", "a"}, {"repo", "r"}, {"platform", "p"}, {"pr_number", 1.0}}},
      {"zelk_workspace_prompt", Json{{"id", "w"}}},
      {"zelk_workspace_get", Json::object()},
      {"zelk_a2a_task_patch", Json{{"id", " "}}},
      {"zelk_memory_cloud_push", Json{{"entry_id", "e"}, {"body", "b"}}},
      {"zelk_memory_cloud_push", Json{{"body", " "}}},
  };
  const std::string texts[] = {"agent_id is required.", "agent_ids is required (comma-separated list).",
                               "pr_number is required (integer).", "HTTP 0: `message` is required",
                               "HTTP 0: `id` is required", "id is required.",
                               "pass either entry_id (to push a stored memory entry with its signature) or body (to "
                               "push a free-text note), not both.",
                               "pass entry_id to push a stored memory entry, or body to push a free-text note."};
  // checks and texts are paired by index, so a row added to one needs its partner at the same
  // place in the other.
  for (std::size_t i = 0; i < std::size(checks); ++i)
    EXPECT_EQ(none.call(checks[i].first, checks[i].second), std::make_pair(true, texts[i])) << checks[i].first;
  EXPECT_EQ(none.call("zelk_episodic_recall_cloud", Json::object()),
            std::make_pair(true, std::string("No cloud token configured. Run `zelk cloud login`.")));
  EXPECT_EQ(none.call("zelk_workspace_models", Json::object()),
            std::make_pair(true, std::string("no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk "
                                             "connect`")));
  // "/-" is present but has nothing left once filtered, and still the token message wins. The
  // order is therefore required arguments, then credentials, then the filtering of the id.
  EXPECT_EQ(none.call("zelk_pr_commit_review_get",
                      Json{{"commit_sha", "/-"}, {"repo", "r"}, {"platform", "p"}, {"pr_number", 1}}),
            std::make_pair(true, std::string("No cloud token configured. Run `zelk cloud login`.")));
  EXPECT_EQ(none.call("zelk_a2a_task_get", Json{{"id", "./"}}),
            std::make_pair(true, std::string("No cloud token configured. Run `zelk cloud login`.")));
  EXPECT_EQ(stub.requests().size(), sent);
  // The same ids with a token in place get past the credentials and reach the filter's own error.
  EXPECT_EQ(c.call("zelk_a2a_task_get", Json{{"id", "./"}}),
            std::make_pair(true, std::string("id contains no url-safe characters")));
  EXPECT_EQ(c.call("zelk_pr_commit_review_get",
                   Json{{"commit_sha", "/-"}, {"repo", "r"}, {"platform", "p"}, {"pr_number", 1}}),
            std::make_pair(true, std::string("commit_sha contains no url-safe characters")));
}

TEST(McpCloudTools, StoredCredentialsAndTheWorkspaceWait) {
  // The user messages are deliberately out of order, "b" before "a", so a cursor taken from the
  // last element would differ from one taken from the latest time. The assistant message in the
  // second reply is what ends the wait.
  std::vector<std::string> replies = {R"([{"role":"user","created_at":"b"},{"role":"user","created_at":"a"}])",
                                      R"([{"role":"assistant","created_at":"c"}])"};
  std::size_t served = 0;
  std::mutex m;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    std::lock_guard lock(m);
    // The index stops at the last reply: polls 0 and 1 get their own answers, and a third would
    // get the assistant message again instead of reading past the end.
    return zelk_test::StubResponse{200, replies[std::min(served++, replies.size() - 1)], {}};
  });
  Cloud c(stub.origin(), std::nullopt);
  // The address must go from the environment as well, or the stored token would be withheld. With
  // it gone, both address and token come from the file written next, after the server was built,
  // so the file has to be read at call time.
  c.ctx.env.erase("ZELK_CLOUD_URL");
  zelk_test::write_text(c.dir / "home/.zelk/credentials.json",
                        Json{{"cloud_url", stub.origin()}, {"cloud_api_token", "stored"}}.dump());
  auto [err, text] = c.call("zelk_workspace_messages", Json{{"id", "w"}, {"wait", 5}});
  EXPECT_FALSE(err) << text;
  auto out = zelk::json::parse(text);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["replied"], true);
  // Two messages from the first poll plus one from the second: the wait returns all it gathered,
  // not just the reply.
  EXPECT_EQ((*out)["messages"].size(), 3u);
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/api/v2/public/workspaces/w/messages?since=b") << "the cursor moved to the latest";
  EXPECT_EQ(reqs[1].headers.at("authorization"), "Bearer stored");
  auto [e2, who] = c.call("zelk_workspace_whoami", Json::object());
  (void)e2;
  (void)who;
  // An address from the environment never gets the stored token.
  c.ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  // The address is the very one the credentials file names, so what decides is where it came from,
  // not its value.
  EXPECT_EQ(c.call("zelk_handover_cloud_list", Json::object()).second,
            "No cloud token configured. Run `zelk cloud login`.");
  EXPECT_TRUE(c.call("zelk_workspace_whoami", Json::object()).second.starts_with("no credentials"));
}

TEST(McpCloudTools, RouteSuggestRanksTheLedgersRows) {
  // "slow" has 40 samples against 12 for "fast", yet "fast" is expected to win, so the sample
  // count alone does not rank. The rows also differ in length, and the shorter ones must be
  // accepted.
  std::string reply = R"({"rows":[["slow",40,3,2],["fast",12,4,0.5,0.9],["new",3,5]]})";
  int status = 200;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{status, reply, {}}; });
  Cloud c(stub.origin());
  auto [err, text] = c.call("zelk_route_suggest", Json{{"category", "back end"}, {"language", "c++"}, {"layer", "api"}});
  EXPECT_FALSE(err) << text;
  EXPECT_EQ(stub.requests().back().target, "/api/v2/skill/stats?category=back%20end&language=c%2B%2B&layer=api");
  EXPECT_EQ(text, "{\n  \"provider_id\": \"fast\",\n  \"score\": 2.4,\n  \"sample_count\": 12\n}");
  // The rows now come as a bare array without the "rows" wrapper. The lone provider has 3 samples
  // and yields null, a plain "no suggestion" and not an error.
  reply = R"([["new",3,5]])";
  EXPECT_EQ(c.call("zelk_route_suggest", Json{{"category", "infra"}}).second, "null");
  reply = "<html>";
  auto bad = c.call("zelk_route_suggest", Json{{"category", "infra"}});
  EXPECT_TRUE(bad.first);
  EXPECT_TRUE(bad.second.starts_with("route-suggest parse failed (HTTP 200 OK): ")) << bad.second;
  reply = R"({"error":"no"})";
  // The body is valid JSON, so it is the status that must turn this answer into an error.
  status = 503;
  EXPECT_EQ(c.call("zelk_route_suggest", Json{{"category", "infra"}}).second,
            R"(route-suggest HTTP 503 Service Unavailable: {"error":"no"})");
  auto missing = c.call("zelk_route_suggest", Json{{"category", " "}});
  EXPECT_EQ(missing.second,
            "category is required (frontend|backend|infra|refactor|security-review|architecture-review).");
  Cloud no_token(stub.origin(), std::nullopt);
  // "x" is not among the categories listed in the message above, yet the call gets as far as the
  // token check: a blank category is refused, an unknown one is not.
  EXPECT_EQ(no_token.call("zelk_route_suggest", Json{{"category", "x"}}).second,
            "No cloud token configured. Run `zelk cloud login`.");
}

// The hand-over summary leaves the machine: no known shape of credential goes
// to the cloud in clear.
TEST(McpCloudTools, HandoverPushScrubsCredentials) {
  // Guards bodies, which the stub's handler fills while it answers and the test reads at the end.
  std::mutex m;
  std::vector<std::string> bodies;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& req) {
    std::lock_guard lock(m);
    bodies.push_back(req.body);
    return zelk_test::StubResponse{200, "{}", {}};
  });
  Cloud c(stub.origin());
  const auto shapes = zelk_test::secret_shapes();
  for (const auto& shape : shapes) {
    auto [is_error, text] = c.call("zelk_handover_cloud_push",
                                   Json{{"session_id", "s"}, {"summary", "stopped after " + shape.text}});
    EXPECT_FALSE(is_error) << text;
  }
  std::lock_guard lock(m);
  // Fatal on purpose: the loop below pairs bodies with shapes by index, which works only if each
  // push sent exactly one request.
  ASSERT_EQ(bodies.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Json body = Json::parse(bodies[i]);
    EXPECT_EQ(body["summary"].get<std::string>().find(shapes[i].secret), std::string::npos)
        << shapes[i].name << ": " << bodies[i];
    // The harmless words must survive, so emptying the whole summary would not pass as scrubbing.
    EXPECT_TRUE(body["summary"].get<std::string>().starts_with("stopped after ")) << bodies[i];
  }
}

}  // namespace
