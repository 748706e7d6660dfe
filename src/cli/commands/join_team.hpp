#pragma once
// zelk join-team: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::join_team {

struct JoinTeam {
  std::string org_slug;
  std::optional<std::string> repo;
};
Result<JoinTeam> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::join_team
