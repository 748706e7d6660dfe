// The cloud tools that each make one request to the cloud service's REST
// interface and hand its JSON answer back re-indented: hand-over ledger,
// episodic views and per-commit reviews; and the nine workspace tools, which
// talk to the public workspace API.

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "helpers/redact_paths/redact_paths.hpp"
#include "zelk_redact/redact.hpp"
#include "mcp/server.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "health/skill_rank/skill_rank.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Turns tool calls into HTTP requests and the responses into tool results, along two separate
// paths. The cloud tools check their arguments, build a path or a JSON body and hand it to
// exchange, which finds the token, sends the request and maps the outcome to text; task creation
// and route suggestion send for themselves because they treat the answer differently. The
// workspace tools go through with_client, which picks a key, and then through ws_send and
// ws_reply, with error wording of their own. The one object kept between calls is the redactor in
// the hand-over push.
constexpr std::string_view kNoToken = "No cloud token configured. Run `zelk cloud login`.";

// "503 Service Unavailable", as the cloud request helpers spell a status.
std::string status_text(long status) { return cloud_request::status_line(status); }

// A string argument that is not blank, as sent.
std::optional<std::string> text_arg(const Json& args, std::string_view key) { return arg_nonblank(args, key); }

// One exchange of the cloud request pattern: token, address, request, and
// the answer as indented JSON or the label's error texts.
Json exchange(const ToolCall& call, std::string_view label, std::string_view method, const std::string& path,
              const std::optional<Json>& body, std::chrono::seconds timeout) {
  CloudTarget target = cloud_target(call.server.context());
  // The token is tested before anything is sent, so a machine that is not signed in gets the login
  // hint instead of a network or HTTP error.
  if (!target.token) return error_result(std::string(kNoToken));
  // The limit is a parameter because the endpoints differ: 20 s for most, 30 s for narrate and 60
  // s for review generation.
  target.client.timeout = timeout;
  auto res = cloud_send(call, target, method, path, body);
  if (!res) return error_result(fmt::format("{} request failed: {}", label, res.error().message));
  // The body is parsed before the status is looked at, so an answer that is not JSON is a parse
  // failure whatever its status. A 502 with an HTML page therefore reads "<label> parse failed
  // (HTTP 502 ...)", and the status stays visible in the text.
  auto parsed = json::parse(res->body);
  if (!parsed)
    return error_result(fmt::format("{} parse failed (HTTP {}): {}", label, status_text(res->status),
                                    parsed.error().message));
  // A status outside 200 to 299 is an error even when the JSON is valid. The answer goes into the
  // message in compact form, so the service's own explanation reaches the caller.
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("{} HTTP {}: {}", label, status_text(res->status), json::dump(*parsed)));
  return text_result(json::dump_pretty(*parsed));
}

// Query parameters in a fixed order; absent ones are left out.
struct Query {
  // Empty until the first parameter is added and starting with "?" from then on, so it can be
  // appended to a bare path as it is. page 2 and limit 10 give "?page=2&limit=10"; with neither,
  // the path stays unchanged.
  std::string text;
  // The value is encoded but the key is written raw, so keys must be url-safe literals.
  void add(std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    text += text.empty() ? "?" : "&";
    text += fmt::format("{}={}", key, url_encode(*value));
  }
  // Needs no encoding, because digits and a leading minus sign are legal in a query.
  void add(std::string_view key, const std::optional<std::int64_t>& value) {
    if (!value) return;
    text += text.empty() ? "?" : "&";
    text += fmt::format("{}={}", key, *value);
  }
};

constexpr std::chrono::seconds k20s{20};

// Builds the GET shared by the arc and digest tools. `required` serves as both the argument's name
// and the query key, and as it comes first, the later parameters can be joined with a plain "&".
// `gap` says whether gap_minutes is forwarded; when it is false, that argument is dropped
// silently.
Json episodic_arc(const ToolCall& call, std::string_view required, std::string_view missing, std::string_view path,
                  std::string_view label, bool gap) {
  auto id = text_arg(call.args, required);
  if (!id) return error_result(std::string(missing));
  std::string url = fmt::format("{}?{}={}", path, required, url_encode(*id));
  // An absent integer leaves its parameter out, so the default is the service's to choose.
  auto add_int = [&](std::string_view key) {
    if (auto v = arg_i64(call.args, key)) url += fmt::format("&{}={}", key, *v);
  };
  add_int("window_hours");
  if (gap) add_int("gap_minutes");
  if (auto repo = text_arg(call.args, "repo")) url += "&repo=" + url_encode(*repo);
  add_int("limit");
  return exchange(call, label, "GET", url, std::nullopt, k20s);
}

}  // namespace

