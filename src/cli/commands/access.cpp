// zelk access: the nested set of issue-key, list-keys, revoke-key, grant, list-grants,
// revoke-grant, check, enforce and scopes, read into the body's own record and handed to it.
// Its errors end through the error exit, also with --json.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/access.hpp"
#include "cloud/cmd_access/cmd_access.hpp"
#include "config/config.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::access {

namespace {

using cli::Arg;

// Defines the grammar of `zelk access`, reads the chosen subcommand into one cmd_access record and
// runs it. The small helpers build arguments that several subcommands share, so that their ids and
// rules stay equal. read looks values up by those ids, and its plain reads rely on declare having
// made the argument required or given it a default. run reads first, then loads the configuration,
// and passes both to cmd_access::run with standard output.
Arg org(std::string help = {}) { return Arg::option("org").required().help(std::move(help)); }
// The id and the flag differ: the user types `--scope`, once per scope, while read asks for
// "scopes". `--scope repo:read --scope intent:write` therefore arrives as a list of two. Being
// required, it keeps issue-key and grant from being called without a scope.
Arg scopes(std::string help = {}) { return Arg::option("scopes").long_flag("scope").list().required().help(std::move(help)); }
// Kept apart from the subcommands that revoke, which take no --json and whose records are filled
// without one.
Arg json_flag() { return Arg::flag("json"); }

// The exclusion between the two expiry options is stated in the help only. The grammar sets no
// conflict between them, and read passes on both values as given, without parsing either.
constexpr const char* kExpiresInHelp =
    "Expire the key after a relative span from now, e.g. `30d`, `12h`, `90m`, `2w`. Mutually exclusive with "
    "`--expires-at`";
constexpr const char* kExpiresAtHelp =
    "Expire the key at an absolute RFC 3339 instant, e.g. `2026-12-31T00:00:00Z`. Mutually exclusive with "
    "`--expires-in`";

}  // namespace

// Each subcommand takes the required --org, so the branches of read can fetch it without a test.
// An argument made optional here needs its read changed from text to opt_text as well.
cli::Command declare() {
  return cli::Command("access")
      .about("Agent access control — issue, list and revoke the org's API keys and per-agent scope grants "
             "(the console's Access page, from the terminal). Admin only; runs with your human cloud token, "
             "names the org with --org")
      .sub(cli::Command("issue-key")
               .about("Mint an org API key and print it once. The plaintext is shown a single time and never again "
                      "— the server keeps only a hash")
               .arg(org("The org that owns the key (slug)"))
               .arg(Arg::option("label").required().help("A human label so the key can be told apart in the list"))
               .arg(scopes("A scope the key is granted. Repeat for several: `--scope repo:read --scope "
                           "intent:write`. See `zelk access scopes`"))
               .arg(Arg::option("agent").help(
                   "Bind the key to an agent, so every call it makes is judged against that agent's grant as well "
                   "as against these scopes. The binding lives on the key row, so it holds whether or not the "
                   "caller sends an `X-Zelk-Agent` header — a key handed to a bot cannot pretend to be a person by "
                   "staying quiet"))
               .arg(Arg::option("expires_in").help(kExpiresInHelp))
               .arg(Arg::option("expires_at").help(kExpiresAtHelp))
               .arg(json_flag()))
      .sub(cli::Command("list-keys")
               .about("List the org's API keys (and runner tokens). Revoked keys are hidden unless `--all` is given")
               .arg(org())
               .arg(Arg::flag("all"))
               .arg(json_flag()))
      .sub(cli::Command("revoke-key")
               .about("Revoke an org API key by id. Idempotent — revoking an already-revoked key succeeds quietly")
               .arg(org())
               .arg(Arg::positional("id").required().help("The key id from `zelk access list-keys`")))
      .sub(cli::Command("grant")
               .about("Grant an agent a set of scopes, acting as a named member. Re-granting the same agent widens "
                      "(replaces) its live grant")
               .arg(org())
               .arg(Arg::option("agent").required().help("The agent this grant is for, e.g. `claude`, `gemini`"))
               .arg(Arg::option("member").required().help("The member the agent acts as — a GitHub login or a user id"))
               .arg(scopes())
               .arg(Arg::option("expires_in"))
               .arg(Arg::option("expires_at"))
               .arg(json_flag()))
      .sub(cli::Command("list-grants").about("List the org's agent grants").arg(org()).arg(json_flag()))
      .sub(cli::Command("revoke-grant")
               .about("Revoke an agent grant by id. Idempotent")
               .arg(org())
               .arg(Arg::positional("id").required().help("The grant id from `zelk access list-grants`")))
      .sub(cli::Command("check")
               .about("Ask what an agent may actually do in this org, acting as you.\n\n"
                      "This is the enforcement answer, not the grant list: it resolves the one grant keyed by "
                      "(agent, the member acting) and says whether it is live, lapsed or absent. Name a call with "
                      "`--method` and `--path` to get the verdict the server would give that exact request.")
               .arg(org())
               .arg(Arg::option("agent").required().help("The agent to answer for, e.g. `claude`"))
               .arg(Arg::option("method").default_value("GET").help("With `--path`, ask whether this exact call would pass"))
               .arg(Arg::option("path").help("With `--method`, the route to judge, e.g. `/api/v2/intents`"))
               .arg(json_flag()))
      .sub(cli::Command("enforce")
               .about("Turn the agent allow-list on or off for the org.\n\n"
                      "Off (the default) an agent the org has granted nothing is not stopped — only a grant that "
                      "exists is enforced. On, an agent with no grant is refused outright, which is what \"only "
                      "agents we named may act here\" means. Grants that exist bind either way.")
               .arg(org())
               .arg(Arg::positional("state", cli::Kind::Choice)
                        .choices({"on", "off"})
                        .required()
                        .help("`on` to require a grant, `off` to enforce only the grants that exist"))
               .arg(json_flag()))
      .sub(cli::Command("scopes").about("Print the scope vocabulary the server enforces").arg(org()).arg(json_flag()))
      .subcommand_required();
}

