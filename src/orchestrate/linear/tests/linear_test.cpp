// The tracker's GraphQL client against a loopback stub that records every request.

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrate/linear/linear.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

using zelk::Json;
using zelk::linear::LinearClient;
using zelk_test::StubHttpServer;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// Runs the client against a local stub server that hands out canned answers in order of arrival
// and records what was sent. A test fills `answers` before its first call, makes a client from the
// tracker, and then checks the result, the recorded requests or the captured notices. A request
// beyond the prepared answers gets status 500, so an unexpected extra call shows up as a failure.
// The tests cover the poll and its sorting, each kind of failure, the 429 retries, state changes,
// comments and the endpoint override.
struct Tracker {
  std::vector<StubResponse> answers;
  std::atomic<std::size_t> next{0};
  // The handler reads `answers` and `next`, so the server is declared after them and is destroyed
  // before them.
  StubHttpServer server{[this](const StubRequest&) {
    const std::size_t i = next++;
    return i < answers.size() ? answers[i] : StubResponse{500, "{}", {}};
  }};
  std::ostringstream notices;
  // The client keeps a pointer to `notices` and must not outlive the tracker. The 1 ms default
  // keeps retries short.
  LinearClient client(std::chrono::milliseconds backoff = std::chrono::milliseconds(1)) {
    zelk::linear::ClientOptions o;
    o.endpoint = server.origin() + "/graphql";
    o.backoff = backoff;
    o.notices = &notices;
    return LinearClient("lin_api_secret", "ENG", o);
  }
  Json body(std::size_t i) const { return Json::parse(server.requests().at(i).body); }
};

StubResponse ok(const std::string& body) { return {200, body, {{"Content-Type", "application/json"}}}; }

