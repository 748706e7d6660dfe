// zelk webhooks.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/webhooks.hpp"

namespace zelk::app::cmd::webhooks {

// Declares the list, create, delete and toggle subcommands, turns the matched one into the cloud
// module's own action, and hands that to cloud_commands::run_webhooks with the standard streams.
// The argument ids declared here are the strings read_nested looks up, so a renamed argument or a
// new verb has to change in both places. run reads the whole record first, so a value that cannot
// be read ends the command before the cloud code is called.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("webhooks")
      .about("S2-WH: webhook configs CLI mirror of the cloud /api/v1/webhooks* endpoints. Operators who don't "
             "want to drive the dashboard can list / create / delete / toggle Slack/Discord webhook configs "
             "(impact_alert + live_event + presence channels) from the terminal. Org-scoped via the cloud "
             "token")
      .sub(cli::Command("list")
          .about("List the org's webhook configs. GET /api/v1/webhooks")
          .arg(Arg::flag("json")))
      .sub(cli::Command("create")
          .about("Create a new webhook config. POST /api/v1/webhooks")
          .arg(Arg::option("webhook_type").required().help(
              "Webhook destination kind (\"slack\" | \"discord\")"))
          .arg(Arg::option("webhook_url").required().help(
              "Inbound webhook URL (e.g. https://hooks.slack.com/services/...)"))
          .arg(Arg::option("events").help(
              "Comma-separated event subscriptions (e.g. \"impact_alert,live_event,presence\"). Defaults to "
              "\"impact_alert\" when omitted"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("delete")
          .about("Delete a webhook config by id. DELETE /api/v1/webhooks/{id}")
          .arg(Arg::positional("id").required())
          .arg(Arg::flag("json")))
      .sub(cli::Command("toggle")
          .about("Enable or disable a webhook config. POST /api/v1/webhooks/{id}/toggle")
          .arg(Arg::positional("id").required())
          .arg(Arg::option("enabled", Kind::Bool).required().help(
              "`true` enables the webhook; `false` disables it. Required, and read as the literal value "
              "`true` or `false`, because a bare `--enabled` would be ambiguous"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

Result<WebhooksAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // sub is dereferenced in each branch below, so a null one has to leave here, even though declare
  // also marks the subcommand as required.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "create") {
    Create r;
    ZELK_TAKE(r.webhook_type, reading::text(*sub, "webhook_type"));
    ZELK_TAKE(r.webhook_url, reading::text(*sub, "webhook_url"));
    // An omitted list stays absent here. The default named in the help is not filled in by this
    // reader, so the cloud code can tell "not given" from a given value.
    r.events = sub->opt_text("events");
    r.json = sub->flag("json");
    return r;
  }
  if (name == "delete") {
    Delete r;
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "toggle") {
    Toggle r;
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    // This is an option with a value, not a switch: `--enabled false` has to arrive as false, and
    // a switch could express that only by being left out.
    ZELK_TAKE(r.enabled, reading::boolean(*sub, "enabled"));
    r.json = sub->flag("json");
    return r;
  }
  // A verb added to declare without a branch above ends here as unrecognized, although the parser
  // accepted it.
  return unrecognized_subcommand(name);
}

}  // namespace

// read_nested yields only the action; with_command puts it into the command field of the record or
// passes the error on.
Result<Webhooks> read(const cli::Matches& m) { return reading::with_command<Webhooks>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  return Exit::cross_stderr_or_success(cloud_commands::run_webhooks(ctx.process, record->command, {std::cout, std::cin, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::webhooks
