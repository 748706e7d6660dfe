// zelk env: the nested set of show, sign, verify, apply and down, read into the body's own
// record and handed to it. Its errors end through the error exit, also with --json; a verdict
// that fails (a stale or broken seal, a checkout short of its spec) ends with the status the
// body gives after its output.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/env.hpp"
#include "cli/commands/subcommand_help.hpp"
#include "env/env_cmd/env_cmd.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::env {

namespace {

std::string sub_help(std::string_view name) { return subcommand_help(env_cmd::kSubcommandHelp, name); }

cli::Arg json_flag() { return cli::Arg::flag("json"); }
cli::Arg no_deps_flag() { return cli::Arg::flag("no_deps").help(std::string(env_cmd::kNoDepsHelp)); }

}  // namespace

cli::Command declare() {
  using cli::Arg;
  return cli::Command("env")
      .about(std::string(env_cmd::kHelp))
      .sub(cli::Command("show").about(sub_help("show")).arg(no_deps_flag()).arg(json_flag()))
      .sub(cli::Command("sign").about(sub_help("sign")).arg(json_flag()))
      .sub(cli::Command("verify").about(sub_help("verify")).arg(json_flag()))
      .sub(cli::Command("apply")
               .about(sub_help("apply"))
               .arg(no_deps_flag())
               .arg(Arg::flag("force").help(std::string(env_cmd::kForceHelp)))
               .arg(Arg::flag("yes").help(std::string(env_cmd::kYesHelp)))
               .arg(json_flag()))
      .sub(cli::Command("down").about(sub_help("down")).arg(json_flag()))
      .subcommand_required();
}

Result<Env> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  Env r;
  if (name == "show") {
    r.command = env_cmd::Show{.no_deps = sub->flag("no_deps"), .json = sub->flag("json")};
  } else if (name == "sign") {
    r.command = env_cmd::Sign{.json = sub->flag("json")};
  } else if (name == "verify") {
    r.command = env_cmd::Verify{.json = sub->flag("json")};
  } else if (name == "apply") {
    r.command = env_cmd::Apply{.no_deps = sub->flag("no_deps"),
                               .force = sub->flag("force"),
                               .json = sub->flag("json"),
                               .yes = sub->flag("yes")};
  } else if (name == "down") {
    r.command = env_cmd::Down{.json = sub->flag("json")};
  } else {
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  auto status = env_cmd::handle(record->command, context, std::cout, env_cmd::terminal_ask(context));
  std::cout.flush();
  // The output is written; a failed verdict ends with its status.
  return Exit::error_or_status(status);
}

}  // namespace zelk::app::cmd::env
