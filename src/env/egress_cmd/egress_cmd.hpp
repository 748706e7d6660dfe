#pragma once
// `zelk egress`: hold one confined run's allow-list on a loopback port for the
// whole run (`broker`), or read back what a run was allowed and what it was
// refused (`report`).

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk_egress/egress.hpp"

namespace zelk::egress_cmd {

inline constexpr std::string_view kHelp =
    "The agent phase's allowlist — hold it while a run is confined, or read back what a run was refused";

struct SubcommandHelp {
  std::string_view name;
  std::string_view help;
};
inline constexpr SubcommandHelp kSubcommandHelp[] = {
    {"broker",
     "Hold one run's allowlist on loopback. Started by Zelk's guard script before the wall goes up; runs until it "
     "is killed"},
    {"report", "What one run was allowed to reach, and what it asked for anyway"},
};

inline constexpr std::string_view kBrokerAllowHelp =
    "The endpoints this run may reach, as `host:port,host:port`. An empty list reaches nothing, which is the safe "
    "direction";
inline constexpr std::string_view kBrokerJournalHelp = "Where to append what was refused";
inline constexpr std::string_view kBrokerPortFileHelp =
    "Where to write the port once it is listening, so the guard script knows when it is safe to start the work";
inline constexpr std::string_view kReportJournalHelp = "The journal that run left behind";
inline constexpr std::string_view kReportAllowHelp =
    "The list it was given, so the report can say \"compared to what\"";
inline constexpr std::string_view kReportRunHelp = "Name the run, for a report that is being filed rather than read";

inline constexpr std::string_view kRefusalHint =
    "If the work genuinely needs one of those, add it to `[env.network]` in .zelk/settings.toml and run `zelk env "
    "sign`. If you did not expect it, something in the run's context asked for it — that is what the list is for.";

struct Broker {
  std::string allow;
  std::filesystem::path journal;
  std::optional<std::filesystem::path> port_file;
};
struct Report {
  std::filesystem::path journal;
  std::string allow;
  std::string run = "this run";
  bool json = false;
};
using EgressSubcommands = std::variant<Broker, Report>;

// Runs the subcommand. Relative paths are taken from the context's directory.
// `out` gets the report; `err` the broker's holding line. `broker` returns only
// when binding, announcing or serving fails.
Result<void> handle(const EgressSubcommands& command, const repo::Context& context, std::ostream& out,
                    std::ostream& err);

// The report as text for people (colour as the terminal allows).
std::string report_text(const zelk_egress::report::Report& report);

}  // namespace zelk::egress_cmd
