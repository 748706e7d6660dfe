/*
 * Claims a zone with the cloud service and tells whether the current repository is routed through
 * it. Both functions load the configuration afresh on each call and keep no state of their own. A
 * claim resolves address and token before anything is sent, posts one JSON body, and turns a
 * failed request, status or parse into a short message.
 */
#include "cloud/cloud_zones/cloud_zones.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/team_host/checkout.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::cloud_zones {

bool cloud_routed_for_current_repo(const repo::Context& context) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  // With nothing recorded the answer is known without deriving the repository's name.
  if (cfg.team_repos_cloud.empty()) return false;
  return cfg.team_repos_cloud.contains(team_host::repo_name(context.cwd));
}

Result<CloudZoneClaim> claim_zone(const repo::Context& context, std::string_view zone_path,
                                  std::string_view claim_type) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  const std::optional<std::string> origin = cloud_endpoint::origin(context, cfg.cloud_url);
  if (!origin) return fail("not connected — run `zelk connect`");
  const std::optional<std::string> token = cloud_endpoint::token(context, cfg.cloud_api_token);
  if (!token) return fail("no cloud token — run `zelk connect`");
  Json body = Json::object();
  body["zone_path"] = std::string(zone_path);
  body["claim_type"] = std::string(claim_type);
  body["status"] = "active";
  http::Request req;
  req.method = "POST";
  req.url = *origin + "/api/v2/zones";
  req.headers.push_back({"Authorization", "Bearer " + *token, true});
  req.headers.push_back({"Content-Type", "application/json", false});
  req.body = json::dump(body);
  req.timeout = std::chrono::seconds(20);
  // The default client: the system's trust roots, no pinned certificate.
  cloud_endpoint::CloudClient client;
  client.timeout = std::chrono::seconds(20);
  auto res = client.send(std::move(req));
  if (!res) return fail(fmt::format("network: {}", res.error().message));
  // An error status is still a received response, so `res` is set for it and the range has to be
  // checked separately.
  if (res->status < 200 || res->status > 299) return fail(fmt::format("HTTP {}", cloud_request::status_line(res->status)));
  auto parsed = json::parse(res->body);
  if (!parsed) return fail(fmt::format("parse: {}", parsed.error().message));
  // A reply without a string at zone.id still counts as success, and `id` then keeps its default.
  CloudZoneClaim claim;
  if (parsed->is_object())
    if (auto zone = parsed->find("zone"); zone != parsed->end() && zone->is_object())
      if (auto id = zone->find("id"); id != zone->end() && id->is_string()) claim.id = id->get<std::string>();
  // Path, type and status repeat what was sent, not what the reply holds; only the id comes from
  // the service.
  claim.zone_path = std::string(zone_path);
  claim.claim_type = std::string(claim_type);
  claim.status = "active";
  return claim;
}

}  // namespace zelk::cloud_zones
