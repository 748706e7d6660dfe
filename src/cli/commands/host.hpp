#pragma once
// zelk host: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::host {

struct Start {
  std::uint16_t port = 0;
  bool tunnel = false;
  bool no_tls = false;
  bool foreground = false;
  bool install = false;
};
struct Invite {
  std::optional<std::string> for_user;
  std::int32_t max_uses = 0;
  std::int64_t expires_hours = 0;
};
struct Users {};
struct Kick {
  std::string username;
};
struct Status {};
struct Stop {};
struct Uninstall {};
using HostSubcommands = std::variant<Start, Invite, Users, Kick, Status, Stop, Uninstall>;
struct Host {
  HostSubcommands command;
};
Result<Host> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::host
