// The cloud verbs of `zelk recall`.

#include "memory/cloud_recall/cloud_recall.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "zelk/http.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::cloud_recall {

namespace cr = cloud_request;

namespace {

// Whitespace alone counts as blank, so a required option given as "  " is refused just like an
// empty one.
bool blank(const std::string& s) { return text::trim(s).empty(); }

}  // namespace

// Credentials are settled before the verb is looked at, so without a token the caller gets the
// token error even when a required option is blank. After that, one branch fills in the URL, the
// optional body, the digest and the JSON flag, and the shared tail sends the request and prints.
Result<void> run_recall(const CloudVerb& verb, const repo::Context& context, std::ostream& out) {
  const auto config = config::ConfigDerudur::load(context);
  cr::CloudCreds creds;
  ZELK_TAKE(creds, cr::recall_cloud_creds(context, config));
  const auto client = cloud_endpoint::cloud_http_client(config, context);
  std::string base = creds.base;
  while (base.ends_with('/')) base.pop_back();
  const auto enc = [](const std::string& s) { return http::percent_encode_unreserved(s); };

  std::string url;
  // The branches with a required parameter write its '?' themselves, so their optional parameters
  // start with '&'. Events has no required parameter and switches this to '?', which the push
  // helpers turn into '&' after the first parameter they write.
  char sep = '&';
  // Filled in for narration alone; its presence is what selects POST over GET further down.
  std::optional<Json> body;
  std::function<std::string(const Json&)> digest;
  bool json = false;
  if (const auto* v = std::get_if<Events>(&verb)) {
    // The match is exact, so "bugfix" is refused here, before a request goes out, although
    // "BugFix" is valid.
    if (v->intent_type && !intent_query::is_canonical_intent_type(*v->intent_type))
      return fail(fmt::format("Invalid --type '{}'. Must be one of: {}", *v->intent_type,
                              fmt::join(intent_query::kIntentTypes, ", ")));
    url = base + "/api/v2/episodic/recall";
    sep = '?';
    // The order of these calls is the order of the query string, which the tests compare
    // literally.
    cr::recall_push_str(url, sep, "event_type", v->event_type);
    cr::recall_push_str(url, sep, "agent_id", v->agent);
    cr::recall_push_str(url, sep, "focus_fn", v->focus_fn);
    cr::recall_push_str(url, sep, "focus_file", v->focus_file);
    cr::recall_push_str(url, sep, "repo", v->repo);
    cr::recall_push_str(url, sep, "intent_type", v->intent_type);
    cr::recall_push_i64(url, sep, "window_hours", v->window_hours);
    cr::recall_push_i64(url, sep, "limit", v->limit);
    digest = format_recall_events_table;
    json = v->json;
  } else if (const auto* v = std::get_if<Arc>(&verb)) {
    // The check trims but the request does not: the agent is encoded as given, so "a b" is sent as
    // a%20b.
    if (blank(v->agent)) return fail("--agent is required");
    url = base + "/api/v2/episodic/session-arc?agent_id=" + enc(v->agent);
    cr::recall_push_i64(url, sep, "window_hours", v->window_hours);
    cr::recall_push_i64(url, sep, "gap_minutes", v->gap_minutes);
    cr::recall_push_str(url, sep, "repo", v->repo);
    cr::recall_push_i64(url, sep, "limit", v->limit);
    // The formatter takes a second argument that `digest` has no room for, so a lambda fixes it to
    // the single-agent layout.
    digest = [](const Json& r) { return format_arc_segments_table(r, false); };
    json = v->json;
  } else if (const auto* v = std::get_if<MultiArc>(&verb)) {
    if (blank(v->agents)) return fail("--agents is required (comma-separated list)");
    // The whole list is encoded as one value: "a1,a2" becomes a1%2Ca2.
    url = base + "/api/v2/episodic/multi-session-arc?agent_ids=" + enc(v->agents);
    cr::recall_push_i64(url, sep, "window_hours", v->window_hours);
    cr::recall_push_i64(url, sep, "gap_minutes", v->gap_minutes);
    cr::recall_push_str(url, sep, "repo", v->repo);
    cr::recall_push_i64(url, sep, "limit", v->limit);
    digest = [](const Json& r) { return format_arc_segments_table(r, true); };
    json = v->json;
  } else if (const auto* v = std::get_if<Timeline>(&verb)) {
    if (blank(v->function_name)) return fail("--function-name is required");
    url = base + "/api/v2/episodic/timeline?function_name=" + enc(v->function_name);
    cr::recall_push_i64(url, sep, "window_hours", v->window_hours);
    cr::recall_push_str(url, sep, "repo", v->repo);
    cr::recall_push_i64(url, sep, "limit", v->limit);
    digest = format_timeline_table;
    json = v->json;
  } else if (const auto* v = std::get_if<AgentDigest>(&verb)) {
    if (blank(v->agent)) return fail("--agent is required");
    url = base + "/api/v2/episodic/agent-digest?agent_id=" + enc(v->agent);
    cr::recall_push_i64(url, sep, "window_hours", v->window_hours);
    cr::recall_push_str(url, sep, "repo", v->repo);
    cr::recall_push_i64(url, sep, "limit", v->limit);
    digest = format_agent_digest_table;
    json = v->json;
  } else {
    // This branch assumes the one alternative left. A new member of CloudVerb without its own
    // branch above would make std::get throw here.
    const auto& n = std::get<NarrateCloud>(verb);
    url = base + "/api/v2/episodic/narrate";
    Json b = Json::object();
    // These tests look at presence, not content, so an empty repo is sent as "repo":"", whereas
    // the GET verbs leave a blank repo out.
    if (n.window_hours) b["window_hours"] = *n.window_hours;
    if (n.event_type) b["event_type"] = *n.event_type;
    if (n.focus_file) b["focus_file"] = *n.focus_file;
    if (n.focus_fn) b["focus_fn"] = *n.focus_fn;
    if (n.repo) b["repo"] = *n.repo;
    if (n.tier) b["tier"] = *n.tier;
    if (n.limit) b["limit"] = *n.limit;
    body = std::move(b);
    digest = format_narrate_cloud;
    json = n.json;
  }
  Json reply;
  if (body) ZELK_TAKE(reply, cr::recall_post(client, url, creds.token, *body));
  else ZELK_TAKE(reply, cr::recall_get(client, url, creds.token));
  if (json) out << cr::reply_json_text(reply) << '\n';
  else out << digest(reply) << '\n';
  return {};
}

}  // namespace zelk::memory::cloud_recall
