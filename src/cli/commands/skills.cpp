// zelk skills: list, emit and install the portable skill files.

#include "cli/app.hpp"
#include "cli/commands/skills.hpp"

#include <iostream>

#include <fmt/format.h>

#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::skills {

// Turns `zelk skills` into a call on the skills body: declare sets out the grammar, read turns the
// matches into one variant record, and run hands that record over and maps the outcome to an exit.
// A failed read ends the command before the body is called. The argument names in declare are the
// same strings read looks up, so a rename has to be made in both places.
cli::Command declare() {
  using cli::Arg;
  // The verb is filled in per subcommand: "Emit" gives "Emit a single skill by name (default:
  // all)".
  auto skill = [](const char* verb) {
    return Arg::option("skill").value_name("SKILL").help(fmt::format("{} a single skill by name (default: all)", verb));
  };
  auto all = [](const char* verb) {
    return Arg::flag("all").help(
        fmt::format("{} every bundled skill (the default when --skill is absent)", verb));
  };
  return cli::Command("skills")
      .about("Portable SKILL.md bundles (plural — distinct from `skill`, the routing ledger). Package Zelk's "
             "capabilities as installable skill files any agent (Claude Code / Codex / Gemini / Cursor) can "
             "discover and shell to. `list` shows the seed set; `emit` renders SKILL.md files to a directory; "
             "`install <agent>` drops them into that agent's skills directory")
      .sub(cli::Command("list")
               .about("List the bundled portable skills and what each one does")
               .arg(Arg::flag("json").help("Emit the catalog as a JSON array instead of a table")))
      .sub(cli::Command("emit")
               .about("Render SKILL.md files into a directory without installing them")
               .arg(Arg::option("agent").value_name("AGENT").default_value("claude").help(
                   "Target agent dialect — claude | codex | gemini | cursor"))
               .arg(skill("Emit"))
               .arg(all("Emit"))
               .arg(Arg::option("out").value_name("OUT").default_value(".").help(
                   "Output directory. Files land as `<out>/<name>/SKILL.md` (or `<out>/<name>.mdc` for Cursor)")))
      .sub(cli::Command("install")
               .about("Install the bundled skills into an agent's skills directory")
               .arg(Arg::positional("agent").value_name("AGENT").required().help(
                   "Target agent — claude | codex | gemini | cursor"))
               .arg(skill("Install"))
               .arg(all("Install"))
               .arg(Arg::flag("repo").help("Write into the repo's `.<agent>/` directory (current working directory) "
                                           "instead of the user's home skills directory")))
      .subcommand_required();
}

// The subcommand's name picks which alternative of the variant is filled; a missing or unknown one
// comes back as an error, not as an empty record.
Result<Skills> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  Skills r;
  if (name == "list") {
    // Written with the full path because a bare skills::List would be looked up in this command's
    // own namespace.
    r.command = ::zelk::skills::List{.json = sub->flag("json")};
  } else if (name == "emit") {
    ::zelk::skills::Emit e;
    ZELK_TAKE(e.agent, reading::text(*sub, "agent"));
    std::string out;
    ZELK_TAKE(out, reading::text(*sub, "out"));
    e.out = out;
    // Left empty when --skill is absent. Both this and --all are passed on as given; nothing here
    // chooses between them.
    e.skill = sub->opt_text("skill");
    e.all = sub->flag("all");
    r.command = e;
  } else if (name == "install") {
    ::zelk::skills::Install i;
    ZELK_TAKE(i.agent, reading::text(*sub, "agent"));
    i.skill = sub->opt_text("skill");
    i.all = sub->flag("all");
    i.repo = sub->flag("repo");
    r.command = i;
  } else {
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto done = ::zelk::skills::run(record->command, ctx.process, std::cout, ctx.colour_stdout);
  // Flushed before the outcome is looked at, so what the body has already written comes out ahead
  // of the error line on standard error.
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::skills
