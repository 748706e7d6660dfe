/*
 * Builds requests for the live routes, sends them with the configured token and turns the replies
 * into JSON or an error text. Most functions fill a Call, which send() completes with address and
 * token, and then hand the response to checked_reply() or decode_cloud_json(), which differ in
 * their error wording. The host probe is the exception: it talks to the client directly, because
 * it needs the timing and reports failure as offline instead of as an error. The probe and the
 * cached sync status share ProbeCache, with key prefixes that keep their entries apart.
 */
#include "cloud/live_sync/live_sync.hpp"

#include <cctype>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/live_sync/probe_cache.hpp"
#include "cloud/team_host/checkout.hpp"
#include "config/config.hpp"
#include "zelk/json.hpp"

namespace zelk::live_sync {

namespace {

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The cloud call scheme with the given reply handling.
Result<Json> call_with(const repo::Context& ctx, const Call& call, Result<Json> (*reply)(const http::Response&)) {
  // A transport or token error is passed on unchanged, so the reply function only ever sees a real
  // response, whatever its status.
  auto response = send(ctx, call);
  if (!response) return std::unexpected(response.error());
  return reply(*response);
}

// The result already starts with "?", so callers must append further parameters with "&".
std::string repo_query(const repo::Context& ctx) { return "?repo=" + query_value(repo_name(ctx)); }

}  // namespace

Target target(const repo::Context& ctx) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  Target t;
  t.token = cloud_endpoint::token(ctx, cfg.cloud_api_token);
  t.origin = cloud_endpoint::origin_or(ctx, cfg.cloud_url, cloud_endpoint::kPublicApiOrigin);
  t.client = cloud_endpoint::cloud_http_client(cfg, ctx);
  return t;
}

// Unlike target(), this asks for the origin without a public fallback, so a token alone isn't
// enough to count as a configured host.
std::optional<Mothership> mothership_target(const repo::Context& ctx) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  auto token = cloud_endpoint::token(ctx, cfg.cloud_api_token);
  auto origin = cloud_endpoint::origin(ctx, cfg.cloud_url);
  if (!token || !origin) return std::nullopt;
  return Mothership{strip_slashes(*origin), *token};
}

std::string repo_name(const repo::Context& ctx) { return team_host::repo_name(ctx.cwd); }
std::string current_branch(const repo::Context& ctx) { return team_host::current_branch(ctx.cwd); }

std::string query_value(std::string_view value) { return http::percent_encode_unreserved(value); }

// Characters outside the set are dropped, not encoded: "../z-1?x" becomes "z-1x", which can't
// leave its path segment or start a query.
std::string path_id(std::string_view id) {
  std::string out;
  // The unsigned type matters because std::isalnum has undefined behaviour for negative values,
  // which bytes above 127 would be where char is signed.
  for (unsigned char c : id)
    if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
  return out;
}

// The timeout stays unset here; a caller that needs its own sets it on the returned Call.
Call make_call(std::string method, std::string path, std::optional<Json> body, const std::atomic<bool>* cancel) {
  Call c;
  c.method = std::move(method);
  c.path = std::move(path);
  c.body = std::move(body);
  c.cancel = cancel;
  return c;
}

Result<http::Response> send(const repo::Context& ctx, const Call& call) {
  Target t = target(ctx);
  if (!t.token) return fail(std::string(kNoToken));
  // The target was built for this call alone, so changing its client's timeout doesn't affect
  // later calls.
  if (call.timeout) t.client.timeout = *call.timeout;
  http::Request req;
  req.method = call.method;
  req.url = t.origin + call.path;
  req.headers.push_back({"Authorization", "Bearer " + *t.token, true});
  if (call.body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = json::dump(*call.body);
  }
  req.cancel = call.cancel;
  auto response = t.client.send(std::move(req));
  // Only a missing response is an error here. Replies such as 404 or 500 are returned as they are,
  // which lets callers give a status its own meaning, as resolve_impact() does.
  if (!response) return fail(fmt::format("Cloud unreachable: {}", response.error().message));
  return response;
}

Result<Json> checked_reply(const http::Response& r) {
  if (r.status < 200 || r.status > 299)
    return fail(fmt::format("Cloud returned {}", cloud_request::status_line(r.status)));
  auto value = json::parse(r.body);
  if (!value) return fail(fmt::format("Invalid JSON response: {}", value.error().message));
  return std::move(*value);
}

