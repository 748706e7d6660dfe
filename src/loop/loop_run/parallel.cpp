// The parallel loop: each claimed node in a worktree of its own, worked on a
// thread with its own lease heartbeat; the main thread alone claims, merges
// back, completes and fails, one report at a time in the order they come.

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "loop/loop_run/loop_run.hpp"
#include "loop/loop_run/runner_parts.hpp"
#include "env/worktree_scripts/worktree_scripts.hpp"
#include "work/loop_worktree/loop_worktree.hpp"
#include "work/merge_driver/merge_driver.hpp"
#include "zelk_env/parse.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::loop_run::detail {

namespace stdfs = std::filesystem;
using loop_worktree::LoopWorktree;

namespace {

// Where a runner notes each worktree it made, with the node and the holder,
// so that a runner that died leaves nothing another cannot clear away.
stdfs::path records_dir(const stdfs::path& root) { return repo::Layout(root).dir() / "crew" / "worktrees"; }

std::string record_name(const LoopWorktree& wt) {
  return wt.branch.starts_with("loop/") ? wt.branch.substr(5) : wt.branch;
}

struct WorktreeRecord {
  std::string node, holder;
  LoopWorktree worktree;
};

std::optional<WorktreeRecord> read_record(const stdfs::path& file) {
  auto text = fs::read_file(file);
  if (!text) return std::nullopt;
  auto j = json::parse(*text);
  if (!j || !j->is_object()) return std::nullopt;
  const auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = j->find(key);
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto node = str("node"), holder = str("holder"), path = str("path"), branch = str("branch");
  if (!node || !holder || !path || !branch || !branch->starts_with("loop/")) return std::nullopt;
  return WorktreeRecord{*node, *holder, {stdfs::path(*path), *branch}};
}

Result<void> write_record(const stdfs::path& root, const std::string& node, const std::string& holder,
                          const LoopWorktree& wt) {
  Json j = Json::object();
  j["node"] = node;
  j["holder"] = holder;
  j["path"] = wt.path.string();
  j["branch"] = wt.branch;
  return fs::write_json_pretty(records_dir(root) / (record_name(wt) + ".json"), j);
}

// Whether the record at the worktree's name is still this runner's for the
// node: a sweep by another runner may have cleared it, and the name may
// since have gone to someone else's worktree.
bool still_mine(const stdfs::path& root, const LoopWorktree& wt, const std::string& node, const std::string& holder) {
  auto r = read_record(records_dir(root) / (record_name(wt) + ".json"));
  return r && r->node == node && r->holder == holder && r->worktree.path == wt.path && r->worktree.branch == wt.branch;
}

void forget(const stdfs::path& root, const LoopWorktree& wt) {
  std::error_code ec;
  stdfs::remove(records_dir(root) / (record_name(wt) + ".json"), ec);  // a record left is swept later
}

// A worker's one report to the main thread.
struct WorkerResult {
  Outcome outcome;
  zelk_loop::LoopTask task;
  LoopWorktree worktree;
  std::optional<std::string> lost;  // the renewal the graph refused while the agent worked
  std::string log;                  // what the dispatch would have written to standard error
  bool interrupted = false;         // the run was stopped while the agent worked
};

class Channel {
 public:
  void send(WorkerResult r) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(r));
    }
    cv_.notify_one();
  }
  WorkerResult receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    WorkerResult r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WorkerResult> queue_;
};

// Whether the declaration asks for anything a worktree must be brought to
// (a toolchain named without tools does not).
bool declares_anything(const zelk_env::spec::EnvSpec& spec) {
  return !spec.toolchain.tools.empty() || !spec.packages.empty() || !spec.services.empty() ||
         spec.lifecycle.setup || spec.lifecycle.run || spec.lifecycle.archive || !spec.network.allow.empty();
}

