#pragma once
// zelk access: its record, as its reader fills it from the parsed values.

#include "cloud/cmd_access/cmd_access.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::access {

// The body's own set: issue-key, list-keys, revoke-key, grant, list-grants, revoke-grant,
// check, enforce, scopes.
struct Access {
  cmd_access::AccessSubcommands command;
};
Result<Access> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::access