// Maps the subcommand name to its record. The fields are named in each initialiser, and C++ wants
// them in the order the struct declares them, so a reordered struct in cmd_access means reordering
// here too.
Result<Access> read(const cli::Matches& m) {
  const cli::Matches* s = m.sub();
  // The grammar requires a subcommand, yet every branch below dereferences s, so a null one must
  // leave as an error here.
  if (!s) return no_subcommand();
  const std::string& name = m.sub_name();
  // Starts with a default command that is never returned: each matching branch assigns its own,
  // and the last branch returns an error instead.
  Access r;
  if (name == "issue-key") {
    // org and label are required and read directly; agent and the two expiries may be absent, and
    // stay distinguishable from an empty text. A key without an agent is judged by its scopes
    // alone, as the help explains.
    r.command = cmd_access::IssueKey{.org = s->text("org"),
                                     .label = s->text("label"),
                                     .scopes = s->texts("scopes"),
                                     .agent = s->opt_text("agent"),
                                     .expires_in = s->opt_text("expires_in"),
                                     .expires_at = s->opt_text("expires_at"),
                                     .json = s->flag("json")};
  } else if (name == "list-keys") {
    // Both flags are plain booleans; without `--all` the record simply carries false, and hiding
    // revoked keys is left to the body.
    r.command = cmd_access::ListKeys{.org = s->text("org"), .all = s->flag("all"), .json = s->flag("json")};
  } else if (name == "revoke-key") {
    // No json field is set, because declare gives this subcommand no such flag. The same holds for
    // revoke-grant.
    r.command = cmd_access::RevokeKey{.org = s->text("org"), .id = s->text("id")};
  } else if (name == "grant") {
    // Here agent is required and so read as plain text, while in issue-key the same id is
    // optional. The scopes are the whole list for this grant, since granting again replaces the
    // live one.
    r.command = cmd_access::Grant{.org = s->text("org"),
                                  .agent = s->text("agent"),
                                  .member = s->text("member"),
                                  .scopes = s->texts("scopes"),
                                  .expires_in = s->opt_text("expires_in"),
                                  .expires_at = s->opt_text("expires_at"),
                                  .json = s->flag("json")};
  } else if (name == "list-grants") {
    r.command = cmd_access::ListGrants{.org = s->text("org"), .json = s->flag("json")};
  } else if (name == "revoke-grant") {
    r.command = cmd_access::RevokeGrant{.org = s->text("org"), .id = s->text("id")};
  } else if (name == "check") {
    // method has the default GET, so it is always present, but path has none. With just --org and
    // --agent the record holds "GET" and no path, which means that only path can show whether the
    // user named a call to judge.
    r.command = cmd_access::Check{.org = s->text("org"),
                                  .agent = s->text("agent"),
                                  .method = s->text("method"),
                                  .path = s->opt_text("path"),
                                  .json = s->flag("json")};
  } else if (name == "enforce") {
    // state is a choice in the grammar, so it arrives as "on" or "off" and is passed on as that
    // word, not as a boolean.
    r.command = cmd_access::Enforce{.org = s->text("org"), .state = s->text("state"), .json = s->flag("json")};
  } else if (name == "scopes") {
    // The subcommand that prints the vocabulary, not the "scopes" argument of issue-key and grant;
    // the two share only the word.
    r.command = cmd_access::Scopes{.org = s->text("org"), .json = s->flag("json")};
  } else {
    // Catches a name that declare offers but no branch handles, so the default command in r cannot
    // be run by mistake.
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  // Leaves before the configuration is loaded, so a command line that cannot be read touches
  // neither config nor cloud.
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  // A local that outlives the call below, which takes it along with the process context.
  const ::zelk::config::ZelkConfig config = ::zelk::config::ConfigDerudur::load(context);
  auto status = cmd_access::run(record->command, context, config, std::cout);
  // Pushes out what the body printed before the outcome is turned into an exit, so buffered output
  // comes ahead of an error message that follows. It runs on failure as well, as status is not
  // looked at until the next line.
  std::cout.flush();
  // Carries the body's own status on, where other commands end in plain success or an error.
  return Exit::error_or_status(status);
}

}  // namespace zelk::app::cmd::access