Json tool_handover_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", arg_i64(call.args, "page"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "handover-cloud-list", "GET", "/api/v2/handovers" + q.text, std::nullopt, k20s);
}

Json tool_handover_cloud_push(const ToolCall& call) {
  // Just the four listed keys are copied, so other arguments are not forwarded. None of them is
  // required here: a call without them posts an empty object.
  Json body = Json::object();
  const repo::Context rctx = call.server.context().repo_context();
  // Stays empty when the context knows no home directory; the path redaction accepts that as an
  // optional.
  std::optional<std::string> home;
  if (rctx.home) home = rctx.home->string();
  for (const char* key : {"session_id", "agent_name", "summary", "token_count"}) {
    const Json* v = arg(call.args, key);
    if (!v) continue;
    // The summary leaves the machine scrubbed of credentials and with local
    // paths shortened.
    if (std::string_view(key) == "summary" && v->is_string()) {
      // Built on first use and reused by later calls; C++ guarantees that a function-local static
      // is initialised once even with several threads. Credentials are scrubbed first, and the
      // paths are shortened in the already scrubbed text.
      static const zelk_redact::Redactor redactor;
      body[key] = redact_paths::redact_local_paths(redactor.run(v->get<std::string>()), home);
    }
    else
      body[key] = *v;
  }
  return exchange(call, "handover-cloud-push", "POST", "/api/v2/handovers", body, k20s);
}

Json tool_episodic_session_arc(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "agent_id is required.", "/api/v2/episodic/session-arc", "session-arc", true);
}

// Takes the same arguments as the session arc except gap_minutes, which the final false keeps out
// of the request.
Json tool_episodic_agent_digest(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "agent_id is required.", "/api/v2/episodic/agent-digest", "agent-digest",
                      false);
}

Json tool_episodic_multi_session_arc(const ToolCall& call) {
  // The list is neither split nor checked here; it travels as one encoded value.
  return episodic_arc(call, "agent_ids", "agent_ids is required (comma-separated list).",
                      "/api/v2/episodic/multi-session-arc", "multi-session-arc", true);
}

Json tool_episodic_recall_cloud(const ToolCall& call) {
  Query q;
  // The text filters come first in this fixed order, then the integers. Blank ones are skipped, so
  // a call without filters asks for the bare recall path.
  for (const char* key : {"event_type", "agent_id", "focus_fn", "focus_file", "repo", "intent_type"})
    q.add(key, text_arg(call.args, key));
  q.add("window_hours", arg_i64(call.args, "window_hours"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "recall", "GET", "/api/v2/episodic/recall" + q.text, std::nullopt, k20s);
}

namespace {

// Filled by pr_ref after each field has been found present, so code holding one need not test for
// blanks. The number is not range-checked.
struct PrRef {
  std::string repo, platform;
  std::int64_t pr_number = 0;
};

// The pull request the review tools name; the first missing argument's text.
std::variant<PrRef, std::string> pr_ref(const Json& args) {
  // The checks stop at the first gap, so a call lacking all three arguments hears about repo
  // alone. The string alternative of the result means refusal. A platform other than the two named
  // in the message is still passed on for the service to judge.
  auto repo = text_arg(args, "repo");
  if (!repo) return std::string("repo is required (github full_name).");
  auto platform = text_arg(args, "platform");
  if (!platform) return std::string("platform is required ('github' or 'gitlab').");
  auto pr = arg_i64(args, "pr_number");
  if (!pr) return std::string("pr_number is required (integer).");
  return PrRef{*repo, *platform, *pr};
}

}  // namespace

Json tool_pr_commit_review_get(const ToolCall& call) {
  auto sha = text_arg(call.args, "commit_sha");
  if (!sha) return error_result("commit_sha is required.");
  auto ref = pr_ref(call.args);
  if (auto* missing = std::get_if<std::string>(&ref)) return error_result(*missing);
  const PrRef& pr = std::get<PrRef>(ref);
  // exchange tests the token too, but testing it here reports a missing sign-in ahead of an
  // unusable sha.
  if (!cloud_target(call.server.context()).token) return error_result(std::string(kNoToken));
  std::string segment;
  // The sha becomes a path segment, so just ASCII letters and digits are kept: "abc-12/3" becomes
  // "abc123". Spelling out the ranges keeps the result independent of the locale, which isalnum
  // would not.
  for (char c : *sha)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) segment += c;
  // Reached when the argument was not blank but held nothing usable, such as "--". Going on would
  // request the path with an empty segment.
  if (segment.empty()) return error_result("commit_sha contains no url-safe characters");
  return exchange(call, "commit-review-get", "GET",
                  fmt::format("/api/v2/pr/commit-reviews/{}?repo={}&platform={}&pr_number={}", segment,
                              url_encode(pr.repo), url_encode(pr.platform), pr.pr_number),
                  std::nullopt, k20s);
}

