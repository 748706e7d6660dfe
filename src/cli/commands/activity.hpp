#pragma once
// zelk activity: its record, as its reader fills it from the parsed values.

#include "session/activity_feed/activity_feed.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::activity {

using activity_feed::ActivitySubcommands;
using activity_feed::Emit;
using activity_feed::Tail;

struct Activity {
  ActivitySubcommands command;
};
Result<Activity> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::activity
