// zelk memory-cloud.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/memory_cloud.hpp"
#include "cli/commands/reading.hpp"
#include "memory/memory_cloud/memory_cloud.hpp"

namespace zelk::app::cmd::memory_cloud {

// Declares list, push and retract. The parser refuses `--entry-id` together with `--body`, so a
// push record never carries both; retract is the one verb with a required option.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Shared by push and retract, which print a status line; list prints a table and has its own
  // wording.
  const char* json_status = "Print the raw JSON response instead of a status line";
  return cli::Command("memory-cloud")
      .about("S2-MCL: cloud project_memory store CLI mirror of zelk_memory_cloud_list / "
             "zelk_memory_cloud_push MCP tools. Wraps GET/POST /api/v2/memory — the org-wide durable memory "
             "for design decisions, conventions, gotchas. Sibling to the per-machine `zelk_memory_*` MCP "
             "tools (which read/write a local memory file); this surface is the team-shared counterpart")
      .sub(cli::Command("list")
               .about("List entries in the cloud project_memory store (newest first). Wraps GET /api/v2/memory — "
                      "returns paginated rows with (id, kind, title, body, created_at)")
               .arg(Arg::option("page", Kind::I64).help("1-based page number. Default 1"))
               .arg(Arg::option("limit", Kind::I64).help("Max rows per page. Cloud default 100, max 500"))
               .arg(Arg::flag("json").help("Print raw JSON envelope instead of a human-readable table")))
      .sub(cli::Command("push")
               .about("Share a memory entry org-wide. Wraps POST /api/v2/memory.\n\n"
                      "Prefer `--entry-id`: it sends an entry that already exists in `.zelk/memory.json` together "
                      "with its signature and provenance, so the team can check who wrote the fact and what it was "
                      "learned from, and pushing the same id again updates that entry rather than adding a "
                      "near-duplicate. `--body` is for a free-text note with no local entry; it arrives unsigned. "
                      "Repo scope is optional and resolves by github_full_name.")
               .arg(Arg::option("entry_id").conflicts_with({"body"}).help(
                   "Id of a local memory entry ('mem-...'), as shown by `zelk memory search`. Sends it whole, "
                   "signature included"))
               .arg(Arg::option("body").help(
                   "Free-text memory body (Markdown), for a note with no local entry. Arrives unsigned"))
               .arg(Arg::option("title").help("Optional short title for indexing"))
               .arg(Arg::option("kind").help("Optional kind tag, e.g. 'decision', 'convention', 'gotcha'. Defaults "
                                             "to 'project' server-side when omitted"))
               .arg(Arg::option("repo_full_name").help(
                   "Optional GitHub full_name (org/name) to scope the entry to one repo"))
               .arg(Arg::flag("json").help(json_status)))
      .sub(cli::Command("retract")
               .about("Take a shared memory entry back. Wraps POST /api/v2/memory/<entry-id>/retract.\n\n"
                      "Your team stops being able to read the fact through Zelk, and the local entry stops saying "
                      "it is shared. It cannot reach a copy a teammate has already pulled onto their own machine, "
                      "and it does not erase the text from the server's database — the row is kept as a tombstone "
                      "recording that the fact was shared and withdrawn.\n\n"
                      "You can withdraw what you shared; an organisation admin can withdraw anyone's.")
               .arg(Arg::option("entry_id").required().help("Id of the local memory entry ('mem-...') to withdraw"))
               .arg(Arg::flag("json").help(json_status)))
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Turns the verb into one alternative of MemoryCloudAction. The names looked up here are those
// given in declare, with underscores, as in "entry_id".
Result<MemoryCloudAction> read_action(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // Checked before the reference below is bound, since binding it through a null pointer would be
  // undefined.
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // Page and limit stay empty when not given; the defaults named in the help are not filled in
  // here.
  if (name == "list") return List{s.opt_i64("page"), s.opt_i64("limit"), s.flag("json")};
  // Filled by position. The first five fields are all optional text, so a changed order in Push
  // would compile and, for example, send a title as the body.
  if (name == "push")
    return Push{s.opt_text("entry_id"), s.opt_text("body"),           s.opt_text("title"),
                s.opt_text("kind"),     s.opt_text("repo_full_name"), s.flag("json")};
  // Built field by field rather than in one expression, because the required id can fail to read
  // and must then end the function.
  if (name == "retract") {
    Retract r;
    ZELK_TAKE(r.entry_id, reading::text(s, "entry_id"));
    r.json = s.flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

// Wraps the action in the MemoryCloud record and lets an error through to run.
Result<MemoryCloud> read(const cli::Matches& m) { return reading::with_command<MemoryCloud>(read_action(m)); }

// Translates the command's record into the memory body's own action type, runs it, and turns the
// outcome into an exit. The two sets of types share their names: List is the record read above,
// mc::List the one the body takes, so a field added to one must be added to the other and copied
// here.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  namespace mc = zelk::memory::memory_cloud;
  // Holds a default value only until the chain below, where each path assigns it.
  mc::MemoryCloudAction action;
  if (const auto* l = std::get_if<List>(&record->command)) action = mc::List{l->page, l->limit, l->json};
  else if (const auto* p = std::get_if<Push>(&record->command))
    action = mc::Push{p->entry_id, p->body, p->title, p->kind, p->repo_full_name, p->json};
  else {
    // The last else takes what is left to be a retract. std::get throws on another type, so a new
    // alternative needs its own branch before this one.
    const auto& r = std::get<Retract>(record->command);
    action = mc::Retract{r.entry_id, r.json};
  }
  // Opened for every action, list included, because run_memory_cloud takes the local store
  // whichever verb it gets.
  const zelk::memory::MemoryStore store(ctx.process);
  auto done = mc::run_memory_cloud(action, store, std::cout);
  std::cout.flush();
  // The report is flushed first, so a failure on standard error follows the lines already printed.
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::memory_cloud