// Accepts the same statuses as checked_reply() but adds advice for the user: 403 gives "HTTP 403"
// plus the sign-in hint, and 500 gives just "HTTP 500".
Result<Json> decode_cloud_json(const http::Response& r) {
  if (r.status >= 200 && r.status <= 299) {
    auto value = json::parse(r.body);
    if (!value) return fail(fmt::format("Invalid response: {}", value.error().message));
    return std::move(*value);
  }
  std::string_view hint;
  if (r.status == 401 || r.status == 403) hint = " — sign in again with `zelk connect`";
  else if (r.status == 404) hint = " — this cloud doesn't serve that endpoint";
  return fail(fmt::format("HTTP {}{}", r.status, hint));
}

Result<Json> fetch_team_messages(const repo::Context& ctx, std::uint64_t limit, const std::atomic<bool>* cancel) {
  // send() would refuse as well, but checking first avoids looking up the repository for a request
  // that can't go out.
  if (!target(ctx).token) return fail(std::string(kNoToken));
  Call c = make_call("GET", fmt::format("/api/v1/live/messages{}&limit={}", repo_query(ctx), limit), std::nullopt, cancel);
  return call_with(ctx, c, checked_reply);
}

Result<Json> send_team_message(const repo::Context& ctx, const std::string& message,
                               const std::optional<std::string>& to, const std::atomic<bool>* cancel) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  Json body = Json::object();
  body["repo_full_name"] = repo_name(ctx);
  body["branch"] = current_branch(ctx);
  body["message"] = message;
  // The key is left out when there is no addressee, rather than sent as null.
  if (to) body["to"] = *to;
  Call c = make_call("POST", "/api/v1/live/messages", std::move(body), cancel);
  return call_with(ctx, c, checked_reply);
}

Result<Json> create_remote_zone(const repo::Context& ctx, const std::vector<std::string>& patterns,
                                const std::string& mode, const std::optional<std::string>& label) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  Json body = Json::object();
  body["repo_full_name"] = repo_name(ctx);
  body["patterns"] = patterns;
  body["mode"] = mode;
  if (label) body["label"] = *label;
  return call_with(ctx, make_call("POST", "/api/v1/live/zones", std::move(body)), decode_cloud_json);
}

Result<Json> delete_remote_zone(const repo::Context& ctx, const std::string& zone_id) {
  // send() refuses without a token before anything goes out.
  return call_with(ctx, make_call("DELETE", "/api/v1/live/zones/" + path_id(zone_id)), decode_cloud_json);
}

Result<Json> fetch_remote_zones(const repo::Context& ctx) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  return call_with(ctx, make_call("GET", "/api/v1/live/zones" + repo_query(ctx)), decode_cloud_json);
}

Result<Json> check_remote_zone(const repo::Context& ctx, const std::string& file_path) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  // A path such as "a&b.rs" must be encoded, or its "&" would begin a new parameter.
  Call c = make_call("GET", fmt::format("/api/v1/live/zones/check{}&file_path={}", repo_query(ctx), query_value(file_path)));
  return call_with(ctx, c, decode_cloud_json);
}

Result<Json> fetch_impacts_json(const repo::Context& ctx, const std::atomic<bool>* cancel) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  return call_with(ctx, make_call("GET", "/api/v1/live/impacts" + repo_query(ctx), std::nullopt, cancel), checked_reply);
}

Result<Json> resolve_impact(const repo::Context& ctx, const std::string& alert_id) {
  // send() refuses without a token before anything goes out.
  Json body = Json::object();
  body["alert_id"] = alert_id;
  auto response = send(ctx, make_call("POST", "/api/v1/live/impacts/resolve", std::move(body)));
  if (!response) return std::unexpected(response.error());
  // This must come before checked_reply(), which would turn the 404 into a general status error
  // and lose the alert's id.
  if (response->status == 404)
    return fail(fmt::format("no impact `{}` addressed to you — nothing was changed", alert_id));
  return checked_reply(*response);
}

