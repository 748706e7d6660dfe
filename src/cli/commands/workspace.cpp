// zelk workspace.

#include <iostream>
#include <thread>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/workspace.hpp"

namespace zelk::app::cmd::workspace {

// Declares the workspace verbs, reads the matched one into the workspace API's own command
// variant, and runs it with the standard streams and a real clock. Each verb's argument ids are
// repeated as lookup strings in read_verb, so the two must change together. read only wraps the
// verb in the record. run supplies the clock and the sleep from outside, so the API code it calls
// does not choose how time passes.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // These two lambdas build a new argument on each call, so every verb that uses them owns its
  // copy, with the same id and the same rules.
  auto json = [] { return Arg::flag("json"); };
  auto id = [] { return Arg::positional("id").required(); };
  return cli::Command("workspace")
      .about("Cloud workspaces for agents — create one on a repo (with the intent that asked for it), prompt "
             "it, read replies, sleep or archive it. Auth: `ZELK_API_KEY`, else the signed-in token. Every "
             "verb takes `--json`")
      .sub(cli::Command("create")
               .about("Create a workspace on a repo. Pass `--intent` so the board records why it exists; "
                      "`--prompt` enqueues the first message in the same call")
               .arg(Arg::option("repo").required().help("`owner/name` or the repo's id"))
               .arg(Arg::option("branch").help("Base branch to start from"))
               .arg(Arg::option("title").help("Title (the workspace's objective)"))
               .arg(Arg::option("intent").help("WHY this workspace exists — shown on the board as its first note"))
               .arg(Arg::option("intent_type").help(
                   "One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps"))
               .arg(Arg::option("prompt").help("First message to send right away"))
               .arg(Arg::option("model").help("Model id the runner should use (see `zelk workspace models`)"))
               .arg(Arg::option("agent").help("Agent label to attribute the intent to (e.g. `claude@cli`)"))
               .arg(json()))
      .sub(cli::Command("prompt")
               .about("Send a message to a workspace. Wakes a sleeping one")
               .arg(id())
               .arg(Arg::positional("message").required())
               .arg(Arg::option("model").help("Model override for this turn"))
               .arg(json()))
      .sub(cli::Command("messages")
               .about("Read a workspace's message log, oldest first")
               .arg(id())
               .arg(Arg::option("since").help(
                   "Only turns newer than this RFC3339 cursor (the `created_at` of the last turn you saw)"))
               .arg(Arg::option("wait", Kind::U64).help(
                   "Long-poll: keep asking until a non-user reply lands or this many seconds pass. Exit 0 with "
                   "the reply, 1 on timeout"))
               .arg(Arg::option("limit", Kind::U32).help("Page size (default 200, max 500)"))
               .arg(json()))
      .sub(cli::Command("list")
               .about("List the caller's workspaces, newest activity first")
               .arg(Arg::option("status").help("Keep only this status: running, sleeping, archived, ended"))
               .arg(json()))
      .sub(cli::Command("get").about("Show one workspace, including the intent it was created with").arg(id()).arg(json()))
      .sub(cli::Command("sleep").about("Park a workspace. The next prompt wakes it").arg(id()).arg(json()))
      .sub(cli::Command("archive").about("Close a workspace for good. Prompts are refused afterwards").arg(id()).arg(json()))
      .sub(cli::Command("models").about("Models the server can route to, and which have a key configured").arg(json()))
      .sub(cli::Command("whoami").about("Who this key is: user, org and scopes. Run it first with a new key").arg(json()))
      .subcommand_required();
}

namespace {

namespace w = workspace_api::cmd;

Result<WorkspaceCmd> read_verb(const cli::Matches& m) {
  const cli::Matches* s = m.sub();
  // s is dereferenced by every branch below, so the null case is settled first.
  if (!s) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "create") {
    w::Create r;
    ZELK_TAKE(r.repo, reading::text(*s, "repo"));
    // Only the repo is required. The other texts keep "not given" apart from an empty string:
    // without `--title` the field is absent, while `--title ""` gives a present, empty one. The
    // intent type is not compared with the list in its help here.
    r.branch = s->opt_text("branch");
    r.title = s->opt_text("title");
    r.intent = s->opt_text("intent");
    r.intent_type = s->opt_text("intent_type");
    r.prompt = s->opt_text("prompt");
    r.model = s->opt_text("model");
    r.agent = s->opt_text("agent");
    r.json = s->flag("json");
    return r;
  }
  if (name == "prompt") {
    w::Prompt r;
    ZELK_TAKE(r.id, reading::text(*s, "id"));
    ZELK_TAKE(r.message, reading::text(*s, "message"));
    r.model = s->opt_text("model");
    r.json = s->flag("json");
    return r;
  }
  if (name == "messages") {
    w::Messages r;
    ZELK_TAKE(r.id, reading::text(*s, "id"));
    r.since = s->opt_text("since");
    // Absent and zero stay different: without `--wait` there is no value, and `--wait 0` gives a
    // present 0.
    r.wait = s->opt_u64("wait");
    // The getter is 64 bits wide, so the value is narrowed. That relies on the option being
    // declared Kind::U32; a wider kind would let 4294967297 turn into 1. Without the option the
    // field keeps its own default, and the page maximum from the help is not applied here.
    if (auto l = s->opt_u64("limit")) r.limit = static_cast<std::uint32_t>(*l);
    r.json = s->flag("json");
    return r;
  }
  if (name == "list") return w::List{s->opt_text("status"), s->flag("json")};
  // These three verbs take the same id and json switch, so both are read once. Archive is the
  // fall-through of the inner tests: another name added to this condition needs its own return
  // before it, or it would archive the workspace.
  if (name == "get" || name == "sleep" || name == "archive") {
    std::string id;
    ZELK_TAKE(id, reading::text(*s, "id"));
    const bool json = s->flag("json");
    if (name == "get") return w::Get{id, json};
    if (name == "sleep") return w::Sleep{id, json};
    return w::Archive{id, json};
  }
  if (name == "models") return w::Models{s->flag("json")};
  if (name == "whoami") return w::Whoami{s->flag("json")};
  // Reached for a declared verb that has no branch above, so it fails with an error instead of
  // running another verb.
  return unrecognized_subcommand(name);
}

}  // namespace

// with_command moves the step from verb to record out of read_verb, whose branches can then return
// their own type directly and let it convert to the variant.
Result<Workspace> read(const cli::Matches& m) { return reading::with_command<Workspace>(read_verb(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // A pair of callbacks: the current time and a sleep. The steady clock does not jump when the
  // system time is set, so a wait measured with it keeps its length. The sleep blocks this thread
  // for at least the given duration and returns true every time.
  const w::Waiter waiter{[] { return std::chrono::steady_clock::now(); },
                         [](std::chrono::steady_clock::duration d) {
                           std::this_thread::sleep_for(d);
                           return true;
                         }};
  const int status = w::run(ctx.process, record->command, std::cout, std::cerr, waiter);
  // Standard output is buffered and has to be pushed out before the exit is made; std::cerr is
  // unit-buffered by default and writes as it goes.
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::workspace
