#pragma once
// zelk skills: its record, as its reader fills it from the parsed values.

#include "setup/skills/skills.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::skills {

// The body's own set: list, emit, install.
struct Skills {
  ::zelk::skills::SkillsAction command;
};
Result<Skills> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::skills