Json tool_pr_commit_review_list(const ToolCall& call) {
  auto ref = pr_ref(call.args);
  if (auto* missing = std::get_if<std::string>(&ref)) return error_result(*missing);
  const PrRef& pr = std::get<PrRef>(ref);
  // The three required parameters are present by now, so the query is already open and the
  // optional filter below can be joined with "&".
  std::string path = fmt::format("/api/v2/pr/commit-reviews?repo={}&platform={}&pr_number={}", url_encode(pr.repo),
                                 url_encode(pr.platform), pr.pr_number);
  // Trimmed before encoding, so surrounding blanks are not turned into part of the filter.
  if (auto t = text_arg(call.args, "intent_type")) path += "&intent_type=" + url_encode(trim_copy(*t));
  return exchange(call, "commit-review-list", "GET", path, std::nullopt, k20s);
}

// Posts the arguments as they came, with no check on this side; a refusal by the service comes
// back through exchange as an HTTP error. The 60 s limit is three times the usual one.
Json tool_pr_commit_review_generate(const ToolCall& call) {
  return exchange(call, "commit-review-generate", "POST", "/api/v2/pr/commit-review-generate", call.args,
                  std::chrono::seconds(60));
}

// Like review generation, this forwards the arguments unchanged as the body and leaves judging
// them to the service.
Json tool_episodic_narrate(const ToolCall& call) {
  return exchange(call, "narrate", "POST", "/api/v2/episodic/narrate", call.args, std::chrono::seconds(30));
}

