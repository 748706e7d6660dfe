// The overlay readers: the page's arguments are read here and the reader
// modules do the work.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "cmd_change_summary/change_summary.hpp"
#include "cmd_zelk_fs/coordination.hpp"
#include "cmd_zelk_fs/git_overlays.hpp"
#include "cmd_zelk_fs/intent_pages.hpp"
#include "cmd_zelk_fs/outline.hpp"
#include "cmd_zelk_fs/usage.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace json = zelk::json;
namespace go = zelk_shell::git_overlays;

namespace {

// Signed, so the result can go to day_start without a cast; a clock set before 1970 gives 0.
std::int64_t now_secs(const Call& call) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call.services.context.now().time_since_epoch());
  return std::max<std::int64_t>(0, secs.count());
}

// An optional member through a reader; missing and null both leave it out.
template <class T, class F>
Arg<std::optional<T>> optional_of(const Call& call, std::string_view key, F&& reader) {
  auto value = Args(call).opt_json(key);
  if (!value) return std::unexpected(value.error());
  // An absent value is a success holding an empty optional, so callers test for an error first and
  // then pass the optional on. The presence test must come before is_null, which dereferences the
  // value.
  if (!*value || (*value)->is_null()) return std::optional<T>();
  auto v = reader(json::from_json(**value));
  if (!v) return std::unexpected(zelk::Json(invalid_args_text(key, call.entry.name, v.error().message)));
  // For a boolean, an explicit false comes back as an optional holding false, which is not the
  // same as the empty one.
  return std::optional<T>(std::move(*v));
}

// Bridges the modules that fail with a plain string to the page's form, where the error is JSON
// too. Taking the result by value lets the answer be moved out.
Outcome from(std::expected<zelk::Json, std::string> r) {
  if (!r) return std::unexpected(zelk::Json(r.error()));
  return std::move(*r);
}

}  // namespace

Outcome git_recent_commits(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto limit = args.read("limit", json::as_u32);
  if (!limit) return std::unexpected(limit.error());
  return from(go::recent_commits(*root, *limit));
}

Outcome git_contributors(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return from(go::contributors(*root));
}

Outcome git_diff_stats(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto since_base = optional_of<bool>(call, "sinceBase", json::as_bool);
  if (!since_base) return std::unexpected(since_base.error());
  // The statistics come back as a typed value and still need to_json, so this result cannot go
  // through from.
  auto stats = go::diff_stats(*root, *since_base);
  if (!stats) return std::unexpected(zelk::Json(stats.error()));
  return go::to_json(*stats);
}

// One unit per root on the pool for blocking work, at most 8 at a time; the
// items come in the order the units finish. A unit that faults ends the
// whole call as a fault of this command.
Outcome git_diff_stats_batch(Call& call) {
  auto roots = Args(call).read("repoRoots", [](const json::Node& n) { return json::as_list(n, json::as_text); });
  if (!roots) return std::unexpected(roots.error());
  auto since_base = optional_of<bool>(call, "sinceBase", json::as_bool);
  if (!since_base) return std::unexpected(since_base.error());
  constexpr std::size_t kInFlight = 8;
  // State shared by the waiting call and its units; the mutex guards the count, the items and the
  // fault.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
    zelk::Json items = zelk::Json::array();
    std::exception_ptr fault;
  };
  // Each unit holds its own reference, because it still calls notify_all after giving up the
  // mutex. By then the waiting call may have seen the count reach 0 and returned, and state on its
  // stack would be gone.
  auto shared = std::make_shared<Shared>();
  const std::optional<bool> flag = *since_base;
  auto& rt = call.services.rt();
  // Held for the whole loop except inside wait, which releases it. Units can compute meanwhile,
  // but can record their results only while this call is waiting or has finished.
  std::unique_lock lock(shared->mutex);
  for (const std::string& root : *roots) {
    // With 8 units running, the ninth root waits here until one finishes and the count drops to 7.
    // The condition is tested again after every wake-up, so a spurious one does no harm.
    shared->done.wait(lock, [&] { return shared->running < kInFlight; });
    // After a fault no further roots are started; the units already running are still waited for
    // below.
    if (shared->fault) break;
    // Counted here and not inside the unit: otherwise the loop could queue more than 8 before the
    // first one ran, and the last wait could see 0 too early.
    ++shared->running;
    rt.spawn_blocking([shared, root, flag] {
      zelk::Json item;
      std::exception_ptr fault;
      // An ordinary failure becomes an item with its error set and null stats, so the other roots
      // still get their answers. An exception has to be caught here, or the count would not drop
      // and the call would wait for ever.
      try {
        auto stats = go::diff_stats(root, flag);
        item = stats ? zelk::Json{{"repo_root", root}, {"stats", go::to_json(*stats)}, {"error", nullptr}}
                     : zelk::Json{{"repo_root", root}, {"stats", nullptr}, {"error", stats.error()}};
      } catch (...) {
        fault = std::current_exception();
      }
      {
        // Only the recording is done under the lock; the diff has already run without it, which is
        // what lets units overlap.
        std::lock_guard g(shared->mutex);
        // If several units fault, the last one recorded is the one rethrown.
        if (fault) shared->fault = fault;
        else shared->items.push_back(std::move(item));
        --shared->running;
      }
      // Sent after the guard's scope has closed, so a woken waiter does not at once block on a
      // mutex that is still held.
      shared->done.notify_all();
    });
  }
  // Reached after a fault as well, so no unit is still writing to items when they are moved out.
  // With no roots the count is already 0 and the answer is an empty array.
  shared->done.wait(lock, [&] { return shared->running == 0; });
  if (shared->fault) std::rethrow_exception(shared->fault);
  return std::move(shared->items);
}

