#pragma once
// zelk propose-plan: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::propose_plan {

struct ProposePlan {
  std::optional<std::string> json;
  std::optional<std::string> file;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<std::string> todos;
};
Result<ProposePlan> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::propose_plan
