// The tracker's GraphQL requests and the reading of its issue nodes.

#include "orchestrate/linear/linear.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "zelk/http.hpp"
#include "zelk/text.hpp"

namespace zelk::linear {

namespace {

// Sends a team's GraphQL requests by HTTP POST and turns the answers into issue records. Every
// request goes through LinearClient::graphql, which waits and repeats on status 429 and reports
// transport, status, parse and GraphQL errors as failures, so the other methods only meet a parsed
// document. They walk it with at_path and decide for themselves whether a missing part is a
// failure or just an empty member. Moving an issue takes two requests in a fixed order, since the
// update needs the id that the list of workflow states gives for a name.
constexpr std::string_view kDefaultEndpoint = "https://api.linear.app/graphql";

// The paths in parse_issue_node must match the names selected here. No cursor is requested, so one
// poll yields at most `first` issues. The children carry only ids because only their number is
// used.
constexpr std::string_view kPoll = R"(
query SymphonyPoll($teamKey: String!, $stateNames: [String!]!, $first: Int!) {
  issues(filter: {team: {key: {eq: $teamKey}}, state: {name: {in: $stateNames}}}, first: $first) {
    nodes {
      id identifier title description priority
      state { name }
      assignee { id name }
      branchName url dueDate
      parent { id identifier }
      project { id name }
      cycle { id name number }
      labels { nodes { name } }
      children { nodes { id } }
    }
  }
}
)";

constexpr std::string_view kStates = R"(
query TeamStates($slug: String!) {
  workflowStates(filter: {team: {key: {eq: $slug}}}) {
    nodes { id name }
  }
}
)";

constexpr std::string_view kUpdate = R"(
mutation UpdateIssue($id: String!, $stateId: String!) {
  issueUpdate(id: $id, input: {stateId: $stateId}) {
    success
  }
}
)";

constexpr std::string_view kComment = R"(
mutation CreateComment($issueId: String!, $body: String!) {
  commentCreate(input: {issueId: $issueId, body: $body}) {
    success
  }
}
)";

