// zelk radar.

#include <algorithm>
#include <iterator>

#include <iostream>

#include "awareness/radar_cmd/radar_cmd.hpp"
#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/radar.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::radar {

namespace {

// This list decides whether read() parses a subcommand at all, so a verb added to declare() and
// read_nested() must be added here too; otherwise its arguments are skipped and run() shows the
// plain feed.
constexpr std::string_view kVerbs[] = {"show", "conflicts", "emit", "wire", "status", "privacy", "sync"};

// Leaves a missing value empty instead of filling in a default, so run() can tell a limit given to
// show from one given to radar itself.
std::optional<std::size_t> opt_size(const cli::Matches& m, std::string_view id) {
  if (auto v = m.opt_u64(id)) return static_cast<std::size_t>(*v);
  return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive: show is a verb, Show is not.
bool is_verb(std::string_view name) { return std::find(std::begin(kVerbs), std::end(kVerbs), name) != std::end(kVerbs); }

// focus, limit and json are declared on show and again on the parent. They are read from separate
// matches and merged in run(), where show's own focus and limit win and a json flag at either
// level is enough.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // The verb is optional: a bare `zelk radar` shows the feed with the
  // parent's own focus, limit and json.
  return cli::Command("radar")
      .about("Team Radar — live awareness of who (human or agent) is building what, why, and what it impacts, "
             "BEFORE a commit/PR. Bare `zelk radar` shows the feed; `zelk radar emit ...` announces in-flight "
             "work (used by agents)")
      .sub(cli::Command("show")
          .about("Show the team awareness feed (newest first). Same as bare `zelk radar`")
          .arg(Arg::option("focus").help("Only show events touching this path fragment or symbol"))
          .arg(Arg::option("limit", Kind::USize).short_flag('l').help("Max events to show. [default: 20]"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("conflicts")
          .about("The reasoned layer: show ONLY genuine/possible collisions against your own current work (dirty "
                 "files + symbols you've announced). Quiet by design — random edits to unrelated files never "
                 "surface here")
          .arg(Arg::option("as_actor").long_flag("as").help(
              "Treat this agent label as \"me\" too, so your own events are skipped (e.g. `--as claude@cursor`)"))
          .arg(Arg::flag("all").help("Include weaker (possible) signals as well as direct/likely ones"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("emit")
          .about("Announce in-flight work so teammates and other agents are aware before a commit/PR. Any agent "
                 "can shell out to this")
          .arg(Arg::positional("kind").default_value("editing").help(
              "What kind: started|editing|intent|impact|zone|paused|abandoned|committed"))
          .arg(Arg::option("file").help("File being touched"))
          .arg(Arg::option("symbol").help("AST symbol (function/class) being touched"))
          .arg(Arg::option("intent").help("The *why* — a short human-readable intent"))
          .arg(Arg::option("impact").help("Projected blast-radius summary"))
          .arg(Arg::option("agent").help(
              "Emit as an AI agent under this label (e.g. `claude@cursor`). When omitted, the human git user is the "
              "actor"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("wire")
          .about("Wire `zelk validate-tool` into Claude Code's PreToolUse hook (project `.claude/settings.json`) so "
                 "edits emit live `editing` events on the radar — and destructive ops hit the safety gate — with "
                 "ZERO MCP. Git hooks already cover `committed`; this is the live half")
          .arg(Arg::flag("undo").help("Remove Zelk's PreToolUse hook instead of installing it"))
          .arg(Arg::flag("quiet").help("Suppress success output (for scripted/`zelk enable` use)")))
      .sub(cli::Command("status")
          .about("Report whether the awareness plane is live WITHOUT MCP: signing identity, git hooks "
                 "(`committed`), Claude Code PreToolUse (`editing`), and event volume — naming the fix for any "
                 "missing piece")
          .arg(Arg::flag("json")))
      .sub(cli::Command("privacy")
          .about("Show or set this repo's broadcast privacy: off | intent-only | symbols (default) | diffs. Below "
                 "`diffs`, Live function-body sync is blocked; `off` makes the repo fully dark (no push, no pull)")
          .arg(Arg::positional("level").help("New level. Omit to show the current policy"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("sync")
          .about("Push pending local events to the team relay and pull teammates' in, through the active "
                 "LiveTransport. Runs detached after each emit; call it directly to force a round now")
          .arg(Arg::flag("json"))
          .arg(Arg::flag("quiet").help("Suppress all output (used by the detached auto-sync)")))
      .arg(Arg::option("focus").help("Only show events touching this path fragment or symbol"))
      .arg(Arg::option("limit", Kind::USize).help("Max events to show"))
      .arg(Arg::flag("json"));
}

namespace {

// Builds the alternative for the chosen verb from the subcommand's own matches; the parent's
// options are left to read().
Result<RadarSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // These structs are filled by position, so the values must stand in the order their fields are
  // declared.
  if (name == "show") return Show{s.opt_text("focus"), opt_size(s, "limit"), s.flag("json")};
  if (name == "conflicts") return Conflicts{s.opt_text("as_actor"), s.flag("all"), s.flag("json")};
  if (name == "emit") {
    Emit r;
    // declare() gives kind a default, so radar emit with no arguments yields editing here.
    ZELK_TAKE(r.kind, reading::text(s, "kind"));
    r.file = s.opt_text("file");
    r.symbol = s.opt_text("symbol");
    r.intent = s.opt_text("intent");
    r.impact = s.opt_text("impact");
    r.agent = s.opt_text("agent");
    r.json = s.flag("json");
    return r;
  }
  // undo and quiet are both bool, so swapping them would still compile and change what the command
  // does.
  if (name == "wire") return Wire{s.flag("undo"), s.flag("quiet")};
  if (name == "status") return Status{s.flag("json")};
  if (name == "privacy") return Privacy{s.opt_text("level"), s.flag("json")};
  if (name == "sync") return Sync{s.flag("json"), s.flag("quiet")};
  return unrecognized_subcommand(name);
}

}  // namespace

// command stays empty for a bare radar, and run() tests that to show the feed. The parent's
// options are read in either case, because show falls back on them and conflicts also takes the
// parent's json.
Result<Radar> read(const cli::Matches& m) {
  Radar r;
  if (m.sub() && is_verb(m.sub_name())) ZELK_TAKE(r.command, read_nested(m));
  r.focus = m.opt_text("focus");
  r.limit = opt_size(m, "limit");
  r.json = m.flag("json");
  return r;
}

::zelk::radar::SyncLauncher sync_launcher() {
  // Without a verified path there is nothing to build a launcher from, so the caller gets an empty
  // one.
  auto program = process_edge::verified_program();
  if (!program) return {};
  return radar_cmd::detached_sync_launcher(*program);
}

namespace {

// Inherits from each lambda and brings their call operators into one overload set, so std::visit
// can pick the one whose parameter type matches the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambda types, which cannot be spelled out, be deduced from Overloaded{...}.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& c = ctx.process;
  const radar_cmd::Io io{std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr};
  const Radar& r = *record;
  int status = 0;
  if (!r.command) {
    // A bare radar has the parent's options alone to go by; without --limit it asks for 20 events.
    status = radar_cmd::run_show(c, r.focus, r.limit.value_or(20), r.json, io);
  } else {
    // Each alternative needs a lambda that accepts it, or the visit does not compile. For show the
    // limit is its own, else the parent's, else 20: radar --limit 5 show asks for 5, and radar
    // --limit 5 show --limit 3 asks for 3.
    status = std::visit(
        Overloaded{
            [&](const Show& s) {
              return radar_cmd::run_show(c, s.focus ? s.focus : r.focus, s.limit.value_or(r.limit.value_or(20)),
                                         s.json || r.json, io);
            },
            [&](const Conflicts& s) { return radar_cmd::run_conflicts(c, s.as_actor, s.all, s.json || r.json, io); },
            [&](const Emit& s) {
              // Filled by position too: file, symbol, intent, impact and agent are all optional
              // texts, so a swap is easy to miss. The launcher is built for this verb alone, so
              // the other verbs do not look up the program's path.
              radar_cmd::EmitArgs a{s.kind, s.file, s.symbol, s.intent, s.impact, s.agent, s.json};
              return radar_cmd::run_emit(c, a, io, sync_launcher());
            },
            [&](const Wire& s) { return radar_cmd::run_wire(c, s.undo, s.quiet, io); },
            [&](const Status& s) { return radar_cmd::run_status(c, s.json, io); },
            [&](const Privacy& s) { return radar_cmd::run_privacy(c, s.level, s.json, io); },
            [&](const Sync& s) { return radar_cmd::run_sync(c, s.json, s.quiet, io); },
        },
        *r.command);
  }
  // Both streams were lent to the command through io, so both are flushed before the status
  // becomes an exit.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::radar
