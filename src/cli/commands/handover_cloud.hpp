#pragma once
// zelk handover-cloud: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::handover_cloud {

// The arguments are the cloud command's own.
using List = cloud_commands::handover_cloud::List;
using Push = cloud_commands::handover_cloud::Push;
using HandoverCloudAction = cloud_commands::handover_cloud::Action;

struct HandoverCloud {
  HandoverCloudAction command;
};
Result<HandoverCloud> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::handover_cloud