// The value at a path of member names, or null when a step is missing.
const Json* at_path(const Json& doc, std::initializer_list<std::string_view> path) {
  // The result points into `doc`, so it is valid only while that document lives unchanged.
  const Json* cur = &doc;
  for (auto key : path) {
    // A null in the middle, such as "assignee": null, stops the walk here instead of reaching
    // find.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(std::string(key));
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  // A JSON null at the last step comes back as a non-null pointer, so callers still check the
  // type.
  return cur;
}

// Missing, null and non-text values all give nullopt; a label name of 3 counts as no name.
std::optional<std::string> text_at(const Json& doc, std::initializer_list<std::string_view> path) {
  const Json* v = at_path(doc, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Makes "  in progress " and "In Progress" compare equal.
std::string normal_state(std::string_view name) { return std::string(text::trim(text::to_lower(name))); }

bool succeeded(const Json& doc, std::string_view field) {
  const Json* v = at_path(doc, {"data", field, "success"});
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

// A variable that is set but empty counts as unset.
std::string endpoint(const repo::Context& ctx) {
  if (auto v = ctx.var("ZELK_LINEAR_URL"); v && !v->empty()) return *v;
  return std::string(kDefaultEndpoint);
}

// Never reports a bad node: the plain text members fall back to "", the optional ones stay unset.
LinearIssue parse_issue_node(const Json& node) {
  LinearIssue i;
  i.id = text_at(node, {"id"}).value_or("");
  i.identifier = text_at(node, {"identifier"}).value_or("");
  i.title = text_at(node, {"title"}).value_or("");
  i.state = text_at(node, {"state", "name"}).value_or("");
  i.url = text_at(node, {"url"}).value_or("");
  if (const Json* labels = at_path(node, {"labels", "nodes"}); labels && labels->is_array()) {
    for (const auto& l : *labels) {
      if (auto name = text_at(l, {"name"})) i.labels.push_back(text::to_lower(*name));
    }
  }
  i.description = text_at(node, {"description"});
  i.branch_name = text_at(node, {"branchName"});
  i.assignee = text_at(node, {"assignee", "name"});
  i.project = text_at(node, {"project", "name"});
  i.cycle = text_at(node, {"cycle", "name"});
  // An unnamed cycle is shown by its number: 7 gives "Cycle 7", while 7.5 is no integer and leaves
  // the cycle unset.
  if (!i.cycle) {
    if (const Json* n = at_path(node, {"cycle", "number"}); n && n->is_number_integer()) {
      i.cycle = "Cycle " + n->dump();
    }
  }
  i.due_date = text_at(node, {"dueDate"});
  i.parent_id = text_at(node, {"parent", "id"});
  if (const Json* p = at_path(node, {"priority"}); p && p->is_number_integer()) {
    // is_number_integer holds for signed and unsigned values alike, so the value is read by its
    // stored kind before narrowing.
    i.priority = static_cast<std::int32_t>(p->is_number_unsigned() ? static_cast<std::int64_t>(p->get<std::uint64_t>())
                                                                   : p->get<std::int64_t>());
  }
  if (const Json* c = at_path(node, {"children", "nodes"}); c && c->is_array()) {
    // An empty array gives 0, which differs from the unset count of a node without children.
    i.child_count = static_cast<std::uint32_t>(c->size());
  }
  return i;
}

LinearClient::LinearClient(std::string api_key, std::string team_key, ClientOptions options)
    : api_key_(std::move(api_key)), team_key_(std::move(team_key)), options_(std::move(options)) {
  if (options_.endpoint.empty()) options_.endpoint = std::string(kDefaultEndpoint);
}

Result<Json> LinearClient::graphql(std::string_view query, const Json& variables) const {
  Json body = Json::object();
  body["query"] = std::string(query);
  body["variables"] = variables;
  // Dumped once, so each attempt sends the same bytes.
  const std::string text = json::dump(body);
  // The loop ends only by a return; `continue` needs attempt < 2, so attempts 0, 1 and 2 are the
  // limit.
  for (int attempt = 0;; ++attempt) {
    http::Request req;
    req.method = "POST";
    req.url = options_.endpoint;
    // The key is the whole header value, with no scheme word before it.
    req.headers = {{"Authorization", api_key_, true}, {"Content-Type", "application/json"}};
    req.body = text;
    req.connect_timeout = std::chrono::seconds(10);
    req.timeout = std::chrono::seconds(30);
    auto resp = http::send(req);
    if (!resp) return fail("Linear API request failed: " + resp.error().message);
    if (resp->status == 429 && attempt < 2) {
      // The shift gives factors 1 and 2, so a backoff of 5 ms waits 5 and then 10 ms.
      const auto wait = options_.backoff * (1 << attempt);
      if (options_.notices) {
        // Holds nothing when no mutex was given. The lock ends with this block, before the sleep,
        // so others writing to the stream are not held up for the whole wait.
        std::unique_lock<std::mutex> held;
        if (options_.notices_lock) held = std::unique_lock(*options_.notices_lock);
        *options_.notices << "Linear API rate limited, retrying in " << std::chrono::milliseconds(wait).count()
                          << "ms...\n";
      }
      std::this_thread::sleep_for(wait);
      continue;
    }
    // A third 429 ends here too and is reported like other statuses outside 200 to 299.
    if (resp->status < 200 || resp->status > 299) return fail("Linear API returned status " + http::status_text(resp->status));
    auto doc = json::parse(resp->body);
    if (!doc) return fail("Failed to parse Linear response: " + doc.error().message);
    if (doc->is_object()) {
      // The mere presence of "errors" fails the call, even when it is null or data came with it.
      if (auto it = doc->find("errors"); it != doc->end()) return fail("Linear GraphQL errors: " + json::dump(*it));
    }
    return std::move(*doc);
  }
}

Result<std::vector<LinearIssue>> LinearClient::fetch_candidate_issues(const std::vector<std::string>& states) const {
  Json vars = Json::object();
  vars["teamKey"] = team_key_;
  vars["stateNames"] = states;
  vars["first"] = 50;
  Json doc;
  ZELK_TAKE(doc, graphql(kPoll, vars));
  const Json* nodes = at_path(doc, {"data", "issues", "nodes"});
  // An empty array passes and gives an empty list; only a missing or wrongly typed one fails.
  if (!nodes || !nodes->is_array()) return fail("Invalid Linear response: missing issues.nodes");
  std::vector<LinearIssue> out;
  for (const auto& n : *nodes) out.push_back(parse_issue_node(n));
  // Priority 0 comes first and an unset one after 1. Identifiers compare as text, so "ENG-10"
  // precedes "ENG-9".
  std::stable_sort(out.begin(), out.end(), [](const LinearIssue& a, const LinearIssue& b) {
    const std::int32_t pa = a.priority.value_or(99);
    const std::int32_t pb = b.priority.value_or(99);
    if (pa != pb) return pa < pb;
    return a.identifier < b.identifier;
  });
  return out;
}

Result<void> LinearClient::update_issue_state(std::string_view issue_id, std::string_view state_name) const {
  Json vars = Json::object();
  vars["slug"] = team_key_;
  Json doc;
  ZELK_TAKE(doc, graphql(kStates, vars));
  const Json* nodes = at_path(doc, {"data", "workflowStates", "nodes"});
  if (!nodes || !nodes->is_array()) return fail("Failed to fetch workflow states");
  const std::string wanted = normal_state(state_name);
  std::optional<std::string> state_id;
  for (const auto& n : *nodes) {
    auto name = text_at(n, {"name"});
    // The first match ends the search. If its id is not text, the state is reported as not found.
    if (!name || normal_state(*name) != wanted) continue;
    state_id = text_at(n, {"id"});
    break;
  }
  if (!state_id) return fail(fmt::format("Workflow state '{}' not found for team '{}'", state_name, team_key_));
  Json update = Json::object();
  update["id"] = std::string(issue_id);
  update["stateId"] = *state_id;
  // Overwrites `doc`, so `nodes` must not be used after this; state_id is a copy and stays valid.
  ZELK_TAKE(doc, graphql(kUpdate, update));
  // A 200 answer is not enough: unless success is the boolean true, the move counts as failed.
  if (!succeeded(doc, "issueUpdate")) return fail("Failed to update issue state");
  return {};
}

Result<void> LinearClient::create_comment(std::string_view issue_id, std::string_view body) const {
  Json vars = Json::object();
  vars["issueId"] = std::string(issue_id);
  vars["body"] = std::string(body);
  Json doc;
  ZELK_TAKE(doc, graphql(kComment, vars));
  if (!succeeded(doc, "commentCreate")) return fail("Failed to create comment");
  return {};
}

}  // namespace zelk::linear
