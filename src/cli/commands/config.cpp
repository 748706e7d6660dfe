// zelk config.

#include "cli/app.hpp"
#include "cli/commands/config.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::config {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("config")
      .about("Derudu global Zelk configuration (telemetry, api keys)")
      .sub(cli::Command("set")
          .about("Set a configuration value non-interactively")
          .arg(Arg::positional("key").required().help("The key to set (e.g., \"strict-mode\", \"api-key\")"))
          .arg(Arg::positional("value").required().help("The value to set")))
      .sub(cli::Command("reset-passcode")
          .about("Reset or change the strict-mode passcode")
          .arg(Arg::flag("force").help(
              "Force-reset: disables strict mode and clears passcode without verifying the old one")));
}

namespace {

Result<ConfigSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "set") {
    Set r;
    ZELK_TAKE(r.key, reading::text(*sub, "key"));
    ZELK_TAKE(r.value, reading::text(*sub, "value"));
    return r;
  }
  if (name == "reset-passcode") {
    ResetPasscode r;
    r.force = sub->flag("force");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

bool is_verb(std::string_view name) {
  return name == "set" || name == "reset-passcode";
}

Result<Config> read(const cli::Matches& m) {
  Config r;
  // The set is optional: read only when the line names one of its commands.
  if (m.sub() && is_verb(m.sub_name())) ZELK_TAKE(r.command, read_nested(m));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::config
