#pragma once
// The bodies of `zelk radar` (show, conflicts, emit, status, privacy, sync,
// wire) and `zelk identity`. Each prints to the streams it is given and
// answers the exit status: 0, or 1 after an error line (an unknown kind or
// level, a dial or settings file that cannot be written, a failed sync).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "awareness/radar/radar.hpp"
#include "zelk/repo.hpp"

namespace zelk::radar_cmd {

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

struct EmitArgs {
  std::string kind = "editing";
  std::optional<std::string> file, symbol, intent, impact, agent;
  bool json = false;
};

// The one-line impact of changing `symbol` in `file` for an emitted event:
// the features it reaches ("affects A and B, +3 more"), else how many
// dependents to re-check ("12+ dependents to re-check"), else "nothing else
// calls it"; none when the analysis finds nothing to say.
std::optional<std::string> summarize_impact(const repo::Context& ctx, std::string_view file, std::string_view symbol);
// The same from one file's impact.
std::optional<std::string> impact_text(const std::vector<std::string>& features, std::uint64_t dependents,
                                       bool cut_short, bool leaf);

// The two terminal views of the radar. The header names the repository and
// its branch; ages count from `now` (milliseconds since the epoch). The feed
// shows only how many collisions there are; the conflicts view lists them.
struct ViewHeader {
  std::string repo;
  std::string branch;
};
// "59s", "1m", "23h", "1d": the age of `ts_ms` at `now_ms`, 0s for a time ahead.
std::string age_text(std::uint64_t now_ms, std::uint64_t ts_ms);
// `text` filled with spaces to `width` characters (not bytes), never cut.
std::string pad(std::string_view text, std::size_t width);
void print_feed(const std::vector<radar::Event>& events, const std::optional<std::string>& focus,
                std::size_t collisions, const ViewHeader& head, std::uint64_t now, Io io);
void print_conflicts(const std::vector<radar::Collision>& list, const ViewHeader& head, std::uint64_t now, Io io);

int run_show(const repo::Context& ctx, const std::optional<std::string>& focus, std::size_t limit, bool json, Io io,
             radar::Relay& relay = radar::cloud_relay());
int run_conflicts(const repo::Context& ctx, const std::optional<std::string>& as, bool all, bool json, Io io,
                  radar::Relay& relay = radar::cloud_relay());
int run_emit(const repo::Context& ctx, const EmitArgs& args, Io io, const radar::SyncLauncher& launcher = {});
int run_status(const repo::Context& ctx, bool json, Io io);
int run_privacy(const repo::Context& ctx, const std::optional<std::string>& level, bool json, Io io);
int run_sync(const repo::Context& ctx, bool json, bool quiet, Io io, radar::Relay& relay = radar::cloud_relay());
int run_wire(const repo::Context& ctx, bool undo, bool quiet, Io io);
int run_identity(const repo::Context& ctx, bool json, Io io);

}  // namespace zelk::radar_cmd

namespace zelk::radar_cmd {

// Starts `<program> radar sync --quiet` in the caller's directory, detached:
// its own session, standard streams on the null device, never waited for
// (an intermediate child that ends at once keeps it from becoming a zombie
// of a long-running caller). A failure to start is ignored.
radar::SyncLauncher detached_sync_launcher(std::filesystem::path program);

}  // namespace zelk::radar_cmd