TEST(Linear, APollSendsTheQueryAndSortsIssuesByPriorityThenIdentifier) {
  Tracker t;
  // The nodes mix good values with ones of the wrong type: a label named 3, a cycle number of 7.5
  // and a priority of 2.5. Each should drop just that value, not the issue.
  t.answers = {ok(R"({"data": {"issues": {"nodes": [
      {"id": "a", "identifier": "ENG-9", "title": "nine", "priority": 1, "state": {"name": "Todo"},
       "labels": {"nodes": [{"name": "Urgent"}, {"name": 3}]}, "cycle": {"number": 7}, "children": {"nodes": [{}, {}]}},
      {"id": "b", "identifier": "ENG-10", "priority": 1, "cycle": {"number": 7.5}, "branchName": "eng-10-x"},
      {"id": "c", "identifier": "ENG-2", "priority": 2.5},
      {"id": "d", "identifier": "ENG-1"},
      {"id": "e", "identifier": "ENG-3", "priority": 0, "assignee": {"name": "Ann"}, "description": "do it"}
  ]}}})")};
  auto issues = t.client().fetch_candidate_issues({"Todo", "In Progress"});
  ASSERT_TRUE(issues) << issues.error().message;
  std::vector<std::string> order;
  for (const auto& i : *issues) order.push_back(i.identifier);
  // The priorities are 0, 1, 1 and two unset, as 2.5 is not an integer. Ties go by text: "ENG-10"
  // before "ENG-9", then "ENG-1" before "ENG-2".
  EXPECT_EQ(order, (std::vector<std::string>{"ENG-3", "ENG-10", "ENG-9", "ENG-1", "ENG-2"}));
  const auto& nine = (*issues)[2];
  EXPECT_EQ(nine.labels, std::vector<std::string>{"urgent"});
  EXPECT_EQ(nine.cycle, "Cycle 7");
  // Children are counted without looking inside, so two empty objects make 2.
  EXPECT_EQ(nine.child_count, 2u);
  EXPECT_EQ(nine.state, "Todo");
  EXPECT_EQ((*issues)[1].cycle, std::nullopt);
  EXPECT_EQ((*issues)[1].branch_name, "eng-10-x");
  EXPECT_EQ((*issues)[4].priority, std::nullopt);
  EXPECT_EQ((*issues)[0].assignee, "Ann");

  const auto req = t.server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/graphql");
  EXPECT_EQ(req.headers.at("authorization"), "lin_api_secret");
  EXPECT_EQ(req.headers.at("content-type"), "application/json");
  const Json sent = Json::parse(req.body);
  // Compares the raw bytes, which also fixes "query" as the first member and the line break that
  // opens the query text.
  EXPECT_EQ(req.body.rfind(R"({"query":"\nquery SymphonyPoll($teamKey: String!, $stateNames: [String!]!, $first: Int!) {\n  issues()", 0), 0u)
      << req.body;
  // Comparing dumped text checks the order of the members as well as their values.
  EXPECT_EQ(sent["variables"].dump(), R"({"teamKey":"ENG","stateNames":["Todo","In Progress"],"first":50})");
  EXPECT_EQ(sent["query"].get<std::string>().back(), '\n');
}

TEST(Linear, FailuresOfTheExchange) {
  struct Case {
    StubResponse answer;
    std::string error;
  };
  // The fourth answer passes graphql and is refused only by the check in fetch_candidate_issues;
  // the others fail inside graphql.
  const Case cases[] = {
      {{401, "{}", {}}, "Linear API returned status 401 Unauthorized"},
      {ok(R"({"data": null, "errors": null})"), "Linear GraphQL errors: null"},
      {ok(R"({"errors": [{"message": "bad"}]})"), R"(Linear GraphQL errors: [{"message":"bad"}])"},
      {ok(R"({"data": {"issues": {}}})"), "Invalid Linear response: missing issues.nodes"},
      {ok("not json"), "Failed to parse Linear response: "},
  };
  for (const Case& c : cases) {
    Tracker t;
    t.answers = {c.answer};
    auto r = t.client().fetch_candidate_issues({"Todo"});
    ASSERT_FALSE(r) << c.error;
    // Only the start is compared, because the parse failure goes on with the parser's own words.
    EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error);
  }
  // A team without matching issues is a success with an empty list, not a failure.
  Tracker empty;
  empty.answers = {ok(R"({"data": {"issues": {"nodes": []}}})")};
  auto none = empty.client().fetch_candidate_issues({"Todo"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Nothing listens on the port: the request itself fails, and the key is in no message.
  LinearClient closed("lin_api_secret", "ENG", {"http://127.0.0.1:9/graphql", std::chrono::milliseconds(1), nullptr, nullptr});
  auto down = closed.fetch_candidate_issues({"Todo"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message.rfind("Linear API request failed: ", 0), 0u);
  EXPECT_EQ(down.error().message.find("lin_api_secret"), std::string::npos);
}

TEST(Linear, RateLimitsAreRetriedTwiceWithGrowingWaits) {
  Tracker t;
  t.answers = {{429, "", {}}, {429, "", {}}, ok(R"({"data": {"issues": {"nodes": []}}})")};
  ASSERT_TRUE(t.client(std::chrono::milliseconds(5)).fetch_candidate_issues({"Todo"}));
  // The waits are 5 * 1 and 5 * 2 ms, with one notice before each.
  EXPECT_EQ(t.notices.str(), "Linear API rate limited, retrying in 5ms...\nLinear API rate limited, retrying in 10ms...\n");
  EXPECT_EQ(t.server.requests().size(), 3u);

  Tracker three;
  three.answers = {{429, "", {}}, {429, "", {}}, {429, "", {}}};
  auto r = three.client().fetch_candidate_issues({"Todo"});
  ASSERT_FALSE(r);
  // A fourth request would have met the stub's 500, so this message also shows that the client
  // stopped after the third.
  EXPECT_EQ(r.error().message, "Linear API returned status 429 Too Many Requests");
  EXPECT_EQ(three.server.requests().size(), 3u);
}

TEST(Linear, MovingAnIssueFindsTheStateByNameAndCommentsPost) {
  Tracker t;
  // The entry named 5 is skipped. Both s2 and s3 match once trimmed and lower-cased, so the
  // expected id is that of the first, s2.
  t.answers = {ok(R"({"data": {"workflowStates": {"nodes": [{"id": 1, "name": "Done"}, {"name": 5},
                     {"id": "s2", "name": "  in progress "}, {"id": "s3", "name": "In Progress"}]}}})"),
               ok(R"({"data": {"issueUpdate": {"success": true}}})"),
               ok(R"({"data": {"commentCreate": {"success": true}}})")};
  auto c = t.client();
  ASSERT_TRUE(c.update_issue_state("issue-1", "In Progress"));
  // One move makes two requests: body 0 lists the states, body 1 carries the update. The comment
  // that follows is body 2.
  EXPECT_EQ(t.body(0)["variables"].dump(), R"({"slug":"ENG"})");
  EXPECT_EQ(t.body(1)["variables"].dump(), R"({"id":"issue-1","stateId":"s2"})");
  ASSERT_TRUE(c.create_comment("issue-1", "**done**"));
  EXPECT_EQ(t.body(2)["variables"].dump(), R"({"issueId":"issue-1","body":"**done**"})");
  EXPECT_NE(t.body(2)["query"].get<std::string>().find("commentCreate(input: {issueId: $issueId, body: $body})"), std::string::npos);

  Tracker missing;
  missing.answers = {ok(R"({"data": {"workflowStates": {"nodes": [{"id": "s1", "name": "Todo"}]}}})")};
  // Without a match no update is sent, so the single answer is enough.
  auto m = missing.client().update_issue_state("i", "Shipped It");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "Workflow state 'Shipped It' not found for team 'ENG'");

  Tracker refused;
  // The answers serve three requests in turn: the state list, an update refused with false, and a
  // comment answer with no success member at all. Both of the latter must count as failures.
  refused.answers = {ok(R"({"data": {"workflowStates": {"nodes": [{"id": "s1", "name": "Todo"}]}}})"),
                     ok(R"({"data": {"issueUpdate": {"success": false}}})"), ok(R"({"data": {}})")};
  auto rc = refused.client();
  auto u = rc.update_issue_state("i", "todo");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "Failed to update issue state");
  auto cm = rc.create_comment("i", "x");
  ASSERT_FALSE(cm);
  EXPECT_EQ(cm.error().message, "Failed to create comment");

  Tracker bad;
  // Data without workflowStates is told apart from a list that lacks the wanted state.
  bad.answers = {ok(R"({"data": {}})")};
  auto b = bad.client().update_issue_state("i", "todo");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "Failed to fetch workflow states");
}

TEST(Linear, TheEndpointHasOneOverride) {
  zelk::repo::Context ctx;
  EXPECT_EQ(zelk::linear::endpoint(ctx), "https://api.linear.app/graphql");
  // The override is set in the context's own variables, so the process environment stays
  // untouched.
  ctx.env["ZELK_LINEAR_URL"] = "http://127.0.0.1:1/graphql";
  EXPECT_EQ(zelk::linear::endpoint(ctx), "http://127.0.0.1:1/graphql");
}

}  // namespace
