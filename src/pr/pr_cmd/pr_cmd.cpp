// The pull-request commands of the cloud service.

#include "pr/pr_cmd/pr_cmd.hpp"

#include <fmt/format.h>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::pr_cmd {
namespace {

// What a command needs to talk to the service. The commands declare an empty one and let cloud()
// fill it, passing its error on when it fails.
struct Cloud {
  std::string base, token;
  cloud_endpoint::CloudClient client;
};

// The address is checked before the token, so with neither configured the message is "not
// connected".
Result<Cloud> cloud(const repo::Context& ctx) {
  auto config = config::ConfigDerudur::load(ctx);
  auto base = cloud_endpoint::origin(ctx, config.cloud_url);
  if (!base) return fail("not connected");
  auto token = cloud_endpoint::token(ctx, config.cloud_api_token);
  if (!token) return fail("no cloud token");
  Cloud c{*base, *token, cloud_endpoint::cloud_http_client(config, ctx)};
  // Set after the client is built, so it replaces the timeout the client came with.
  c.client.timeout = std::chrono::seconds(60);
  return c;
}

// The path is appended to the base unchanged: it must begin with a slash, and the caller encodes
// whatever it puts in the query. No body means no content type either; that differs from a body
// holding JSON null, which would be sent as "null".
Result<http::Response> send(const Cloud& c, std::string method, const std::string& path, std::optional<Json> body) {
  http::Request request;
  request.method = std::move(method);
  request.url = c.base + path;
  request.headers.push_back({"Authorization", "Bearer " + c.token, true});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  auto response = c.client.send(std::move(request));
  if (!response) return fail(fmt::format("network: {}", response.error().message));
  // Callers therefore only ever see a 2xx response; for other statuses the error carries the
  // status line and not the reply's body.
  if (response->status < 200 || response->status > 299) return fail(fmt::format("HTTP {}", cloud_request::status_line(response->status)));
  return response;
}

// Kept apart from send because feedback needs only the success of the call and does not read the
// reply.
Result<Json> parsed(const http::Response& response) {
  auto doc = json::parse(response.body);
  if (!doc) return fail(fmt::format("parse: {}", doc.error().message));
  return doc;
}

// Gives an empty string when git cannot be run, exits with an error or prints something that is
// not UTF-8; the review request is then sent with an empty head_sha. Trimming removes the newline
// git prints.
std::string head_sha(const repo::Context& ctx) {
  proc::Command c;
  c.program = "git";
  c.args = {"rev-parse", "HEAD"};
  c.cwd = ctx.cwd;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(30);
  auto run = proc::run(c);
  if (!run || run->exit_code != 0 || !text::is_utf8(run->out)) return {};
  return std::string(text::trim(run->out));
}

// Keeps at most cap bytes without splitting a UTF-8 character, by stepping back while the first
// dropped byte is a continuation byte. "aé" is the bytes 61 C3 A9; with cap 2, s[2] is A9, so end
// moves to 1 and the result is "a".
std::string cut_bytes(const std::string& s, std::size_t cap) {
  if (s.size() <= cap) return s;
  std::size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// A missing key, a string or a fraction all give 0. The caller must pass an object, which status
// ensures.
std::int64_t integer_or_zero(const Json& o, const char* key) {
  if (!o.contains(key)) return 0;
  const auto& v = o[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

std::string text_or(const Json& o, const char* key, std::string fallback) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : fallback;
}

}  // namespace

// Recurses through arrays and objects: {"a":[1,null]} becomes Object {"a": Array [Number(1),
// Null]}. Strings and keys go through dump, which adds the quotes and escapes.
std::string debug_notation(const Json& v) {
  if (v.is_null()) return "Null";
  if (v.is_boolean()) return fmt::format("Bool({})", v.get<bool>());
  if (v.is_number()) return fmt::format("Number({})", v.dump());
  if (v.is_string()) return fmt::format("String({})", v.dump());
  std::string out = v.is_array() ? "Array [" : "Object {";
  bool first = true;
  if (v.is_array()) {
    for (const auto& item : v) {
      out += (first ? "" : ", ") + debug_notation(item);
      first = false;
    }
    return out + "]";
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    out += fmt::format("{}{}: {}", first ? "" : ", ", Json(it.key()).dump(), debug_notation(it.value()));
    first = false;
  }
  return out + "}";
}

Result<void> review(const repo::Context& ctx, std::int32_t pr, bool dry_run, const std::optional<std::string>& base,
                    std::ostream& out) {
  Cloud c;
  ZELK_TAKE(c, cloud(ctx));
  Json body = Json::object();
  body["repo"] = live_sync::repo_name(ctx);
  body["pr_number"] = pr;
  body["head_sha"] = head_sha(ctx);
  // The key is present in every request, with null when no base was given.
  body["base_sha"] = base ? Json(*base) : Json(nullptr);
  body["platform"] = "github";
  body["dry_run"] = dry_run;
  http::Response response;
  ZELK_TAKE(response, send(c, "POST", "/api/v2/pr/review", body));
  Json answer;
  ZELK_TAKE(answer, parsed(response));
  // A dry run prints the preview text if the service sent one, else the whole reply, so an
  // unexpected shape still shows something.
  if (dry_run) {
    if (answer.is_object() && answer.contains("body_preview") && answer["body_preview"].is_string())
      out << answer["body_preview"].get<std::string>() << "\n";
    else
      out << answer.dump(2) << "\n";
    return {};
  }
  // Absent fields become null instead of failing. An event_id of "e1" and a comment id of 7 print
  // as: review event "e1" (posted comment id: Number(7)); a missing comment id prints as Null.
  Json event = answer.is_object() && answer.contains("event_id") ? answer["event_id"] : Json(nullptr);
  Json comment = answer.is_object() && answer.contains("posted_comment_id") ? answer["posted_comment_id"] : Json(nullptr);
  out << fmt::format("✓ review event {} (posted comment id: {})\n", event.dump(), debug_notation(comment));
  return {};
}

Result<void> status(const repo::Context& ctx, std::ostream& out) {
  Cloud c;
  ZELK_TAKE(c, cloud(ctx));
  std::string repo = live_sync::repo_name(ctx);
  // The name goes into the query encoded: an owner or name holding "&" or
  // "#" would otherwise change the request.
  http::Response response;
  ZELK_TAKE(response, send(c, "GET", "/api/v2/pr/events?repo=" + http::percent_encode_unreserved(repo), std::nullopt));
  Json answer;
  ZELK_TAKE(answer, parsed(response));
  // Points into answer. A reply that is no object, has no events or holds something other than an
  // array is treated like an empty list.
  const Json* events = answer.is_object() && answer.contains("events") && answer["events"].is_array() ? &answer["events"] : nullptr;
  if (!events || events->empty()) {
    out << fmt::format("No reviews yet for {}.\n", repo);
    return {};
  }
  out << fmt::format("Recent Zelk reviews for {}:\n", repo);
  for (const auto& e : *events) {
    // An entry that is not an object is replaced by an empty one, so the lookups below are valid
    // and it prints with the defaults: [] ? #0 risk 0/? and an empty summary.
    Json o = e.is_object() ? e : Json::object();
    out << fmt::format("  [{}] {} #{} risk {}/{} — {}\n", text_or(o, "generated_at", ""), text_or(o, "platform", "?"),
                       integer_or_zero(o, "pr_number"), integer_or_zero(o, "risk_score"), text_or(o, "risk_label", "?"),
                       cut_bytes(text_or(o, "ai_summary", ""), 100));
  }
  return {};
}

// Makes no request. The address is built from the configured origin, but cloud() must succeed
// first, so a token is required too.
Result<void> connect(const repo::Context& ctx, const std::string& platform, std::ostream& out) {
  out << fmt::format("Open this URL to install Zelk's {} App on your org:\n", platform);
  Cloud c;
  ZELK_TAKE(c, cloud(ctx));
  out << fmt::format("{}/install/{}\n", c.base, platform);
  return {};
}

Result<void> feedback(const repo::Context& ctx, const std::string& event_id, const std::string& verdict,
                      const std::optional<std::string>& note, std::ostream& out) {
  Cloud c;
  ZELK_TAKE(c, cloud(ctx));
  Json body = Json::object();
  body["event_id"] = event_id;
  body["verdict"] = verdict;
  body["note"] = note ? Json(*note) : Json(nullptr);
  http::Response response;
  // A 2xx status is enough; the reply's body is not parsed.
  ZELK_TAKE(response, send(c, "POST", "/api/v2/pr/feedback", body));
  out << "✓ feedback recorded\n";
  return {};
}

}  // namespace zelk::pr_cmd
