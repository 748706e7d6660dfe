#pragma once
// zelk plugin: its record, as its reader fills it from the parsed values.

#include "plugins/plugin_cmd/plugin_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::plugin {

// The body's own set: list, rescan, enable, disable, new, link, keygen, sign, verify, trust.
struct Plugin {
  plugin_cmd::PluginSubcommands command;
};
Result<Plugin> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::plugin