// Brings a fresh worktree to the declared environment; what falls short is
// one line in the log, and the agent runs either way.
void warm_up(const stdfs::path& root, const LoopWorktree& wt, const zelk_loop::LoopTask& task, bool json, bool colour,
             std::ostream& log) {
  const Paint e{colour};
  auto report = worktree_scripts::bring_to_spec(root, wt.path, true, json, {}, false);
  if (report && report->at_spec) return;
  const std::string text = report ? report->summary() : report.error().message;
  if (!json)
    log << "  " << e.dim("·") << " " << e.yellow(task.short_id()) << " warm-up: " << e.dim(text) << " (continuing)\n";
}

struct Settled {
  Json result;
  zelk_loop::RunNode node;
};

// Settles one report: the lease is proved still this runner's before
// anything is merged, the node is completed or failed as its holder, and the
// worktree goes in every case (a conflicted branch stays for the user).
Settled finish_worker(const repo::Context& ctx, const stdfs::path& root, const RunOpts& opts, const Io& io,
                      const LoopGraph& graph, const std::string& holder, WorkerResult r) {
  const Paint e{io.colour_err};
  const std::string& id = r.task.id;
  const auto line = [&](const std::string& label, const std::string& text) {
    if (!opts.json) io.err << "  " << label << " " << e.yellow(r.task.short_id()) << " " << e.dim(text) << "\n";
  };
  const bool ours = still_mine(root, r.worktree, id, holder);
  const auto drop = [&](bool keep_branch) {
    if (!ours) return;  // swept by another runner: the folder and its name are not this runner's any more
    (void)loop_worktree::discard(root, r.worktree, keep_branch);  // a folder left behind changes no outcome
    forget(root, r.worktree);
  };
  if (!opts.json && !r.log.empty()) io.err << r.log;
  zelk_loop::RunNode node{id, r.task.title, "", std::nullopt, std::nullopt};
  const auto lease_lost = [&](const std::string& message, std::optional<std::string> commit) {
    line(e.yellow("⚠ lease lost"), message);
    node.outcome = "lease-lost";
    node.commit = commit;
    node.detail = message;
    Json j{{"id", id}, {"status", "lease-lost"}};
    if (commit) j["commit"] = *commit;
    j["error"] = message;
    return Settled{std::move(j), node};
  };
  if (r.lost) {
    drop(false);
    return lease_lost(fmt::format("lease lost — work discarded to avoid a duplicate merge: {}", *r.lost), std::nullopt);
  }
  if (r.interrupted) {
    // The agent was ended by the stop, not by its work: the node is not
    // failed. It keeps its lease until that lapses, and a later run's
    // reclaim hands it out again; its worktree goes now.
    drop(false);
    line(e.yellow("■ interrupted"), "left to the next run once its lease lapses");
    node.outcome = "interrupted";
    return {Json{{"id", id}, {"status", "interrupted"}}, node};
  }
  if (!r.outcome.ok) {
    drop(false);
    // Refused: the node is no longer this runner's to fail.
    if (auto failed = graph.fail_as(id, holder, r.outcome.message); !failed)
      return lease_lost(failed.error().message, std::nullopt);
    line(e.red("✗ failed"), r.outcome.message);
    node.outcome = "rolled-back";
    node.detail = r.outcome.message;
    return {Json{{"id", id}, {"status", "failed"}, {"error", r.outcome.message}}, node};
  }
  if (auto renewed = graph.renew(id, holder, opts.lease_secs); !renewed) {
    drop(false);
    return lease_lost(fmt::format("lease lost — work discarded to avoid a duplicate merge: {}", renewed.error().message),
                      std::nullopt);
  }
  auto merged = loop_worktree::merge_back(ctx, root, r.worktree);
  if (!merged) {
    const bool kept = merged.error().reason == Reason::conflict;
    drop(kept);
    if (kept) forget(root, r.worktree);  // the branch is the user's to resolve now
    const std::string m =
        fmt::format("work was good but it wouldn't merge back cleanly: {}", first_line(merged.error().message));
    if (auto failed = graph.fail_as(id, holder, m); failed) line(e.red("✗ merge"), m);
    else line(e.yellow("⚠ lease lost"), failed.error().message);
    node.outcome = "failed";
    node.detail = m;
    return {Json{{"id", id}, {"status", "failed"}, {"error", m}}, node};
  }
  if (*merged && !opts.json) io.err << "  " << e.yellow("⚠") << " " << e.dim(**merged) << "\n";
  drop(false);
  const auto& commit = r.outcome.commit;
  if (auto done = graph.complete_as(id, holder, commit, std::nullopt); !done)
    return lease_lost(fmt::format("merged, but the board wasn't ours anymore: {}", done.error().message), commit);
  line(e.green("✓ merged"), commit.value_or("(no new commit)"));
  node.outcome = "merged";
  node.commit = commit;
  return {Json{{"id", id}, {"status", "completed"}, {"commit", commit ? Json(*commit) : Json(nullptr)}}, node};
}

}  // namespace

