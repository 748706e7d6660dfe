#pragma once
// zelk a2a-task: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::a2a_task {

// The arguments are the cloud command's own.
using Create = cloud_commands::a2a::Create;
using Get = cloud_commands::a2a::Get;
using List = cloud_commands::a2a::List;
using Delete = cloud_commands::a2a::Delete;
using Patch = cloud_commands::a2a::Patch;
using A2aTaskAction = cloud_commands::a2a::Action;

struct A2aTask {
  A2aTaskAction command;
};
Result<A2aTask> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::a2a_task