Json tool_episodic_timeline(const ToolCall& call) {
  auto fn = text_arg(call.args, "function_name");
  if (!fn) return error_result("function_name is required.");
  // The required name opens the query, which is why the optional parameters can each bring their
  // own "&" without testing whether they are first.
  std::string path = "/api/v2/episodic/timeline?function_name=" + url_encode(*fn);
  if (auto v = arg_i64(call.args, "window_hours")) path += fmt::format("&window_hours={}", *v);
  if (auto repo = text_arg(call.args, "repo")) path += "&repo=" + url_encode(*repo);
  if (auto v = arg_i64(call.args, "limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "timeline", "GET", path, std::nullopt, k20s);
}

Json tool_impacts_cross_repo(const ToolCall& call) {
  auto fn = text_arg(call.args, "function_name");
  if (!fn) return error_result("function_name is required.");
  std::string path = "/api/v2/impacts/cross-repo?function_name=" + url_encode(*fn);
  if (auto v = arg_string(call.args, "exclude_repo")) path += "&exclude_repo=" + url_encode(*v);
  if (auto v = arg_string(call.args, "branch")) path += "&branch=" + url_encode(*v);
  if (auto v = arg_i64(call.args, "limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "cross-repo", "GET", path, std::nullopt, k20s);
}

Json tool_memory_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", arg_i64(call.args, "page"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "memory-cloud-list", "GET", "/api/v2/memory" + q.text, std::nullopt, k20s);
}

// The free-text note body of a memory push.
Json build_memory_push_body(const std::string& text, const Json& options) {
  // The note text comes from the parameter and not from `options`, so the caller decides how it is
  // cleaned; the push tool passes it trimmed.
  Json body = Json::object();
  body["body"] = text;
  // This is an allow-list: an option missing from it is dropped, and a listed one is copied with
  // whatever JSON type it has. "body" is left off, so the copy cannot overwrite the text set
  // above. A new field has to be added here to reach the service.
  for (const char* key : {"title", "kind", "repo_full_name", "entry_id", "section", "added_at", "added_by", "tags",
                          "sig", "sig_pubkey", "sig_key_id", "source_commit", "source_symbol", "source_symbol_hash",
                          "intent_id", "signer_key_id", "supersedes"})
    if (const Json* v = arg(options, key)) body[key] = *v;
  // The two validity bounds are read through arg_string, so they are sent just when that yields a
  // string, unlike the keys above, which keep their type.
  for (const char* key : {"valid_from", "valid_to"})
    if (auto v = arg_string(options, key)) body[key] = *v;
  return body;
}

Json tool_memory_cloud_push(const ToolCall& call) {
  // Both are read before either is judged, so that "both given" and "neither given" can get
  // separate messages. A blank value counts as not given, so a blank entry_id beside a real body
  // is treated as a free-text note.
  auto entry = arg_nonblank(call.args, "entry_id");
  auto text = arg_nonblank(call.args, "body");
  if (entry && text)
    return error_result(
        "pass either entry_id (to push a stored memory entry with its signature) or body (to push a free-text "
        "note), not both.");
  if (!entry && !text) return error_result("pass entry_id to push a stored memory entry, or body to push a free-text note.");
  // A stored entry is found in the project memory, which this build does not have.
  if (entry) return error_result("zelk_memory_cloud_push: the project memory is not built yet");
  // Past the checks above, `text` is certain to hold a value, so it is dereferenced directly.
  return exchange(call, "memory-cloud-push", "POST", "/api/v2/memory", build_memory_push_body(trim_copy(*text), call.args),
                  k20s);
}

// ---- agent-to-agent tasks -------------------------------------------------

namespace {

// The task id cut down to letters, digits, "-" and "_": the only part of the
// path that comes from the agent, so it can never reach another endpoint.
std::string safe_id(std::string_view id) {
  // Dropped characters leave no gap: "a/b 1" becomes "ab1". The result can be empty, and callers
  // must test for that, since an empty id would address the task collection instead of one task.
  std::string out;
  for (char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  return out;
}

// Shared by the get and patch tools; `body` is nullopt for a request without one. Three refusals
// come before any request, in this order: no id, no token, and an id that safe_id reduces to
// nothing.
Json a2a_by_id(const ToolCall& call, std::string_view label, std::string_view method, const std::optional<Json>& body) {
  auto id = text_arg(call.args, "id");
  if (!id) return error_result("id is required.");
  if (!cloud_target(call.server.context()).token) return error_result(std::string(kNoToken));
  const std::string safe = safe_id(*id);
  if (safe.empty()) return error_result("id contains no url-safe characters");
  return exchange(call, label, method, "/api/v2/a2a/tasks/" + safe, body, k20s);
}

}  // namespace

Json tool_a2a_task_get(const ToolCall& call) { return a2a_by_id(call, "a2a-task-get", "GET", std::nullopt); }

Json tool_a2a_task_patch(const ToolCall& call) {
  // The patch carries just the fields that were given, so changing the status alone does not
  // mention the others. It is built before the id is checked, which is harmless because a2a_by_id
  // refuses before it sends.
  Json body = Json::object();
  for (const char* key : {"status", "result", "error_message"})
    if (const Json* v = arg(call.args, key)) body[key] = *v;
  return a2a_by_id(call, "a2a-task-patch", "PATCH", body);
}

Json tool_a2a_task_list(const ToolCall& call) {
  Query q;
  q.add("status", text_arg(call.args, "status"));
  q.add("repo", text_arg(call.args, "repo"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "a2a-task-list", "GET", "/api/v2/a2a/tasks" + q.text, std::nullopt, k20s);
}

// Repeats the steps of exchange by hand because it needs another treatment of an answer that is
// not JSON: the text itself is shown instead of the parser's complaint.
Json tool_a2a_task_create(const ToolCall& call) {
  CloudTarget target = cloud_target(call.server.context());
  if (!target.token) return error_result(std::string(kNoToken));
  // A copy, because the arguments are const and the default below belongs to the request alone.
  Json body = call.args;
  if (body.is_object()) {
    const bool kind = arg_nonblank(body, "task_kind").has_value();
    const Json* criteria = arg(body, "acceptance_criteria");
    const bool given = criteria && criteria->is_array() && !criteria->empty();
    // The default applies when there is neither a non-blank task_kind nor a non-empty
    // acceptance_criteria array. {"title":"x"} gains task_kind "subtask",
    // {"acceptance_criteria":["a"]} goes out as it came, and an empty array counts as not given.
    if (!kind && !given) body["task_kind"] = "subtask";
  }
  target.client.timeout = k20s;
  auto res = cloud_send(call, target, "POST", "/api/v2/a2a/tasks", body);
  if (!res) return error_result(fmt::format("a2a-task-create request failed: {}", res.error().message));
  auto parsed = json::parse(res->body);
  if (!parsed) {
    // This branch covers every status, so even a 200 with plain text is an error. A blank body
    // gets a placeholder, so the message does not end after the colon.
    std::string text = trim_copy(res->body);
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status),
                                    text.empty() ? "(empty response body)" : text));
  }
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  return text_result(json::dump_pretty(*parsed));
}

// ---- workspace tools ------------------------------------------------------

namespace {

// What a workspace request needs, put together once per tool call. ws_send reads origin, key and
// http; source has no part in the request and is shown by the whoami tool.
struct WorkspaceClient {
  std::string origin;
  std::string key;
  std::string source;  // where the key came from
  cloud_endpoint::CloudClient http;
};

// An API error's text, or the answer.
using WsResult = std::variant<Json, std::string>;

std::string body_text(const std::string& body) {
  // A string under "error" in a JSON object is preferred; anything else falls back to the raw
  // body. {"error":"no such id"} gives "no such id", while {"error":{"code":1}} is returned whole.
  // An empty result tells ws_send to supply wording of its own.
  if (auto parsed = json::parse(body); parsed && parsed->is_object())
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) return e->get<std::string>();
  return trim_copy(body);
}

std::variant<WorkspaceClient, std::string> workspace_client(const McpContext& ctx) {
  const repo::Context rctx = ctx.repo_context();
  const config::ZelkConfig cfg = load_config(ctx);
  WorkspaceClient c;
  c.origin = cloud_endpoint::origin_or_public(rctx, cfg.cloud_url);
  // The order is the precedence: ZELK_API_KEY, then ZELK_CLOUD_TOKEN, then the stored token. Each
  // branch records its source next to the key, so the two must be changed together.
  if (auto key = cloud_endpoint::from_env(rctx, "ZELK_API_KEY")) {
    c.key = *key;
    c.source = "ZELK_API_KEY";
  } else if (auto token = cloud_endpoint::from_env(rctx, "ZELK_CLOUD_TOKEN")) {
    c.key = *token;
    c.source = "ZELK_CLOUD_TOKEN";
  } else if (auto stored = cloud_endpoint::token(rctx, cfg.cloud_api_token)) {
    // cloud_endpoint::token gives the stored token only while no address
    // comes from the environment.
    c.key = *stored;
    c.source = "signed-in token (zelk connect)";
  } else {
    return std::string("no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`");
  }
  c.http = cloud_endpoint::cloud_http_client(cfg, rctx.home);
  // Has to follow the assignment above, which replaces the whole client and would overwrite an
  // earlier timeout.
  c.http.timeout = std::chrono::seconds(30);
  return c;
}

WsResult ws_send(const ToolCall& call, const WorkspaceClient& c, std::string_view method, const std::string& path,
                 const std::optional<Json>& body = std::nullopt) {
  http::Request req;
  req.method = std::string(method);
  // `path` is joined as it stands, so it must begin with a slash and have its id and query encoded
  // already. "/models" becomes "<origin>/api/v2/public/models".
  req.url = c.origin + "/api/v2/public" + path;
  req.headers.push_back({"Authorization", "Bearer " + c.key, true});
  req.headers.push_back({"Accept", "application/json", false});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json", false});
    req.body = json::dump(*body);
  }
  // The server's cancel flag travels with the request; the polling loop of the messages tool tests
  // for cancellation separately while it sleeps between requests.
  req.cancel = call.server.cancel_flag();
  auto res = c.http.send(std::move(req));
  if (!res) return "network: " + res.error().message;
  const long s = res->status;
  if (s >= 200 && s <= 299) {
    // A success without content, such as a 204, becomes JSON null instead of a parse error, and
    // ws_reply then prints "null".
    if (trim_copy(res->body).empty()) return Json(nullptr);
    auto parsed = json::parse(res->body);
    if (!parsed) return "unexpected response: " + parsed.error().message;
    return std::move(*parsed);
  }
  // From here on the status is outside 200 to 299. With an empty body, 401 and 403 blame the key,
  // 404 reads "not found" and 500 reads "HTTP 500". A 404 with text shows the text alone, without
  // the number.
  const std::string text = body_text(res->body);
  if (s == 401 || s == 403)
    return text.empty() ? fmt::format("HTTP {}: the server refused this key", s) : fmt::format("HTTP {}: {}", s, text);
  if (s == 404) return text.empty() ? std::string("not found") : text;
  return text.empty() ? fmt::format("HTTP {}", s) : fmt::format("HTTP {}: {}", s, text);
}

// Takes the result by value so that the error text can be moved out of it.
Json ws_reply(WsResult r) {
  if (auto* e = std::get_if<std::string>(&r)) return error_result(std::move(*e));
  return text_result(json::dump_pretty(std::get<Json>(r)));
}

std::optional<std::string> ws_required(const Json& args, std::string_view key) { return arg_nonblank(args, key); }
// Copies the form ws_send gives to HTTP errors, with 0 as the status because no request was made:
// "HTTP 0: `id` is required".
std::string ws_missing(std::string_view key) { return fmt::format("HTTP 0: `{}` is required", key); }

// Runs `op` with a client, or answers the client's error.
template <class Op>
Json with_client(const ToolCall& call, Op op) {
  // The client lives in this frame and `op` gets a reference to it, so `op` must be done with it
  // when it returns. Callers test their required arguments before coming here, so a missing
  // argument is reported ahead of missing credentials.
  auto client = workspace_client(call.server.context());
  if (auto* e = std::get_if<std::string>(&client)) return error_result(std::move(*e));
  return op(std::get<WorkspaceClient>(client));
}

std::optional<std::string> opt_str(const Json& args, std::string_view key) { return arg_string(args, key); }

std::optional<std::string> latest_cursor(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::optional<std::string> best;
  for (const Json& e : v) {
    if (!e.is_object()) continue;
    auto c = e.find("created_at");
    if (c == e.end() || !c->is_string()) continue;
    // Stamps are compared as text, which matches time order as long as they share one layout and
    // offset: "T09:30" sorts before "T10:00". Elements without a string created_at were skipped
    // above, and if none has one the result is empty.
    if (!best || c->get<std::string>() >= *best) best = c->get<std::string>();
  }
  return best;
}

std::string messages_path(const std::string& id, const std::optional<std::string>& since,
                          const std::optional<std::uint32_t>& limit) {
  // The parameters are collected first so that the index picks the joiner. Id w1 with since 5 and
  // limit 10 gives "/workspaces/w1/messages?since=5&limit=10"; a blank since is left out.
  std::string path = "/workspaces/" + url_encode(id) + "/messages";
  std::vector<std::string> params;
  if (since && !trim_copy(*since).empty()) params.push_back("since=" + url_encode(trim_copy(*since)));
  if (limit) params.push_back(fmt::format("limit={}", *limit));
  for (std::size_t i = 0; i < params.size(); ++i) path += (i ? "&" : "?") + params[i];
  return path;
}

}  // namespace

