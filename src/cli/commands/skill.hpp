#pragma once
// zelk skill: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::skill {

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
using SkillAction = std::variant<Record, Stats, Suggest>;
struct Skill {
  SkillAction command;
};
Result<Skill> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::skill
