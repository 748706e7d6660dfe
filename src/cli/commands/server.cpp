// zelk server.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/secret_input.hpp"
#include "cli/commands/server.hpp"
#include "cloud/team_host/team_host.hpp"

namespace zelk::app::cmd::server {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("server")
      .about("Connect to a self-hosted Zelk Server for team collaboration")
      .sub(cli::Command("register")
          .about("Register a new account on a self-hosted Zelk Server")
          .arg(Arg::option("url").required().help("Server URL (e.g., http://localhost:3001)"))
          .arg(Arg::option("username").required().help("Username"))
          .arg(Arg::option("password").required().help("Password (\"-\" reads it from standard input)")))
      .sub(cli::Command("login")
          .about("Log in to a self-hosted Zelk Server")
          .arg(Arg::option("url").required().help("Server URL (e.g., http://localhost:3001)"))
          .arg(Arg::option("username").required().help("Username"))
          .arg(Arg::option("password").required().help("Password (\"-\" reads it from standard input)")))
      .sub(cli::Command("add-repo")
          .about("Register a repository with the connected Zelk Server")
          .arg(Arg::positional("repo_name").required().help("Repository name in owner/repo format")))
      .sub(cli::Command("status").about("Check connection to the configured Zelk Server"))
      .subcommand_required();
}

namespace {

Result<ServerSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "register") {
    Register r;
    ZELK_TAKE(r.url, reading::text(*sub, "url"));
    ZELK_TAKE(r.username, reading::text(*sub, "username"));
    ZELK_TAKE(r.password, reading::text(*sub, "password"));
    return r;
  }
  if (name == "login") {
    Login r;
    ZELK_TAKE(r.url, reading::text(*sub, "url"));
    ZELK_TAKE(r.username, reading::text(*sub, "username"));
    ZELK_TAKE(r.password, reading::text(*sub, "password"));
    return r;
  }
  if (name == "add-repo") {
    AddRepo r;
    ZELK_TAKE(r.repo_name, reading::text(*sub, "repo_name"));
    return r;
  }
  if (name == "status") {
    return Status{};
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Server> read(const cli::Matches& m) { return reading::with_command<Server>(read_nested(m)); }

namespace {

Result<std::string> password_of(const std::string& given) {
  auto resolved = secret_input::resolve(given, "password");
  if (!resolved) return std::unexpected(resolved.error());
  return **resolved;
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const team_host::Setup setup{ctx.process, std::cout, std::cerr, ctx.colour_stdout};
  int status = 0;
  if (auto* r = std::get_if<Register>(&record->command)) {
    auto password = password_of(r->password);
    if (!password) return Exit::error(password.error().message);
    status = team_host::server_register(setup, r->url, r->username, *password);
  } else if (auto* l = std::get_if<Login>(&record->command)) {
    auto password = password_of(l->password);
    if (!password) return Exit::error(password.error().message);
    status = team_host::server_login(setup, l->url, l->username, *password);
  } else if (auto* a = std::get_if<AddRepo>(&record->command)) {
    status = team_host::server_add_repo(setup, a->repo_name);
  } else {
    status = team_host::server_status(setup);
  }
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::server