Json tool_workspace_create(const ToolCall& call) {
  auto repo = ws_required(call.args, "repo");
  if (!repo) return error_result(ws_missing("repo"));
  auto intent = ws_required(call.args, "intent");
  if (!intent) return error_result(ws_missing("intent"));
  return with_client(call, [&](const WorkspaceClient& c) {
    Json body = Json::object();
    // Adds the trimmed value or nothing, so a blank optional argument does not reach the API as an
    // empty string. repo and intent have already passed the blank test and are therefore always
    // added.
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v && !trim_copy(*v).empty()) body[key] = trim_copy(*v);
    };
    put("repo", repo);
    put("branch", opt_str(call.args, "branch"));
    // The tool's `title` argument is sent to the API under the name "objective".
    put("objective", opt_str(call.args, "title"));
    put("intent", intent);
    put("intent_type", opt_str(call.args, "intent_type"));
    put("agent", opt_str(call.args, "agent"));
    put("prompt", opt_str(call.args, "prompt"));
    put("model", opt_str(call.args, "model"));
    return ws_reply(ws_send(call, c, "POST", "/workspaces", body));
  });
}

Json tool_workspace_prompt(const ToolCall& call) {
  auto id = ws_required(call.args, "id");
  if (!id) return error_result(ws_missing("id"));
  auto message = ws_required(call.args, "message");
  if (!message) return error_result(ws_missing("message"));
  return with_client(call, [&](const WorkspaceClient& c) {
    Json body = Json::object();
    // The message is sent exactly as given, surrounding blanks included, while the model name
    // below is trimmed.
    body["text"] = *message;
    if (auto model = opt_str(call.args, "model"); model && !trim_copy(*model).empty()) body["model"] = trim_copy(*model);
    return ws_reply(ws_send(call, c, "POST", "/workspaces/" + url_encode(*id) + "/prompt", body));
  });
}

