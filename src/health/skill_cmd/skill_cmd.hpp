#pragma once
// zelk skill: the cloud's cross-project agent-skill ledger. `record` sends one
// outcome, `stats` prints the statistics of a cell, `suggest` ranks the
// providers of the cell and names the winner. One request each, through the
// cloud-side commands' address, token and client.

#include <optional>
#include <string>
#include <variant>

#include "cloud/cloud_commands/cloud_commands.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::skill_cmd {

namespace skill {
struct Record {
  std::string json;
};
struct Stats {
  std::string category;
  std::optional<std::string> language;
  std::optional<std::string> layer;
};
struct Suggest {
  std::string category;
  std::optional<std::string> language;
  std::optional<std::string> layer;
  bool json = false;
};
using Action = std::variant<Record, Stats, Suggest>;
}  // namespace skill
Result<void> run_skill(const repo::Context& context, const skill::Action& action, const cloud_commands::Io& io);

}  // namespace zelk::skill_cmd