void sweep_worktrees(const repo::Context& ctx, const stdfs::path& root, const LoopGraph& graph,
                     const std::string& holder, const std::set<std::string>& mine) {
  std::error_code ec;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  for (const auto& entry : stdfs::directory_iterator(records_dir(root), ec)) {
    if (entry.path().extension() != ".json") continue;
    auto r = read_record(entry.path());
    if (!r) continue;  // not a record this runner wrote; left alone
    if (r->holder == holder && mine.contains(r->node)) continue;
    const auto task = graph.get(r->node);
    const bool live = task && task->status == "working" && task->lease && task->lease->holder == r->holder &&
                      task->lease->expires_at > now;
    if (live) continue;
    (void)loop_worktree::discard(root, r->worktree);  // a folder that will not go is tried again on the next sweep
    std::error_code gone;
    stdfs::remove(entry.path(), gone);
  }
}

Result<void> run_parallel(const repo::Context& ctx, const stdfs::path& root, const RunOpts& opts, const Io& io,
                          const std::atomic<bool>* stop, const LoopGraph& graph, const std::string& holder,
                          const zelk_loop::RunScope& scope, Json& results, zelk_loop::RunRecord& record,
                          std::uint64_t& processed) {
  const Paint e{io.colour_err};
  const auto mirror = [&](const std::string& id) {
    if (io.mirror) io.mirror(root, id);
  };
  if (!opts.json) io.err << e.wrap("1;36", "⥂") << " up to " << opts.jobs << " in parallel (worktrees)\n";
  // Installed once for the run: each worker's plain `git merge` then hands the files the
  // driver covers to it. Without it the merges are git's own line merges.
  if (auto installed = merge_driver::ensure_installed(ctx, root); !installed && !opts.json)
    io.err << e.dim("·") << " couldn't set up semantic merge (" << e.dim(first_line(installed.error().message))
           << "); merges use git's line merge\n";
  const auto spec = zelk_env::parse::load(root);
  const bool declared = declares_anything(spec);
  if (declared && !opts.json)
    io.err << e.dim("·") << " warm-up per worktree: "
           << e.dim(fmt::format("spec v{} — {} toolchain(s), {} package(s), {} service(s)", spec.version,
                                spec.toolchain.tools.size(), spec.packages.size(), spec.services.size()))
           << "\n";
  auto channel = std::make_shared<Channel>();
  std::atomic<bool> halt{false};
  std::vector<std::thread> workers;
  std::set<std::string> in_flight, refused;
  const auto halted = [&] { return stop && stop->load(); };
  // On every way out the agents still working are ended and their threads
  // joined: nothing of theirs outlives the run.
  struct Joiner {
    std::atomic<bool>& halt;
    std::vector<std::thread>& workers;
    ~Joiner() {
      halt = true;
      for (auto& t : workers)
        if (t.joinable()) t.join();
    }
  } joiner{halt, workers};

  sweep_worktrees(ctx, root, graph, holder, in_flight);
  for (;;) {
    while (!halted() && in_flight.size() < opts.jobs && (opts.max == 0 || processed + in_flight.size() < opts.max)) {
      if (auto ids = graph.reclaim_stale_in(scope); !ids.empty()) {
        refused.clear();
        if (!opts.json) io.err << e.yellow("↻") << " reclaimed " << ids.size() << " stale node(s)\n";
        sweep_worktrees(ctx, root, graph, holder, in_flight);
      }
      std::optional<zelk_loop::LoopTask> next;
      for (auto& t : scoped(graph, scope, opts.place, true))
        if (!refused.contains(t.id) && !in_flight.contains(t.id)) {
          next = std::move(t);
          break;
        }
      if (!next) break;
      auto claimed = graph.claim(next->id, holder, opts.lease_secs);
      if (!claimed) {
        refused.insert(next->id);  // the next ready node instead of this one again
        continue;
      }
      mirror(claimed->id);
      auto wt = loop_worktree::create(root, claimed->id, claimed->title, head_sha(root));
      if (wt) {
        if (auto noted = write_record(root, claimed->id, holder, *wt); !noted) {
          // A worktree that cannot be removed is swept with its record on the next run.
          (void)loop_worktree::discard(root, *wt);
          wt = std::unexpected(std::move(noted.error()));
        }
      }
      if (!wt) {
        const std::string m = fmt::format("couldn't set up an isolated workspace: {}", first_line(wt.error().message));
        if (!opts.json)
          io.err << "  " << e.red("✗") << " " << e.yellow(claimed->short_id()) << " " << e.dim(m) << "\n";
        if (auto failed = graph.fail_as(claimed->id, holder, m); !failed) return std::unexpected(failed.error());
        record.push({claimed->id, claimed->title, "failed", std::nullopt, m});
        results.push_back(Json{{"id", claimed->id}, {"status", "failed"}, {"error", m}});
        ++processed;
        continue;
      }
      if (!opts.json)
        io.err << e.bold_green("→") << " " << e.bold_yellow(claimed->short_id()) << " " << e.bold(claimed->title) << " "
               << e.dim(fmt::format("[{}]", wt->branch)) << "\n";
      in_flight.insert(claimed->id);
      workers.emplace_back([&ctx, &graph, &halt, stop, channel, root, opts, holder, task = *claimed,
                            worktree = *wt, colour = io.colour_err, mirror = io.mirror, declared]() mutable {
        std::ostringstream log, none;
        const Io own{none, log, false, colour, {}};
        WorkerResult r{{}, task, worktree, std::nullopt, {}};
        // A worker that faults still reports, so the main thread never
        // waits for a report that cannot come.
        try {
          if (declared) warm_up(root, worktree, task, opts.json, colour, log);
          Heartbeat beat(graph, task.id, holder, opts.lease_secs, stop, &halt);
          r.outcome = dispatch(ctx, worktree.path, task, opts, own, beat.cancel());
          r.lost = beat.lost();
          r.interrupted = !r.outcome.ok && ((stop && stop->load()) || halt.load());
        } catch (const std::exception& fault) {
          r.outcome = {false, std::nullopt, fmt::format("the worker failed: {}", fault.what())};
        }
        r.log = log.str();
        channel->send(std::move(r));
        if (mirror) mirror(root, task.id);
      });
    }
    if (in_flight.empty()) {
      if (halted() || (opts.max != 0 && processed >= opts.max) || !opts.watch) break;
      if (!opts.json) io.err << e.dim("ready set empty — watching (Ctrl-C to stop)…") << "\n";
      for (int i = 0; i < 25 && !halted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      refused.clear();
      continue;
    }
    WorkerResult r = channel->receive();
    in_flight.erase(r.task.id);
    const std::string id = r.task.id;
    const bool interrupted = r.interrupted && !r.lost;
    auto settled = finish_worker(ctx, root, opts, io, graph, holder, std::move(r));
    results.push_back(std::move(settled.result));
    if (interrupted) continue;  // nothing was settled on it: not part of the run's record
    mirror(id);
    record.push(std::move(settled.node));
    ++processed;
    refused.clear();  // the graph moved: what was refused may be free now
  }
  return {};
}

}  // namespace zelk::loop_run::detail