Json tool_workspace_messages(const ToolCall& call) {
  auto id = ws_required(call.args, "id");
  if (!id) return error_result(ws_missing("id"));
  const std::optional<std::string> since = opt_str(call.args, "since");
  std::optional<std::uint32_t> limit;
  if (auto l = arg_i64(call.args, "limit")) limit = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*l));
  // An absent wait counts as 0 and a long one is cut to 300 s. Zero or a negative number selects
  // the single request below.
  std::int64_t wait = std::min<std::int64_t>(arg_i64(call.args, "wait").value_or(0), 300);
  return with_client(call, [&](const WorkspaceClient& c) -> Json {
    // Without a wait, the API's answer is returned in its own shape. With one, a successful result
    // is an object holding "replied" and "messages".
    if (wait <= 0) return ws_reply(ws_send(call, c, "GET", messages_path(*id, since, limit)));
    const auto start = std::chrono::steady_clock::now();
    const auto limit_time = std::chrono::seconds(wait);
    // Starts at the caller's `since` and moves on with the batches, so later polls ask from the
    // newest stamp seen and not from the beginning.
    std::optional<std::string> cursor = since;
    Json gathered = Json::array();
    bool replied = false;
    for (;;) {
      // The first request goes out at once, before any pause. A failed poll ends the call with its
      // error, and the messages gathered up to then are not returned.
      WsResult r = ws_send(call, c, "GET", messages_path(*id, cursor, limit));
      if (auto* e = std::get_if<std::string>(&r)) return error_result(std::move(*e));
      const Json& answer = std::get<Json>(r);
      if (answer.is_array()) {
        for (const Json& m : answer) {
          gathered.push_back(m);
          // Any role text other than "user" counts as a reply. The loop does not stop there, so
          // the rest of the batch is gathered as well.
          if (m.is_object())
            if (auto role = m.find("role"); role != m.end() && role->is_string() && role->get<std::string>() != "user")
              replied = true;
        }
        // An empty batch, or one without usable stamps, keeps the cursor where it was.
        if (auto next = latest_cursor(answer)) cursor = next;
      }
      if (replied) break;
      const auto elapsed = std::chrono::steady_clock::now() - start;
      // The deadline is looked at between requests, so the call can outlast `wait` by the time its
      // last request takes.
      if (elapsed >= limit_time) break;
      // Sleep the shorter of 2 s and the time left, waking early on cancel.
      const auto until = std::chrono::steady_clock::now() +
                         std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(2), limit_time - elapsed);
      // Sleeping in 50 ms steps lets a cancel be noticed quickly. With a wait of 5 s and 4.2 s
      // gone, the pause is 0.8 s, after which one last request is made.
      while (std::chrono::steady_clock::now() < until) {
        if (call.server.cancelled()) return error_result("network: cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Json out = Json::object();
    // False means the time ran out; "messages" can still hold entries, such as the user's own.
    out["replied"] = replied;
    out["messages"] = std::move(gathered);
    return text_result(json::dump_pretty(out));
  });
}

Json tool_workspace_list(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) {
    std::string path = "/workspaces";
    if (auto status = opt_str(call.args, "status"); status && !trim_copy(*status).empty())
      path += "?status=" + url_encode(*status);
    return ws_reply(ws_send(call, c, "GET", path));
  });
}