Outcome zelk_read_snapshot(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto file = args.text("file");
  if (!file) return std::unexpected(file.error());
  return from(zelk_shell::coordination::read_snapshot(*root, *file));
}

Outcome zelk_list_snapshots_v2(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto limit = args.u64("limit");
  if (!limit) return std::unexpected(limit.error());
  // Missing and null both arrive as an empty optional, so the page listing has just one form of
  // absence to handle.
  auto before = optional_of<std::int64_t>(call, "beforeMtime", json::as_i64);
  if (!before) return std::unexpected(before.error());
  return zelk_shell::coordination::list_snapshots_page(*root, *limit, *before);
}

Outcome zelk_read_intent_log(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return from(zelk_shell::intent_pages::read_all(*root));
}

Outcome zelk_read_intent_log_v2(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto limit = args.u64("limit");
  if (!limit) return std::unexpected(limit.error());
  auto before = optional_of<std::int64_t>(call, "beforeTs", json::as_i64);
  if (!before) return std::unexpected(before.error());
  auto agent = args.opt_text("agent");
  if (!agent) return std::unexpected(agent.error());
  // The bounds and the agent are passed on as given; unlike zelk_count_intents_today, no default
  // time is filled in.
  return from(zelk_shell::intent_pages::read_page(*root, *limit, *before, *agent));
}

Outcome zelk_semantic_outline(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto file = args.text("file");
  if (!file) return std::unexpected(file.error());
  auto nodes = zelk_shell::outline::semantic_outline(call.services.context, *root, *file);
  if (!nodes) return std::unexpected(zelk::Json(nodes.error()));
  return zelk_shell::outline::to_json(*nodes);
}

Outcome zelk_count_intents_today(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto agent = args.opt_text("agent");
  if (!agent) return std::unexpected(agent.error());
  auto since = optional_of<std::int64_t>(call, "sinceTs", json::as_i64);
  if (!since) return std::unexpected(since.error());
  // An explicit sinceTs wins, even 0. The fallback is an ordinary function argument, so the clock
  // is read whether or not it is needed.
  const std::int64_t threshold = since->value_or(zelk_shell::usage::day_start(now_secs(call)));
  auto n = zelk_shell::intent_pages::count_since(*root, threshold, *agent);
  if (!n) return std::unexpected(zelk::Json(n.error()));
  return zelk::Json(*n);
}

namespace {

namespace cs = zelk_shell::change_summary;

// The model chooser the program registered (none until there is one), the
// pool for blocking work for the detached model tasks, and the clock.
cs::Env summary_env(const Call& call) {
  cs::Env env;
  // With no chooser registered this is null and is handed on as such, not reported as an error the
  // way the HUD commands report a missing HudState.
  env.chooser = call.services.state.get<cs::ModelChooser>();
  // The closure keeps this pointer and not a reference to the call, since a detached task may
  // outlast the body. The runtime must therefore outlive every copy of the Env.
  zelk::runtime::Runtime* rt = &call.services.rt();
  env.spawn = [rt](std::function<void()> task) { rt->spawn_blocking(std::move(task)); };
  // The clock itself is copied, so each use of now reads the current time and does not depend on
  // the call still existing.
  env.now = [clock = call.services.context.clock] {
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count());
  };
  return env;
}

}  // namespace

Outcome summarize_file_change(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  return from(cs::summarize_file_change(summary_env(call), *root, *path));
}

Outcome explain_change(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto commit = args.opt_text("commit");
  if (!commit) return std::unexpected(commit.error());
  return from(cs::explain_change(summary_env(call), *root, *path, *commit));
}

Outcome explain_change_diff(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto diff = args.text("diff");
  if (!diff) return std::unexpected(diff.error());
  // The diff text comes from the page here, where explain_change passes on an optional commit
  // instead.
  return from(cs::explain_change_diff(summary_env(call), *root, *path, *diff));
}

Outcome explain_symbols(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto commit = args.opt_text("commit");
  if (!commit) return std::unexpected(commit.error());
  // The symbols are read before the summary module is called, so a malformed list ends the call
  // before any explanation is asked for.
  auto symbols = args.read("symbols", [](const json::Node& n) { return json::as_list(n, cs::read_symbol); });
  if (!symbols) return std::unexpected(symbols.error());
  return from(cs::explain_symbols(summary_env(call), *root, *path, *commit, *symbols));
}

Outcome prewarm_change_summaries(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto commit = args.opt_text("commit");
  if (!commit) return std::unexpected(commit.error());
  // The result is a number and not JSON, so it is wrapped by hand here instead of going through
  // from.
  auto n = cs::prewarm(summary_env(call), *root, *commit);
  if (!n) return std::unexpected(zelk::Json(n.error()));
  return zelk::Json(*n);
}

}  // namespace zelk_shell::dispatch::bodies
