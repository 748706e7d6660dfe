// zelk live.

#include <signal.h>

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <thread>

#include "cli/app.hpp"
#include "cli/commands/live.hpp"
#include "cli/commands/reading.hpp"
#include "cloud/live_markers/live_markers.hpp"
#include "live/crdt_daemon/crdt_daemon.hpp"
#include "live/impacts/impacts.hpp"
#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::live {

// Builds the argument tree that read walks afterwards. The names given here, such as "dry_run" or
// "alert_id", are the keys the readers look values up by, so a rename must be made on both sides.
// A verb added here also needs a branch in read_nested or read_sync, else it parses and then ends
// in unrecognized_subcommand.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Built apart because sync has a level of verbs of its own; it is moved into the tree below, so
  // it must not be used after that.
  cli::Command sync =
      cli::Command("sync")
          .about("Function-level code sync — push/pull function bodies across the team")
          .sub(cli::Command("push")
                   .about("Push current file's function bodies to the cloud for teammates to pull")
                   .arg(Arg::positional("file").required().help(
                       "File path to push (pushes all tracked functions in the file)")))
          .sub(cli::Command("pull")
                   .about("Pull function changes from teammates and apply them to your local files")
                   .arg(Arg::flag("dry_run").help("Dry run — show what would change without applying"))
                   .arg(Arg::flag("allow_red").help("Include functions their author flagged as a red (broken) build. "
                                                    "Default is to skip them so your tree stays green")))
          .sub(cli::Command("status").about("Show sync status: pending changes, active pushers, synced functions"))
          .sub(cli::Command("backfill").about("Backfill existing local .zelk/snapshots/*.json to the cloud dashboard"))
          .sub(cli::Command("graph").about(
              "Push this project's code graph so the Console's Trace › Graph can find its symbols. Reads the working "
              "tree, so it does not wait for a commit"))
          .sub(cli::Command("commits")
                   .about("Mirror this branch's commits so the Console's Landed tab can show them. Reads git directly, "
                          "so it works on commits that skipped Zelk's hooks")
                   .arg(Arg::option("limit", Kind::U64).default_value("100").help(
                       "How many commits back from HEAD to send")))
          .subcommand_required()
          .help_when_bare();
  return cli::Command("live")
      .about("Real-time collaborative code awareness — see what your team is changing at the function level")
      .sub(cli::Command("start")
               .about("Start streaming function-level changes to Zelk Cloud in real-time")
               .arg(Arg::flag("collab").help(
                   "Go Live with whole-file CRDT collaboration: the entire working tree syncs conflict-free (not just "
                   "function bodies), with the CRDT daemon as the sole disk writer for this repo. Persists until "
                   "`live stop`")))
      .sub(cli::Command("stop").about("Stop live streaming"))
      .sub(cli::Command("status").about("Show current team presence and what functions are being worked on"))
      .sub(cli::Command("impacts")
               .about("List unresolved cross-branch dependency impacts on your code")
               .arg(Arg::flag("json").help("Output raw JSON instead of pretty-printed table")))
      .sub(cli::Command("resolve")
               .about("Mark an impact handled, so it stops being counted")
               .arg(Arg::positional("alert_id").help(
                   "The short id `zelk live impacts` printed, or the full alert id. Omit it with `--all`"))
               .arg(Arg::flag("all").help(
                   "Clear every impact outstanding on this repo — for the case where one merge dealt with the lot"))
               .arg(Arg::flag("json").help("Output raw JSON instead of a sentence")))
      .sub(std::move(sync))
      .sub(cli::Command("check")
               .about("Fast notification check — reads local markers, no network. For use in hooks")
               .arg(Arg::option("file").help("Optional file path to check zone ownership")))
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Takes the matches of `sync` itself, not those of `live`, and turns the verb beneath it into one
// alternative of SyncSubcommands. Verbs without arguments become empty structs, so the type alone
// carries the choice to run.
Result<SyncSubcommands> read_sync(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The declaration already requires a verb, but sub is a pointer and the branches below
  // dereference it, so null is turned into an error first.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "push") {
    SyncPush r;
    ZELK_TAKE(r.file, reading::text(*sub, "file"));
    return r;
  }
  // Filled by position: dry_run first, then allow_red. Both are bool, so a changed field order in
  // SyncPull would still compile and swap their meaning.
  if (name == "pull") return SyncPull{sub->flag("dry_run"), sub->flag("allow_red")};
  if (name == "status") return SyncStatus{};
  if (name == "backfill") return SyncBackfill{};
  if (name == "graph") return SyncGraph{};
  if (name == "commits") {
    SyncCommits r;
    // `--limit` is declared with the default "100", so a plain `zelk live sync commits` asks for
    // 100 commits.
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    return r;
  }
  return unrecognized_subcommand(name);
}