namespace {

// `suffix` is appended straight after the encoded id, so it is either empty or begins with a
// slash.
Json ws_by_id(const ToolCall& call, std::string_view method, std::string_view suffix) {
  auto id = ws_required(call.args, "id");
  if (!id) return error_result(ws_missing("id"));
  return with_client(call, [&](const WorkspaceClient& c) {
    return ws_reply(ws_send(call, c, method, "/workspaces/" + url_encode(*id) + std::string(suffix)));
  });
}

}  // namespace

Json tool_workspace_get(const ToolCall& call) { return ws_by_id(call, "GET", ""); }
// A POST without a body, so ws_send adds no Content-Type header.
Json tool_workspace_sleep(const ToolCall& call) { return ws_by_id(call, "POST", "/sleep"); }
Json tool_workspace_archive(const ToolCall& call) { return ws_by_id(call, "POST", "/archive"); }

Json tool_workspace_models(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) { return ws_reply(ws_send(call, c, "GET", "/models")); });
}

Json tool_workspace_whoami(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) {
    WsResult r = ws_send(call, c, "GET", "/whoami");
    // Adds where the key came from and which origin was asked, replacing fields of the same name.
    // Errors and answers that are not objects pass through unchanged. `j` points into `r`, so the
    // edit must be finished before `r` is moved.
    if (auto* j = std::get_if<Json>(&r); j && j->is_object()) {
      (*j)["token_source"] = c.source;
      (*j)["origin"] = c.origin;
    }
    return ws_reply(std::move(r));
  });
}

