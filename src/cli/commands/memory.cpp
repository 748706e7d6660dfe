// zelk memory: the nested set of add, edit, forget, search, why, consolidate, import-claude-code
// and reflect, read into the memory body's own record and handed to it. A failure is the "✗"
// line on standard error.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/memory.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/subcommand_help.hpp"
#include "memory/signing/signing.hpp"
#include "session/session_store/session_store.hpp"
#include "worklog/embeddings/embeddings.hpp"
#include "zelk/paint.hpp"

namespace zelk::app::cmd::memory {

namespace mc = zelk::memory::cli;

namespace {

// Finds a verb's text in the memory body's own help table, so the name passed here must be the one
// that table uses.
std::string sub_help(std::string_view name) { return subcommand_help(mc::kSubcommandHelp, name); }

// Shared by edit, forget and why, which each take an id as their first positional.
constexpr const char* kIdHelp = "Memory entry id, e.g. mem-a1b2c3d4";
// Shared by the four verbs that print a report: why, consolidate, import-claude-code and reflect.
constexpr const char* kReportJson = "Print the structured JSON report instead of prose";

}  // namespace

// Declares eight verbs, each of which needs a branch of the same name in read. The first string of
// an argument is the key read looks up; value_name is only what the help shows.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("memory")
      .about(std::string(mc::kHelp))
      .sub(cli::Command("add")
               .about(sub_help("add"))
               .arg(Arg::positional("content").value_name("CONTENT").required().help(
                   "The memory content (≤1000 chars; truncated beyond that)"))
               .arg(Arg::option("section").value_name("SECTION").default_value("context").help(
                   "Section: convention | gotcha | context | active_work"))
               .arg(Arg::option("tags").value_name("TAGS").help("Comma-separated tags for searchability"))
               .arg(Arg::option("symbol").value_name("SYMBOL").help(
                   "Code anchor: `<repo-relative-path>#<identifier>`, e.g. `src/auth.rs#verify_token`. The symbol's "
                   "current text is sha256 fingerprinted; future reads flag the memory stale when the code changes or "
                   "disappears"))
               .arg(Arg::flag("json").help(
                   "Print a structured JSON result (the reconcile outcome + the entry as it landed) instead of prose. "
                   "This is the IPC contract the desktop app parses — keep it stable")))
      .sub(cli::Command("edit")
               .about(sub_help("edit"))
               .arg(Arg::positional("id").value_name("ID").required().help(kIdHelp))
               .arg(Arg::positional("content").value_name("CONTENT").required().help(
                   "The corrected content (≤1000 chars; truncated beyond that)"))
               .arg(Arg::option("tags").value_name("TAGS").help(
                   "Comma-separated replacement tags. Omit to keep the old tags"))
               .arg(Arg::flag("json").help("Print a structured JSON result instead of prose")))
      .sub(cli::Command("forget")
               .about(sub_help("forget"))
               .arg(Arg::positional("id").value_name("ID").required().help(kIdHelp))
               .arg(Arg::flag("hard").help("Erase the row entirely instead of closing its window"))
               .arg(Arg::flag("json").help("Print a structured JSON result instead of prose")))
      .sub(cli::Command("search")
               .about(sub_help("search"))
               .arg(Arg::positional("query").value_name("QUERY").required().help("What to look for"))
               .arg(Arg::flag("json").help("Print raw JSON results instead of the table"))
               .arg(Arg::flag("all").help("Include superseded (audit-trail) and decayed-out entries")))
      .sub(cli::Command("why")
               .about(sub_help("why"))
               .arg(Arg::positional("id").value_name("ID").required().help(kIdHelp))
               .arg(Arg::flag("json").help(kReportJson)))
      .sub(cli::Command("consolidate")
               .about(sub_help("consolidate"))
               .arg(Arg::option("section").value_name("SECTION").help(
                   "Limit the pass to one section: convention | gotcha | context"))
               .arg(Arg::flag("json").help(kReportJson)))
      .sub(cli::Command("import-claude-code")
               .about(sub_help("import-claude-code"))
               .arg(Arg::option("source_dir").value_name("SOURCE_DIR").help(
                   "Override the source directory. Defaults to `~/.claude/projects/<encoded-cwd>/memory` for the "
                   "current repo"))
               .arg(Arg::option("agent").value_name("AGENT").default_value("claude").help(
                   "Which agent's memory to import. Only `claude` is supported today; any other value prints a plain "
                   "\"not yet supported\" line"))
               .arg(Arg::flag("dry_run").help("Report what WOULD import without writing anything"))
               .arg(Arg::flag("json").help(kReportJson)))
      .sub(cli::Command("reflect")
               .about(sub_help("reflect"))
               .arg(Arg::option("window_hours", Kind::U64).value_name("WINDOW_HOURS").help(
                   "How far back to read episodic signals (default 720h = 30 days)"))
               .arg(Arg::flag("dry_run").help("Report the candidate patterns without writing anything"))
               .arg(Arg::flag("json").help(kReportJson)))
      .subcommand_required()
      .help_when_bare();
}