// The same walk one level up: the verb after `live` picks the alternative, and only `sync` goes a
// level deeper.
Result<LiveSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "start") return Start{sub->flag("collab")};
  if (name == "stop") return Stop{};
  if (name == "status") return Status{};
  if (name == "impacts") return Impacts{sub->flag("json")};
  // The id stays optional because `--all` works without one. The two flags are filled by position,
  // all before json, as Resolve declares them.
  if (name == "resolve") return Resolve{sub->opt_text("alert_id"), sub->flag("all"), sub->flag("json")};
  if (name == "sync") {
    // Passing *sub makes read_sync see the verb after `sync`: for `zelk live sync pull`,
    // m.sub_name() is "sync" here and "pull" there. The error is wrapped anew because the two
    // results hold different value types.
    auto nested = reading::with_command<Sync>(read_sync(*sub));
    if (!nested) return std::unexpected(nested.error());
    return *nested;
  }
  if (name == "check") return Check{sub->opt_text("file")};
  return unrecognized_subcommand(name);
}

}  // namespace

// Puts the chosen alternative into the Live record; a failure from either level comes out as the
// error that run reports.
Result<Live> read(const cli::Matches& m) { return reading::with_command<Live>(read_nested(m)); }

namespace {

// Ctrl+C ends the session, and so does `zelk live stop`'s SIGTERM: both are blocked before any
// thread starts, so every thread inherits the block, and one thread takes the signal with sigwait
// and clears the running flag; the tracker and the worker notice it and end, the worker's last
// push and outbox pass included.
Exit run_start(Context& ctx, const Start& start) {
  // Whole-file collaboration: the CRDT daemon becomes the only writer of teammates' changes.
  if (start.collab) {
    // Comes before the mode is asked for below and before any thread exists, so a failure here
    // ends the command with nothing started.
    if (auto on = crdt_daemon::set_crdt_enabled(ctx.process.cwd, true); !on) return Exit::error(on.error().message);
  }
  // Asks for the mode in force, not for the flag: the mode lasts until `live stop`, so a later
  // start without `--collab` can print this line too.
  if (crdt_daemon::live_crdt_enabled(ctx.process)) {
    std::cout << fmt::format("  {} {}\n", styled(ctx.colour_stdout, "\x1b[2m", "Collab:"),
                             styled(ctx.colour_stdout, "\x1b[32m", "whole-file CRDT — entire tree syncs conflict-free"));
  }
  // Shared ownership, because the detached thread below can still be waiting for a signal after
  // this function has returned, and it holds the flag too.
  auto running = std::make_shared<std::atomic<bool>>(true);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  // sigwait needs its signals blocked, so the waiting thread is started only if the mask was set.
  // Otherwise Ctrl+C and SIGTERM keep the handling they had.
  if (::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) == 0) {
    const bool colour = ctx.colour_stdout;
    // Detached, since a session that ends by itself leaves this thread in sigwait, where a join
    // would hang. Everything is captured by value, so the thread holds no reference to ctx or to
    // this stack frame.
    std::thread([interrupt, running, colour] {
      int got = 0;
      // sigwait returns an error number, not -1, and then the flag is left alone. After one signal
      // the thread ends while the block stays, so a second Ctrl+C does not cut the closing work
      // short.
      if (::sigwait(&interrupt, &got) != 0) return;
      std::cout << fmt::format("\n{} Shutting down Zelk Live...\n", styled(colour, "\x1b[1m", "⏹"));
      std::cout.flush();
      running->store(false);
    }).detach();
  }
  auto saved = std::make_shared<crdt_daemon::PathChannel>();
  // The companions and the session get the same channel; with one each, paths put in on one side
  // would not reach the other.
  auto done = live_cmd::start(ctx.process, running, live_cmd::program_companions(ctx.process, saved),
                              {std::cout, std::cerr, ctx.colour_stdout}, saved);
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace

// Picks the branch by the type held in the record. The exit status differs by verb: start, push,
// pull, commits and graph can fail with a message, sync status can end with 1, and the others
// return success once their call is done.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const live_cmd::Io io{std::cout, std::cerr, ctx.colour_stdout};
  if (const auto* start = std::get_if<Start>(&record->command)) return run_start(ctx, *start);
  // Stop takes back both halves of a collaborative start, the session and then the stored mode, so
  // the next plain start does not come up in collaboration.
  if (std::holds_alternative<Stop>(record->command)) {
    (void)live_cmd::stop(ctx.process, io);  // its lines are the report; nothing recorded to stop is no failure
    (void)crdt_daemon::set_crdt_enabled(ctx.process.cwd, false);  // ignored: a mode never switched on
    std::cout.flush();
    return Exit::success();
  }
  if (const auto* sync = std::get_if<Sync>(&record->command)) {
    // Only push and pull store their outcome here; the other sync verbs return inside their own
    // branch. The code after the chain therefore serves these two alone.
    Result<void> done;
    if (const auto* push = std::get_if<SyncPush>(&sync->command)) {
      done = live_cmd::sync_push(ctx.process, push->file, io);
    } else if (const auto* pull = std::get_if<SyncPull>(&sync->command)) {
      done = live_cmd::sync_pull(ctx.process, pull->dry_run, pull->allow_red, io);
    } else if (const auto* commits = std::get_if<SyncCommits>(&sync->command)) {
      // No repository is the program's error exit; the cloud's outcome is a line of the report.
      auto mirrored = live_cmd::sync_commits(ctx.process, commits->limit, io);
      std::cout.flush();
      return Exit::error_or_success(mirrored);
    } else if (std::holds_alternative<SyncGraph>(sync->command)) {
      auto pushed = live_cmd::sync_graph(ctx.process, io);
      std::cout.flush();
      return Exit::error_or_success(pushed);
    } else if (std::holds_alternative<SyncStatus>(sync->command)) {
      // False becomes status 1 with no message added here, so a script can tell a failed fetch
      // from an empty report.
      const bool fetched = live_cmd::sync_status(ctx.process, io);
      std::cout.flush();
      return fetched ? Exit::success() : Exit::status(1);
    } else {
      // This is the final else: an alternative added to SyncSubcommands without a branch above
      // would run as a backfill.
      live_cmd::sync_backfill(ctx.process, io);  // the one verb left: backfill
      std::cout.flush();
      return Exit::success();
    }
    std::cout.flush();
    // Standard output is flushed first, so lines already reported come out before the failure on
    // standard error.
    if (!done) return Exit::cross_stderr(done.error().message);
    return Exit::success();
  }
  if (std::holds_alternative<Status>(record->command)) {
    live_cmd::status(ctx.process, io);
    std::cout.flush();
    return Exit::success();
  }
  if (const auto* impacts = std::get_if<Impacts>(&record->command)) {
    live_cmd::impacts(ctx.process, impacts->json, io);
    std::cout.flush();
    return Exit::success();
  }
  if (const auto* resolve = std::get_if<Resolve>(&record->command)) {
    // The three fields are passed by position in the order id, all, json, and the command ends
    // with status 0 whatever the call reports.
    impacts::resolve(impacts::cloud_of(ctx.process), {resolve->alert_id, resolve->all, resolve->json}, std::cout,
                     ctx.colour_stdout);
    std::cout.flush();
    return Exit::success();
  }
  // The check reads local markers only.
  const auto* check = std::get_if<Check>(&record->command);
  // Null means an alternative of LiveSubcommands that no branch above handled.
  if (!check) return not_built(ctx, "live sync");
  // Each notice becomes one line starting with "[zelk] "; with no notices nothing is printed,
  // which keeps a hook quiet.
  std::vector<std::string> notices = live_markers::notices(ctx.process);
  // With --file the live service is asked for zone claims; a failed answer
  // adds nothing, and until the client exists every answer is that.
  for (const std::string& n : notices) std::cout << "[zelk] " << n << "\n";
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::live
