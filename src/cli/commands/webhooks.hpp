#pragma once
// zelk webhooks: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::webhooks {

// The arguments are the cloud command's own.
using List = cloud_commands::webhooks::List;
using Create = cloud_commands::webhooks::Create;
using Delete = cloud_commands::webhooks::Delete;
using Toggle = cloud_commands::webhooks::Toggle;
using WebhooksAction = cloud_commands::webhooks::Action;

struct Webhooks {
  WebhooksAction command;
};
Result<Webhooks> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::webhooks
