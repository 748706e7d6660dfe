/*
 * Holds a run's allow-list on a port, or reports afterwards what the run was refused. handle()
 * picks the half by the variant. The broker half parses the list, binds, announces the port and
 * then stays in serve(), with its one status line on err. The report half parses the list again,
 * combines it with the journal and writes JSON or text to out.
 */
#include "env/egress_cmd/egress_cmd.hpp"

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/time.hpp"

namespace zelk::egress_cmd {

namespace {

// With an empty context directory, a relative path is left alone and resolves against the
// process's own directory.
std::filesystem::path from_cwd(const repo::Context& context, const std::filesystem::path& path) {
  if (path.is_absolute() || context.cwd.empty()) return path;
  return context.cwd / path;
}

Result<void> run_broker(const Broker& b, const repo::Context& context, std::ostream& err) {
  auto egress = zelk_egress::policy::Egress::from_arg(b.allow);
  if (!egress) return std::unexpected(egress.error());
  // Taken now because the list is moved into the broker on the next line.
  const std::string summary = egress->summary();
  auto broker = zelk_egress::broker::Broker::bind(std::move(*egress), from_cwd(context, b.journal),
                                                 [clock = context.clock] { return time::unix_seconds(clock()); });
  if (!broker) return std::unexpected(broker.error());
  // The port file is written after binding, when there is a port to announce, and before serve(),
  // which holds this thread.
  if (b.port_file) {
    if (auto announced = broker->announce(from_cwd(context, *b.port_file)); !announced) {
      return std::unexpected(announced.error());
    }
  }
  const auto port = broker->port();
  if (!port) return std::unexpected(port.error());
  err << fmt::format("zelk egress: holding the agent phase to {} (port {})\n", summary, *port);
  // Without the flush, the line could sit in the buffer for as long as serve() runs.
  err.flush();
  return broker->serve();
}

Result<void> run_report(const Report& r, const repo::Context& context, std::ostream& out) {
  const auto egress = zelk_egress::policy::Egress::from_arg(r.allow);
  if (!egress) return std::unexpected(egress.error());
  // A journal that is missing or unreadable is a run that was refused nothing.
  std::string journal;
  if (auto text = fs::read_file(from_cwd(context, r.journal), {.follow_links = true})) journal = std::move(*text);
  const auto report = zelk_egress::report::Report::read(r.run, *egress, journal);
  if (r.json) {
    out << json::dump_pretty(report.to_json()) << "\n";
  } else {
    out << report_text(report);
  }
  out.flush();
  return {};
}

}  // namespace

std::string report_text(const zelk_egress::report::Report& report) {
  const auto refusals = report.refusals();
  const auto permissions = report.permissions();
  std::string s = "\n";
  const std::string headline = report.headline();
  // A run with no refusals gets a green headline, any other a yellow one; the hint on widening the
  // list appears only with refusals.
  s += term::bold(refusals.empty() ? term::green(headline) : term::yellow(headline)) + "\n\n";
  if (!refusals.empty()) {
    s += term::bold("It wanted:") + "\n";
    for (const auto& line : refusals) s += "  " + term::yellow("·") + " " + line + "\n";
    s += "\n" + term::dim(kRefusalHint) + "\n\n";
  }
  if (!permissions.empty()) {
    s += term::bold("It was allowed:") + "\n";
    for (const auto& line : permissions) s += "  " + term::green("·") + " " + line + "\n";
  }
  s += "\n";
  return s;
}

Result<void> handle(const EgressSubcommands& command, const repo::Context& context, std::ostream& out,
                    std::ostream& err) {
  if (const auto* b = std::get_if<Broker>(&command)) return run_broker(*b, context, err);
  return run_report(std::get<Report>(command), context, out);
}

}  // namespace zelk::egress_cmd
