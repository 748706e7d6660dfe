// The session beat: a coding agent's session tells the sync target it is
// still alive. Unlike the other live requests it takes the stored token
// before ZELK_CLOUD_TOKEN and never reads ZELK_CLOUD_URL.

#include <fmt/format.h>

#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "config/config.hpp"
#include "live/event_context/event_context.hpp"
#include "live/sync_worker/sync_worker.hpp"
#include "zelk/text.hpp"

namespace zelk::sync_worker {

// Builds one POST and reduces its outcome to success or an error message. No retry or queueing
// happens here, so a beat that fails is simply reported to the caller.
Result<void> beat_session(const repo::Context& ctx, std::string_view session_id, std::string_view agent) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  std::string token;
  if (cfg.cloud_api_token) token = *cfg.cloud_api_token;
  else if (auto env = ctx.env.find("ZELK_CLOUD_TOKEN"); env != ctx.env.end()) token = env->second;
  else return fail(std::string(live_sync::kNoToken));
  // With no stored address the public origin is used. Trailing slashes are stripped because the
  // path appended below starts with its own, and a base ending in two slashes loses both.
  std::string base = cfg.cloud_url ? *cfg.cloud_url : std::string(cloud_endpoint::kPublicApiOrigin);
  while (!base.empty() && base.back() == '/') base.pop_back();
  Json body = Json::object();
  body["repo_full_name"] = event_context::repo_name(ctx);
  body["session_id"] = std::string(session_id);
  body["agent"] = std::string(agent);
  body["branch"] = event_context::current_branch(ctx);
  http::Request req;
  req.method = "POST";
  req.url = base + "/api/v1/live/sessions/beat";
  req.headers.push_back({"Authorization", "Bearer " + token, true});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::dump(body);
  auto response = cloud_endpoint::cloud_http_client(cfg, ctx).send(std::move(req));
  if (!response) return fail(fmt::format("Cloud unreachable: {}", response.error().message));
  // Any status outside 200 to 299 is an error, redirects included; the body of a successful answer
  // is not read.
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("Cloud returned {}", cloud_request::status_line(response->status)));
  return {};
}

std::optional<std::string> beat_session_id(const std::optional<std::string>& session, std::string_view stdin_text) {
  std::string id;
  // A given session decides the matter even when it is blank: the result is then none, and
  // standard input is not consulted as a second choice.
  if (session) {
    id = *session;
  } else {
    auto doc = json::parse(stdin_text);
    // Input that does not parse, is not an object, or has a session_id that is not a string gives
    // none, not an error.
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("session_id");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    id = it->get<std::string>();
  }
  std::string trimmed(text::trim(id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace zelk::sync_worker
