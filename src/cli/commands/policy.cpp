// zelk policy.

#include "cli/app.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::policy {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("policy")
      .about("Derudu Architectural Invariant Policy Packs")
      .sub(cli::Command("add")
          .about("Add a standard architectural policy pack to your production.zelk.json")
          .arg(Arg::positional("pack_name").required().help(
              "The name of the pack (e.g., 'security', 'payments', 'web-app', 'owasp', 'airbnb-js', "
              "'google-style', 'pep-python')")))
      .sub(cli::Command("list")
          .about("List all available policy packs (with --json for machine output)")
          .arg(Arg::flag("json").help("Emit JSON instead of a pretty table")))
      .subcommand_required();
}

namespace {

Result<PolicySubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "add") {
    Add r;
    ZELK_TAKE(r.pack_name, reading::text(*sub, "pack_name"));
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Policy> read(const cli::Matches& m) { return reading::with_command<Policy>(read_nested(m)); }

// Both verbs start at the review engine's pack catalogue.
Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::policy