// Fills the memory body's own action types directly, so run can hand the variant over without
// translating it. Content, id and query are required and go through ZELK_TAKE; the rest are
// optional values or flags.
Result<Memory> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // Starts out holding the variant's first alternative. Each known verb overwrites it and an
  // unknown one returns an error, so that starting value never leaves this function.
  Memory r;
  if (name == "add") {
    mc::Add a;
    ZELK_TAKE(a.content, reading::text(s, "content"));
    // Repeats the default declared for `--section`, so the record holds a section even if the
    // matches carry none. Keep the two alike.
    a.section = s.opt_text("section").value_or("context");
    a.tags = s.opt_text("tags");
    a.symbol = s.opt_text("symbol");
    a.json = s.flag("json");
    r.command = a;
  } else if (name == "edit") {
    mc::Edit a;
    ZELK_TAKE(a.id, reading::text(s, "id"));
    ZELK_TAKE(a.content, reading::text(s, "content"));
    // Kept optional on purpose: no `--tags` means the old tags stay, which an empty string could
    // not express.
    a.tags = s.opt_text("tags");
    a.json = s.flag("json");
    r.command = a;
  } else if (name == "forget") {
    mc::Forget a;
    ZELK_TAKE(a.id, reading::text(s, "id"));
    // Without the flag the entry's window is closed and the row stays; with it the row is erased.
    a.hard = s.flag("hard");
    a.json = s.flag("json");
    r.command = a;
  } else if (name == "search") {
    mc::Search a;
    ZELK_TAKE(a.query, reading::text(s, "query"));
    a.json = s.flag("json");
    a.all = s.flag("all");
    r.command = a;
  } else if (name == "why") {
    mc::Why a;
    ZELK_TAKE(a.id, reading::text(s, "id"));
    a.json = s.flag("json");
    r.command = a;
  } else if (name == "consolidate") {
    // An absent section stays empty and means the pass is not limited to one.
    r.command = mc::Consolidate{s.opt_text("section"), s.flag("json")};
  } else if (name == "import-claude-code") {
    // Filled by position, with dry_run ahead of json. Both are bool, so swapping them would
    // compile and turn a request for JSON into a dry run. The agent falls back to the "claude"
    // declared above.
    r.command = mc::ImportClaudeCode{s.opt_text("source_dir"), s.opt_text("agent").value_or("claude"),
                                     s.flag("dry_run"), s.flag("json")};
  } else if (name == "reflect") {
    // No default is applied here: without `--window-hours` the value stays empty, and the 720
    // hours named in the help are left to the memory body.
    r.command = mc::Reflect{s.opt_u64("window_hours"), s.flag("dry_run"), s.flag("json")};
  } else {
    return unrecognized_subcommand(name);
  }
  return r;
}

// Builds the services the memory body works with, then runs the action against the store. The body
// gets the model, the embeddings and the session lookup as callbacks, so it needs to know nothing
// of how they are configured.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  // Both settings are read once, before the callbacks are made, and copied into them, so every
  // call within one run uses the same settings.
  const auto embed_settings = embeddings::from_config(context);
  const auto model_settings = zelk::memory::model_settings_from_config(context);
  mc::Services services;
  services.write.model = [model_settings](std::string_view prompt) {
    return zelk::memory::call_ai(prompt, model_settings);
  };
  // A failed embedding becomes an empty optional and its error is dropped here, so the body sees
  // only that there is no vector.
  services.write.embed = [embed_settings](std::string_view text) -> std::optional<std::vector<float>> {
    auto v = embeddings::embed(text, embed_settings);
    if (!v) return std::nullopt;
    // Only the first part of the result, the vector, is passed on; it is moved because v is local
    // and ends here.
    return std::move(v->first);
  };
  // Fetched at once for every verb, even search, while the callbacks do their work only when
  // called.
  services.write.key = zelk::memory::signing::repository_key(context);
  // Captures context by reference, which holds because services is local to run and ctx outlives
  // it. The session store is opened inside the callback, so a verb that never asks for the agent
  // never opens it.
  services.session_agent = [&context]() -> std::optional<std::string> {
    const session::SessionDerudur sessions(context, static_cast<std::uint32_t>(::getpid()));
    // With no active session the agent stays unknown, which is not an error.
    if (auto s = sessions.get_active_session()) return s->agent_id;
    return std::nullopt;
  };
  const zelk::memory::MemoryStore store(context);
  auto done = mc::run(record->command, store, services, std::cout, term::Paint{ctx.colour_stdout});
  // Flushed before the failure is written, so what was printed so far comes ahead of the "✗" line.
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::memory
