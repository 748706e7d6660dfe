#pragma once
// zelk skill: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::skill {

// The arguments are the cloud command's own.
using Record = cloud_commands::skill::Record;
using Stats = cloud_commands::skill::Stats;
using Suggest = cloud_commands::skill::Suggest;
using SkillAction = cloud_commands::skill::Action;

struct Skill {
  SkillAction command;
};
Result<Skill> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::skill
