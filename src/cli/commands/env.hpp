#pragma once
// zelk env: its record, as its reader fills it from the parsed values.

#include "env/env_cmd/env_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::env {

// The body's own set: show, sign, verify, apply, down.
struct Env {
  env_cmd::EnvSubcommands command;
};
Result<Env> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::env
