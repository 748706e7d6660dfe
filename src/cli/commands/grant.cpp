// zelk grant.

#include <string>

#include "cli/app.hpp"
#include "cli/commands/grant.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::grant {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kTtlMinsDefault = std::to_string(15);
  return cli::Command("grant")
      .about("Signed, expiring human grants for protected operations (AUDIT-SEC-04): delete / hard reset / "
             "force-push need a grant a human issues at a terminal — a logged intent alone never authorizes "
             "them")
      .sub(cli::Command("issue")
          .about("Issue a signed, expiring, one-time grant for a protected operation. Human-only: refuses "
                 "outside an interactive terminal and asks you to type the operation back. Signed with this "
                 "repo's identity key (`zelk identity` creates one)")
          .arg(Arg::option("op").required().help("The protected operation: delete | reset | force-push"))
          .arg(Arg::option("target").required().help(
              "What to authorize: a repo-relative path for `delete`, or the command form for shell ops (e.g. "
              "\"git reset --hard\")"))
          .arg(Arg::option("ttl_mins", Kind::U64).default_value(kTtlMinsDefault).help(
              "Minutes until the grant expires (default 15)"))
          .arg(Arg::flag("no_pin").help(
              "Skip pinning the current content/ref hash. Pinned grants (the default) void automatically if "
              "the file or HEAD moves")))
      .sub(cli::Command("list")
          .about("List pending grants with their validity")
          .arg(Arg::flag("json")))
      .sub(cli::Command("revoke")
          .about("Revoke a pending grant by id (always safe — no confirmation needed)")
          .arg(Arg::positional("grant_id").required().help("The grant id (from `zelk grant list`)")))
      .subcommand_required();
}

namespace {

Result<GrantAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "issue") {
    Issue r;
    ZELK_TAKE(r.op, reading::text(*sub, "op"));
    ZELK_TAKE(r.target, reading::text(*sub, "target"));
    ZELK_TAKE(r.ttl_mins, reading::u64(*sub, "ttl_mins"));
    r.no_pin = sub->flag("no_pin");
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "revoke") {
    Revoke r;
    ZELK_TAKE(r.grant_id, reading::text(*sub, "grant_id"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Grant> read(const cli::Matches& m) { return reading::with_command<Grant>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::grant
