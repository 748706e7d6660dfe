#pragma once
// Zone claims of a repository routed through a cloud team, mirrored to the
// cloud service so that teammates on other machines see the paths an agent
// claimed. The local zone is the sentinel's; these only tell the cloud.

#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::cloud_zones {

// One claim the cloud accepted.
struct CloudZoneClaim {
  std::string id;  // the cloud's id of the claim; empty when it gave none as text
  std::string zone_path;
  std::string claim_type;
  std::string status;  // "active"
};

// Whether the repository around the context's folder is routed to the
// cloud: its name (from the origin remote) is a key of the configuration's
// `team_repos_cloud`, compared exactly.
bool cloud_routed_for_current_repo(const repo::Context& context);

// Registers one claimed path: POST /api/v2/zones with {zone_path,
// claim_type, status "active"}, 20 seconds at most, never retried. The
// error's message is the text a caller quotes ("not connected — run `zelk
// connect`", "no cloud token — run `zelk connect`", "network: {}",
// "HTTP {}", "parse: {}").
Result<CloudZoneClaim> claim_zone(const repo::Context& context, std::string_view zone_path,
                                  std::string_view claim_type);

}  // namespace zelk::cloud_zones
