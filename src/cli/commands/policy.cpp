// zelk policy.

#include <fmt/format.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/reading.hpp"
#include "pr/pr_review/packs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::app::cmd::policy {

// The names given here (add, list, pack_name, json) are the keys read_nested looks up, so a rename
// has to be made in both places.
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

// Turns the chosen subcommand into an Add or a List. The arguments belong to the subcommand's own
// matches, so they are read from sub, while the name comes from m.
Result<PolicySubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // Both branches below dereference sub, so a missing subcommand has to leave here as an error.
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
  // A subcommand added to declare() but not handled above ends here as an error.
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Policy> read(const cli::Matches& m) { return reading::with_command<Policy>(read_nested(m)); }

// The rules file is the one in the working directory, as the review reads it.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (const auto* add = std::get_if<Add>(&record->command)) {
    auto done = zelk::pr::add_policy_pack(ctx.process.cwd, add->pack_name, std::cout, ctx.colour_stdout);
    std::cout.flush();
    if (!done) return Exit::error(done.error().message);
    return Exit::success();
  }
  // The record has two alternatives and Add has returned above, so this get finds a List; a third
  // alternative without its own branch would make it throw std::bad_variant_access.
  const auto& list = std::get<List>(record->command);
  auto packs = zelk::pr::list_policy_packs(ctx.process.cwd);
  // The JSON form returns before any heading or paint, so standard output holds one array and a
  // newline, an empty array when there are no packs.
  if (list.json) {
    Json arr = Json::array();
    for (const auto& p : packs) arr.push_back(p.to_json());
    std::cout << arr.dump() << "\n";
    std::cout.flush();
    return Exit::success();
  }
  zelk::term::Paint p{ctx.colour_stdout};
  std::cout << p.bold("Zelk policy packs") << "\n";
  for (const auto& pack : packs)
    std::cout << fmt::format("  {} {:<13} {:<13} {:>2} rule(s)  {}\n", pack.installed ? p.green("✓") : p.dim("·"),
                             p.cyan(pack.id), pack.category, pack.rule_count, pack.description);
  std::cout << fmt::format("\n  {} {} merges one into production.zelk.json\n", p.dim("↳"), p.cyan("zelk policy add <pack>"));
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::policy
