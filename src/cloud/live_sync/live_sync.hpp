#pragma once
// The live-sync client's plain requests to its one server, the cloud service
// or a self-hosted team host (both serve `/api/v1/live/*` in the same shapes):
// team messages, remote zones, impact alerts, the sync status and the host's
// reachability probe. Every call reads the configuration and the environment
// afresh through the context, sends "Authorization: Bearer <token>" and
// nothing else of its own, and answers the reply's JSON or a one-line error
// text. Query values are percent-encoded and ids in paths cut to letters,
// digits, "-" and "_", so a repository, branch or file name can neither end
// a value nor reach another route. Nothing is retried or stored, except the
// probe results in the probe cache.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "zelk/error.hpp"
#include "zelk/http.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_sync {

inline constexpr std::string_view kNoToken = "No cloud token configured";

// Where the calls go: the token (ZELK_CLOUD_TOKEN, else the stored one when
// the address does not come from the environment), the address without
// trailing "/" (ZELK_CLOUD_URL, the stored one, else the public service) and
// the shared client, 10 seconds per request.
struct Target {
  std::optional<std::string> token;
  std::string origin;
  cloud_endpoint::CloudClient client;
};
Target target(const repo::Context& context);

// A team host explicitly configured: both an address (no built-in default
// counts) and a token.
struct Mothership {
  std::string origin;  // without trailing "/"
  std::string token;
};
std::optional<Mothership> mothership_target(const repo::Context& context);

// The repository and branch the live routes name: the origin remote's
// owner/name ("local" without one) and the short branch ("unknown" when
// detached or outside a repository).
std::string repo_name(const repo::Context& context);
std::string current_branch(const repo::Context& context);

// "?repo=<enc>&branch=<enc>" pieces: every value percent-encoded.
std::string query_value(std::string_view value);
// An id for a path segment: only its letters, digits, "-" and "_".
std::string path_id(std::string_view id);

// One request to target.origin + path; "No cloud token configured" without a
// token (nothing is sent), "Cloud unreachable: {}" without a reply. A cancel
// flag that turns true stops the wait.
struct Call {
  std::string method = "GET";
  std::string path;  // with its query
  std::optional<Json> body;
  std::optional<std::chrono::milliseconds> timeout;  // the client's 10 s when unset
  const std::atomic<bool>* cancel = nullptr;
};
Result<http::Response> send(const repo::Context& context, const Call& call);
Call make_call(std::string method, std::string path, std::optional<Json> body = std::nullopt,
               const std::atomic<bool>* cancel = nullptr);

// A 2xx reply's body as JSON ("Invalid JSON response: {}"), else "Cloud
// returned {}" with the status and its reason phrase.
Result<Json> checked_reply(const http::Response& response);
// A 2xx reply's body as JSON ("Invalid response: {}"), else "HTTP {}" with the
// code and, for 401 and 403, a sign-in hint, for 404 that the server does not
// serve the route.
Result<Json> decode_cloud_json(const http::Response& response);

// Team messages: GET /api/v1/live/messages?repo=&limit=, and POST with
// {repo_full_name, branch, message[, to]}.
Result<Json> fetch_team_messages(const repo::Context& context, std::uint64_t limit,
                                 const std::atomic<bool>* cancel = nullptr);
Result<Json> send_team_message(const repo::Context& context, const std::string& message,
                               const std::optional<std::string>& to, const std::atomic<bool>* cancel = nullptr);

// Remote zones, decoded replies.
Result<Json> create_remote_zone(const repo::Context& context, const std::vector<std::string>& patterns,
                                const std::string& mode, const std::optional<std::string>& label);
Result<Json> delete_remote_zone(const repo::Context& context, const std::string& zone_id);
Result<Json> fetch_remote_zones(const repo::Context& context);
Result<Json> check_remote_zone(const repo::Context& context, const std::string& file_path);

// Impact alerts: the open ones of the repository, and one marked handled
// (404: "no impact `{}` addressed to you — nothing was changed").
Result<Json> fetch_impacts_json(const repo::Context& context, const std::atomic<bool>* cancel = nullptr);
Result<Json> resolve_impact(const repo::Context& context, const std::string& alert_id);

// The sync status of this repository and branch within `timeout`; the cached
// form keeps the answer for a few seconds (3 s per fetch).
Result<Json> fetch_sync_status_within(const repo::Context& context, std::chrono::seconds timeout,
                                      const std::atomic<bool>* cancel = nullptr);
Result<Json> fetch_sync_status_cached(const repo::Context& context);

// The team host's reachability: all zero and offline without a target.
struct HostStatus {
  std::uint64_t latency_ms = 0;
  std::uint64_t peers = 0;
  std::uint64_t age_ms = 0;
  bool online = false;
};
HostStatus check_mothership_fresh(const repo::Context& context);
// A probe of the last 20 seconds (5 after a failure) from the cache, else a fresh one.
HostStatus check_mothership_status(const repo::Context& context);

}  // namespace zelk::live_sync
