// zelk msg.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/msg.hpp"
#include "cli/commands/reading.hpp"
#include "cloud/live_sync/msg_cmd.hpp"
#include "signed/local_blocks/local_blocks.hpp"

namespace zelk::app::cmd::msg {

// Sends a message or lists recent ones, depending on the subcommand. read_nested turns the chosen
// subcommand into one alternative of a variant, read wraps that in the record, and run picks the
// matching live-sync call by the alternative held. The status number of that call becomes the exit
// status.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("msg")
      .about("Send and receive messages between team members and AI agents")
      .sub(cli::Command("send")
          .about("Send a message to the team or a specific developer")
          .arg(Arg::positional("message").required().help("The message text"))
          .arg(Arg::option("to").help("Optional: send to a specific user (DM) instead of the whole team")))
      .sub(cli::Command("list")
          .about("List recent messages for this repository")
          .arg(Arg::option("limit", Kind::USize).default_value("20").help("Max messages to show (default: 20)"))
          .arg(Arg::flag("json").help("Output raw JSON")))
      .subcommand_required();
}

namespace {

// The names compared here must match those in declare. A name declared there without a branch here
// ends in the unrecognized-subcommand error.
Result<MsgSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "send") {
    Send r;
    ZELK_TAKE(r.message, reading::text(*sub, "message"));
    // An absent recipient stays empty, which means the whole team rather than one user.
    r.to = sub->opt_text("to");
    return r;
  }
  if (name == "list") {
    List r;
    // Without the option the grammar supplies "20", so the record's own 0 is replaced.
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Msg> read(const cli::Matches& m) { return reading::with_command<Msg>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  const live_sync::MsgSetup setup{context, std::cout, ctx.colour_stdout};
  int status = 0;
  if (const auto* send = std::get_if<Send>(&record->command)) {
    // msg_send receives this callback to emit the signed local block, which leaves the branch name
    // for it to supply. The lambda captures by reference, so it must not be kept beyond this call.
    auto block = [&](const std::string& message, const std::optional<std::string>& to, const std::string& branch) {
      return local_blocks::emit_message_block(context, message, to, branch);
    };
    status = live_sync::msg_send(setup, send->message, send->to, block);
  } else {
    // std::get throws on a different alternative; it holds here because the variant has two and
    // Send was ruled out above.
    const auto& list = std::get<List>(record->command);
    status = live_sync::msg_list(setup, list.limit, list.json);
  }
  std::cout.flush();
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::msg
