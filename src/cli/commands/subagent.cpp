// zelk subagent.

#include <charconv>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/subagent.hpp"
#include "derudur/subagent/subagent.hpp"

namespace zelk::app::cmd::subagent {

namespace {

using cli::Arg;
using cli::Kind;

// The five arguments `spawn` and `spawn-bg` share; only `spawn` explains them.
cli::Command with_spawn_args(cli::Command c, bool explained) {
  // With explained false the text is dropped, so `spawn-bg` accepts the same five arguments as
  // `spawn` but shows no help for them.
  auto help = [explained](Arg a, const char* text) { return explained ? std::move(a.help(text)) : std::move(a); };
  return std::move(
      c.arg(help(Arg::positional("provider").required(),
                 "Provider id (claude, gemini, codex, cursor, kimi, or any id declared in `~/.zelk/agents.toml`)"))
          .arg(help(Arg::positional("prompt").required(), "Prompt for the subagent. Quote it; it can be multi-paragraph"))
          .arg(help(Arg::option("zones").comma_list(),
                    "Comma-separated file globs the subagent will write to. Recorded on the DerudurTask so the UI "
                    "shows zone scope and (when the worktree feature lands) the dispatch can claim them"))
          .arg(help(Arg::option("depends_on", Kind::USize).comma_list(),
                    "Comma-separated upstream task ids this dispatch depends on. Cosmetic for now (CLI fan-out is "
                    "naturally serial via blocking spawn) but populated on the DAG so the UI can draw edges"))
          .arg(help(Arg::option("a2a_task_id"),
                    "A2A v1.2 task id to attach to this dispatch. Set when the brain is fanning out from a "
                    "propose-plan Build that minted remote a2a tasks — the local DAG row gets the remote id so the "
                    "UI can link them. Recorded on `DerudurTask.a2a_task_id`")));
}

}  // namespace

// Number arguments carry a Kind, so the parser refuses a bad value before read sees it. `spawn`
// and `spawn-bg` take their arguments from the one helper, which lets read_spawn serve both. Each
// subcommand name here must match a comparison in read_nested, or it parses and is then refused as
// unrecognized.
cli::Command declare() {
  return cli::Command("subagent")
      .about("Spawn or list coding-agent subagents (used by the Zelk Derudur CLI brain to fan out via Bash). "
             "See `zelk subagent --help`")
      .sub(with_spawn_args(cli::Command("spawn").about(
                               "Spawn a coding-agent subagent synchronously. Streams its output to stdout, exits "
                               "with the subagent's exit code. Used by the Zelk Derudur CLI brain to fan work out "
                               "via Bash"),
                           true))
      .sub(with_spawn_args(cli::Command("spawn-bg").about(
                               "Spawn a subagent in the background. Prints `task_id=<n>` to stdout and returns "
                               "immediately so the brain can fire multiple in parallel and `wait` for them later"),
                           false))
      .sub(cli::Command("wait")
          .about("Block until a `spawn-bg`'d task reaches a terminal status. Prints the task's captured output + a "
                 "one-line summary, exits with the subagent's exit code")
          .arg(Arg::positional("task_id", Kind::USize).required().help("Task id printed by `spawn-bg`"))
          .arg(Arg::option("timeout", Kind::U64).default_value("1800").help(
              "Max seconds to wait. Default 1800 (30 min)")))
      .sub(cli::Command("run-detached")
          .about("Internal: re-enter as the detached child of `spawn-bg`. Hidden from --help; not intended for "
                 "direct invocation")
          .hidden()
          .arg(Arg::positional("task_id", Kind::USize).required())
          .arg(Arg::positional("provider").required())
          .arg(Arg::positional("prompt").required()))
      .sub(cli::Command("list").about("List available subagent providers + their availability + version"))
      .sub(cli::Command("monitor")
          .about("Print the newest lines a live or finished Derudur subagent wrote to stdout and stderr, from the "
                 "tail file the desktop shell keeps while it streams. Call it when a fan-out has run for more than "
                 "two minutes, to tell whether the work progresses or is stuck")
          .arg(Arg::positional("session_id").required().help("Derudur session id"))
          .arg(Arg::positional("task_id", Kind::USize).required().help("Task id within the session"))
          .arg(Arg::option("tail", Kind::USize).default_value("200").help(
              "Max lines to print (newest last). Default 200")))
      .subcommand_required();
}

namespace {

// Turns the pieces of a comma list into numbers in the order given: "3,7" becomes {3, 7}, and no
// pieces give an empty vector. The first piece that does not convert ends the whole read.
Result<std::vector<std::size_t>> sizes(const cli::Matches& m, std::string_view id) {
  std::vector<std::size_t> out;
  // The parser has checked every piece is an unsigned pointer-width number.
  for (const std::string& piece : m.texts(id)) {
    std::size_t v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // from_chars stops at the first character that is not a digit, so the end pointer is checked
    // as well: "12x" parses as 12 but leaves end before the x. A number too large for size_t sets
    // ec instead.
    if (ec != std::errc() || end != piece.data() + piece.size()) return reading::missing(id);
    out.push_back(v);
  }
  return out;
}

// Fills the part `spawn` and `spawn-bg` have in common. Zones and depends_on may be empty and
// a2a_task_id may be absent; provider and prompt are required by the grammar.
Result<Spawn> read_spawn(const cli::Matches& s) {
  Spawn r;
  ZELK_TAKE(r.provider, reading::text(s, "provider"));
  ZELK_TAKE(r.prompt, reading::text(s, "prompt"));
  r.zones = s.texts("zones");
  ZELK_TAKE(r.depends_on, sizes(s, "depends_on"));
  r.a2a_task_id = s.opt_text("a2a_task_id");
  return r;
}

// Picks the record type from the subcommand's name. That type is all run has to go by later, so
// each branch must return its own.
Result<SubagentCmd> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "spawn") return read_spawn(s);
  if (name == "spawn-bg") {
    SpawnBg r;
    // The cast assigns only the Spawn part of r, so the shared reader fills every field while r
    // keeps the SpawnBg type that sends it to the background branch in run.
    ZELK_TAKE(static_cast<Spawn&>(r), read_spawn(s));
    return r;
  }
  if (name == "wait") {
    Wait r;
    ZELK_TAKE(r.task_id, reading::u64(s, "task_id"));
    ZELK_TAKE(r.timeout, reading::u64(s, "timeout"));
    return r;
  }
  if (name == "run-detached") {
    RunDetached r;
    ZELK_TAKE(r.task_id, reading::u64(s, "task_id"));
    ZELK_TAKE(r.provider, reading::text(s, "provider"));
    ZELK_TAKE(r.prompt, reading::text(s, "prompt"));
    return r;
  }
  if (name == "list") return List{};
  if (name == "monitor") {
    Monitor r;
    ZELK_TAKE(r.session_id, reading::text(s, "session_id"));
    ZELK_TAKE(r.task_id, reading::u64(s, "task_id"));
    ZELK_TAKE(r.tail, reading::u64(s, "tail"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

// The nested reader does the work; with_command turns its result into the Subagent record that run
// expects.
Result<Subagent> read(const cli::Matches& m) { return reading::with_command<Subagent>(read_nested(m)); }

namespace {

// The braces fill Dispatch by position, so this order must follow its fields. The dependencies are
// rebuilt from an iterator range, so the target need not be the same container type. A SpawnBg
// binds here through its Spawn base.
zelk::subagent::Dispatch dispatch_of(const Spawn& s) {
  return {s.provider, s.prompt, s.zones, {s.depends_on.begin(), s.depends_on.end()}, s.a2a_task_id};
}

// The running program, for the detached child of spawn-bg.
std::optional<std::filesystem::path> self_exe() {
  std::error_code ec;
  // On Linux this link names the running executable. The error_code overload keeps a failed read
  // from throwing, and the caller gets an empty optional.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

// Reads the record, then sends it to the matching function of the subagent body. Each of those
// returns an int, which becomes the exit status; for `spawn` and `wait` the help promises the
// subagent's own exit code, so it must not be flattened to success or failure.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  namespace sa = zelk::subagent;
  const repo::Context& process = ctx.process;
  const sa::Io io{std::cout, std::cerr};
  const int status = std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        // is_same_v compares exact types, so a SpawnBg does not match here although it derives
        // from Spawn. A test for convertibility or a shared base would run background spawns as
        // blocking ones.
        if constexpr (std::is_same_v<T, Spawn>) {
          return sa::spawn(process, dispatch_of(c), io);
        } else if constexpr (std::is_same_v<T, SpawnBg>) {
          return sa::spawn_bg(process, dispatch_of(c), {self_exe()}, io);
        } else if constexpr (std::is_same_v<T, Wait>) {
          return sa::wait(process, c.task_id, c.timeout, {}, io);
        } else if constexpr (std::is_same_v<T, RunDetached>) {
          return sa::run_detached(process, c.task_id, c.provider, c.prompt, io);
        } else if constexpr (std::is_same_v<T, List>) {
          return sa::list(process, io);
        } else {
          // Monitor is the one alternative left for this branch. A type added to SubagentCmd would
          // land here too, so give it a branch of its own above.
          return sa::monitor(process, c.session_id, c.task_id, c.tail, io);
        }
      },
      record->command);
  // Both streams are flushed before the status is handed back, so no buffered output is left
  // behind at exit.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::subagent
