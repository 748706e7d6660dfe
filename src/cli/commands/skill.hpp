#pragma once
// zelk skill: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "health/skill_cmd/skill_cmd.hpp"

namespace zelk::app::cmd::skill {

// The arguments are the cloud command's own.
using Record = skill_cmd::skill::Record;
using Stats = skill_cmd::skill::Stats;
using Suggest = skill_cmd::skill::Suggest;
using SkillAction = skill_cmd::skill::Action;

struct Skill {
  SkillAction command;
};
Result<Skill> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::skill
