#pragma once
// zelk radar: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "awareness/radar/radar.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::radar {

struct Show {
  std::optional<std::string> focus;
  std::optional<std::size_t> limit;  // absent: 20 events
  bool json = false;
};
struct Conflicts {
  std::optional<std::string> as_actor;
  bool all = false;
  bool json = false;
};
struct Emit {
  std::string kind = "editing";
  std::optional<std::string> file, symbol, intent, impact, agent;
  bool json = false;
};
struct Wire {
  bool undo = false;
  bool quiet = false;
};
struct Status {
  bool json = false;
};
struct Privacy {
  std::optional<std::string> level;  // absent: show the current policy
  bool json = false;
};
struct Sync {
  bool json = false;
  bool quiet = false;
};
using RadarSubcommands = std::variant<Show, Conflicts, Emit, Wire, Status, Privacy, Sync>;

// True for exactly the seven verbs, compared whole and case-sensitively.
bool is_verb(std::string_view name);

struct Radar {
  std::optional<RadarSubcommands> command;  // absent for a bare `zelk radar`: the feed
  std::optional<std::string> focus;
  std::optional<std::size_t> limit;
  bool json = false;
};
Result<Radar> read(const cli::Matches& m);

// The detached `zelk radar sync --quiet` of this very program; none when its
// path cannot be verified.
::zelk::radar::SyncLauncher sync_launcher();

}  // namespace zelk::app::cmd::radar