// The provider the skill ledger ranks best for a routing cell, or null.
Json tool_route_suggest(const ToolCall& call) {
  auto category = text_arg(call.args, "category");
  if (!category)
    return error_result("category is required (frontend|backend|infra|refactor|security-review|architecture-review).");
  // Sends for itself because a good answer is not passed on: the rows are ranked here and the
  // winner alone is returned.
  CloudTarget target = cloud_target(call.server.context());
  if (!target.token) return error_result(std::string(kNoToken));
  target.client.timeout = k20s;
  std::string path = "/api/v2/skill/stats?category=" + url_encode(*category);
  if (auto v = arg_string(call.args, "language")) path += "&language=" + url_encode(*v);
  if (auto v = arg_string(call.args, "layer")) path += "&layer=" + url_encode(*v);
  auto res = cloud_send(call, target, "GET", path);
  if (!res) return error_result(fmt::format("route-suggest request failed: {}", res.error().message));
  auto parsed = json::parse(res->body);
  if (!parsed)
    return error_result(fmt::format("route-suggest parse failed (HTTP {}): {}", status_text(res->status),
                                    parsed.error().message));
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("route-suggest HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  // When the ranking finds no winner, the result is a successful JSON null, so a caller has to
  // tell that apart from an error.
  auto winner = skill_rank::best(skill_rank::parse_stats_rows(*parsed));
  return text_result(json::dump_pretty(winner ? skill_rank::to_json(*winner) : Json(nullptr)));
}

}  // namespace zelk::mcp
