#pragma once
// Joining a cloud team: the current repository becomes routed through an
// organisation of the cloud service (`team_repos_cloud` in the global
// configuration), cloud sync is switched on, and the repository's team
// state is downloaded into `.zelk/bootstrap.json` under the working folder.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::cloud_join {

struct Io {
  std::ostream& out;
  bool colour = false;
};

// What a bootstrap held: the lengths of its arrays (0 for a member that is
// not one).
struct BootstrapCounts {
  std::uint64_t functions = 0;
  std::uint64_t intents = 0;
  std::uint64_t zones = 0;
  std::uint64_t teammates = 0;
};

// The team state of the repository with the cloud's `repo_id`, stored whole
// as `.zelk/bootstrap.json` below the context's working folder.
Result<BootstrapCounts> bootstrap(const repo::Context& context, const cloud_endpoint::CloudClient& client,
                                  const std::string& origin, const std::string& token, const std::string& repo_id);

// The whole command. `repo` replaces the name derived from the origin
// remote. The configuration is changed through its locked update, on the
// file as it stands then, so a change another command made while the
// requests ran is kept. The error's message is the line shown after "✗".
Result<void> join_team(const repo::Context& context, const std::string& org_slug,
                       const std::optional<std::string>& repo, const Io& io);

}  // namespace zelk::cloud_join
