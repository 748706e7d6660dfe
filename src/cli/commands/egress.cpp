// zelk egress: broker and report, read into the body's own record and handed to it. Its errors
// end through the error exit, also with --json.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/egress.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/subcommand_help.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::egress {

namespace {

// Declares the egress command with its two subcommands and runs the chosen one. The reader goes by
// the subcommand's name, fills the matching egress_cmd record from that subcommand's own values
// and stores it in a single command field; run hands that field to egress_cmd::handle with the
// context and both standard streams. A missing or unknown subcommand becomes an error in the
// reader, before the body is called.
std::string sub_help(std::string_view name) { return subcommand_help(egress_cmd::kSubcommandHelp, name); }

}  // namespace

// The option names given here are the keys read asks for, and the subcommand names are compared
// there as plain text, so a rename has to be made in both places.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("egress")
      .about(std::string(egress_cmd::kHelp))
      .sub(cli::Command("broker")
               .about(sub_help("broker"))
               .arg(Arg::option("allow").value_name("ALLOW").default_value("").hide_default().help(
                   std::string(egress_cmd::kBrokerAllowHelp)))
               .arg(Arg::option("journal", Kind::Path).value_name("JOURNAL").required().help(
                   std::string(egress_cmd::kBrokerJournalHelp)))
               .arg(Arg::option("port_file", Kind::Path).value_name("PORT_FILE").help(
                   std::string(egress_cmd::kBrokerPortFileHelp))))
      .sub(cli::Command("report")
               .about(sub_help("report"))
               .arg(Arg::option("journal", Kind::Path).value_name("JOURNAL").required().help(
                   std::string(egress_cmd::kReportJournalHelp)))
               .arg(Arg::option("allow").value_name("ALLOW").default_value("").hide_default().help(
                   std::string(egress_cmd::kReportAllowHelp)))
               .arg(Arg::option("run").value_name("RUN").default_value("this run").help(
                   std::string(egress_cmd::kReportRunHelp)))
               .arg(Arg::flag("json")))
      .subcommand_required();
}

Result<Egress> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The grammar already requires a subcommand; this check keeps the dereferences below off a null
  // pointer.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  Egress r;
  if (name == "broker") {
    egress_cmd::Broker b;
    ZELK_TAKE(b.allow, reading::text(*sub, "allow"));
    std::string journal;
    ZELK_TAKE(journal, reading::text(*sub, "journal"));
    b.journal = journal;
    // Unlike the journal this option is not required; without it the field keeps the value Broker
    // starts with.
    if (auto port_file = sub->opt_text("port_file")) b.port_file = *port_file;
    r.command = std::move(b);
  } else if (name == "report") {
    egress_cmd::Report rep;
    std::string journal;
    ZELK_TAKE(journal, reading::text(*sub, "journal"));
    rep.journal = journal;
    ZELK_TAKE(rep.allow, reading::text(*sub, "allow"));
    // When the option is left out, this is the grammar's default text, "this run".
    ZELK_TAKE(rep.run, reading::text(*sub, "run"));
    rep.json = sub->flag("json");
    r.command = std::move(rep);
  } else {
    // A subcommand added in declare ends up here until it gets a branch of its own above.
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  auto done = egress_cmd::handle(record->command, context, std::cout, std::cerr);
  // std::cerr needs no such call, as it is unit-buffered from the start.
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::egress