Result<Json> fetch_sync_status_within(const repo::Context& ctx, std::chrono::seconds timeout,
                                      const std::atomic<bool>* cancel) {
  if (!target(ctx).token) return fail(std::string(kNoToken));
  Call c = make_call("GET",
                     fmt::format("/api/v1/live/sync/status{}&branch={}", repo_query(ctx), query_value(current_branch(ctx))),
                     std::nullopt, cancel);
  // Call keeps its timeout in milliseconds, so the whole seconds are converted; 3 s becomes 3000
  // ms.
  c.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  return call_with(ctx, c, checked_reply);
}

Result<Json> fetch_sync_status_cached(const repo::Context& ctx) {
  auto host = mothership_target(ctx);
  // Without an explicitly configured host there is no origin for the cache key, so the status is
  // fetched directly and not stored.
  if (!host) return fetch_sync_status_within(ctx, std::chrono::seconds(3));
  // Address, repository and branch are all part of the key, so switching branches can't bring up
  // another branch's answer.
  const std::string key = fmt::format("sync|{}|{}|{}", host->origin, repo_name(ctx), current_branch(ctx));
  const ProbeCache cache = ProbeCache::global(ctx);
  if (auto hit = cache.get(key)) {
    if (hit->ok) return hit->value;
    // A cached failure holds its error text as a JSON string, which is replayed as an error; an
    // entry of another type gets the general wording.
    return fail(hit->value.is_string() ? hit->value.get<std::string>() : std::string("Cloud unreachable"));
  }
  auto fresh = fetch_sync_status_within(ctx, std::chrono::seconds(3));
  // Failures are stored too, so repeated calls don't each wait up to three seconds for a host that
  // is down.
  if (fresh) cache.put(key, true, *fresh);
  else cache.put(key, false, Json(fresh.error().message));
  return fresh;
}

// Skips the cache lookup but stores its result, so a later check_mothership_status() can reuse it.
// The key must stay the same in both functions.
HostStatus check_mothership_fresh(const repo::Context& ctx) {
  auto host = mothership_target(ctx);
  if (!host) return {};
  const std::string key = fmt::format("mothership|{}|{}", host->origin, repo_name(ctx));
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx);
  cloud_endpoint::CloudClient client = cloud_endpoint::cloud_http_client(cfg, ctx);
  client.timeout = std::chrono::seconds(3);
  http::Request req;
  req.url = fmt::format("{}/api/v1/live/presence{}", host->origin, repo_query(ctx));
  req.headers.push_back({"Authorization", "Bearer " + host->token, true});
  // A steady clock isn't moved by changes to the system time, so the measured latency can't jump
  // or turn negative.
  const auto start = std::chrono::steady_clock::now();
  auto response = client.send(std::move(req));
  HostStatus status;
  if (response && response->status >= 200 && response->status <= 299) {
    status.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The peers are a bonus: a 2xx reply with an unreadable body or no developers array still
    // means online, with 0 peers.
    if (auto body = json::parse(response->body); body && body->is_object())
      if (auto devs = body->find("developers"); devs != body->end() && devs->is_array()) status.peers = devs->size();
    status.online = true;
  }
  Json value = Json::object();
  value["latency_ms"] = status.latency_ms;
  value["peers"] = status.peers;
  // An offline result is stored as well, with latency and peers at 0 and the online state in the
  // entry's own flag.
  ProbeCache::global(ctx).put(key, status.online, value);
  return status;
}

HostStatus check_mothership_status(const repo::Context& ctx) {
  auto host = mothership_target(ctx);
  if (!host) return {};
  const std::string key = fmt::format("mothership|{}|{}", host->origin, repo_name(ctx));
  if (auto hit = ProbeCache::global(ctx).get(key)) {
    // Reads one number from the cached value and gives 0 when the value isn't an object or the
    // field is absent or not an unsigned number.
    auto count = [&](const char* k) -> std::uint64_t {
      if (!hit->value.is_object()) return 0;
      auto it = hit->value.find(k);
      return it != hit->value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    // The values follow the field order of HostStatus. The age comes from the cache entry, whereas
    // a fresh probe leaves it at 0.
    return HostStatus{count("latency_ms"), count("peers"), hit->age_ms, hit->ok};
  }
  return check_mothership_fresh(ctx);
}

}  // namespace zelk::live_sync
