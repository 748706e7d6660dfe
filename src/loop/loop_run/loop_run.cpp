// The sequential loop runner and the dispatch of one node.

#include "loop/loop_run/loop_run.hpp"
#include "loop/loop_run/runner_parts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>
#include <signal.h>
#include <unistd.h>

#include "code/snapshot/snapshot.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/registry.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk::loop_run {

namespace stdfs = std::filesystem;
// Takes ready nodes from the loop graph, has a coding agent work each one, and writes the outcome
// back to the graph. For each node the sequential loop reclaims stale leases, picks, claims, and
// dispatches under a heartbeat, recording the result only if the lease was not lost. Dispatch
// notes HEAD and the dirty paths before the agent starts, because the carry commit, the search for
// stranded files and the rollback all measure against that state. With two or more jobs the
// parallel runner replaces the loop, and both share the closing log and summary.
proc::Command command(std::string program, std::vector<std::string> args, const stdfs::path& dir);
using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;
using detail::Heartbeat;
using detail::Paint;
using detail::scoped;

namespace {


// Each entry ends in a slash so that it matches a whole directory name, not the start of a longer
// one.
constexpr std::array<std::string_view, 19> kArtifacts = {
    "target/", "node_modules/", "dist/",  "build/",    ".next/",  ".venv/", "venv/",  "__pycache__/", ".pytest_cache/",
    "coverage/", ".turbo/",     ".cache/", ".gradle/", "vendor/", ".zelk/", ".git/",  ".dovide/",     "gen/schemas/",
    "out/"};
// Lower case and without the dot, the form is_source compares against.
constexpr std::array<std::string_view, 41> kSourceExt = {
    "rs",  "ts",   "tsx",  "js",    "jsx", "mjs",  "cjs",     "py",    "go",   "java", "kt",   "rb",  "php", "cs",
    "swift", "c",  "cc",   "cpp",   "h",   "hpp",  "sql",     "graphql", "proto", "toml", "yaml", "yml", "json", "md",
    "sh",  "css",  "scss", "html",  "vue", "svelte", "ex",    "exs",   "scala", "clj", "lua",  "r",   "dart"};

// The node's own agent comes first, then the run's. The two names tested below also stand for the
// run's agent. The result always holds a value, which is why dispatch dereferences it untested.
std::optional<std::string> task_agent(const LoopTask& task, const RunOpts& opts) {
  std::string wanted = task.agent_kind && !task.agent_kind->empty() ? *task.agent_kind : opts.agent;
  if (wanted == "zelk" || wanted == "zelk-derudur") wanted = opts.agent;
  return wanted;
}


// Source files of the directory that a listing names and that were not in
// the baseline, sorted, once each.
std::vector<std::string> candidates(const std::vector<std::string>& listed, const std::set<std::string>& baseline) {
  std::set<std::string> out;
  for (const auto& p : listed)
    if (!baseline.contains(p) && !is_artifact(p) && is_source(p)) out.insert(p);
  return {out.begin(), out.end()};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Untracked files that the ignore rules exclude; together with the next two listings this covers
// whatever differs from HEAD.
std::vector<std::string> ignored(const stdfs::path& dir) { return git_lines(dir, {"ls-files", "-o", "-i", "--exclude-standard"}); }
std::vector<std::string> untracked(const stdfs::path& dir) { return git_lines(dir, {"ls-files", "-o", "--exclude-standard"}); }
// Compared with HEAD, so staged and unstaged edits to tracked files both show.
std::vector<std::string> changed(const stdfs::path& dir) { return git_lines(dir, {"diff", "--name-only", "HEAD"}); }

std::string join_tail(const std::vector<std::string>& lines) {
  const std::size_t from = lines.size() > 3 ? lines.size() - 3 : 0;
  std::vector<std::string> last(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  return zelk::text::join(last, " | ");
}

// Only line ends are trimmed, so the indentation of an agent's output survives into the message.
std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : zelk::text::split_lines(text))
    if (auto t = zelk::text::trim_end_ascii(line); !zelk::text::trim_ascii(t).empty()) out.emplace_back(t);
  return out;
}

}  // namespace

// Matches at the start of the path or after a slash, at any depth: "web/node_modules/a.js" is an
// artifact, while "layout/a.ts" is not, although it contains "out/".
bool is_artifact(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  for (auto prefix : kArtifacts)
    if (p.starts_with(prefix) || p.find("/" + std::string(prefix)) != std::string::npos) return true;
  return false;
}

bool is_source(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Only the last path component counts, so the dot in "v1.2/Makefile" is not taken for an
  // extension.
  const std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".json", has no extension and is not source.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = zelk::text::to_lower_ascii(name.substr(dot + 1));
  if (!json::is_valid_utf8(ext)) return false;
  return std::find(kSourceExt.begin(), kSourceExt.end(), ext) != kSourceExt.end();
}

Result<std::string> normalize_place(std::string_view place) {
  const std::string p = zelk::text::to_lower(zelk::text::trim(place));
  if (p == "local" || p == "here" || p == "laptop") return std::string("local");
  if (p == "cloud" || p == "remote" || p == "runner" || p == "box") return std::string("cloud");
  return fail(fmt::format("--place must be 'local' or 'cloud', got '{}'", place));
}

// The process id keeps two runners of the same user on one machine apart, as the graph is told who
// holds a node by this name.
std::string holder_name(const repo::Context& ctx, long pid) {
  auto user = ctx.var("USER");
  return fmt::format("loop-{}-{}", user && json::is_valid_utf8(*user) ? *user : std::string("anon"), pid);
}

// The default lease of 1800 seconds would give 600 and is capped at 300; 90 gives 30; 2 divides to
// 0 and is raised to 1.
std::chrono::seconds renew_period(std::int64_t lease_secs) {
  return std::chrono::seconds(std::clamp<std::int64_t>(lease_secs / 3, 1, 300));
}

std::string first_line(std::string_view text) {
  for (auto line : zelk::text::split_lines(text))
    if (auto t = zelk::text::trim(line); !t.empty()) return std::string(t);
  return std::string(zelk::text::trim(text));
}

std::string build_prompt(const LoopTask& task) {
  std::string out = "You are an autonomous coding agent working one task from the Zelk Loop dependency graph.\n\n";
  out += "TASK: " + task.title + "\n\n";
  // A spec that only repeats the title is left out, as are empty acceptance criteria below.
  if (!task.input.empty() && task.input != task.title) out += "SPEC:\n" + task.input + "\n\n";
  if (task.acceptance_criteria && !task.acceptance_criteria->empty())
    out += "ACCEPTANCE CRITERIA — your work must satisfy all of these:\n" + *task.acceptance_criteria + "\n\n";
  out +=
      "Work autonomously to completion. When a choice arises, pick the most reasonable option and proceed — don't "
      "stall or ask for confirmation. Touch only what this task needs; make no unrelated or destructive changes. "
      "Before declaring done, verify the work: confirm it compiles and the acceptance criteria are actually met — "
      "don't claim success you haven't checked. Then COMMIT your changes with a clear message. If you hit a true "
      "blocker and cannot finish, stop and report exactly what failed and why.\n";
  return out;
}

// Works the node but never writes to the graph: the caller turns the Outcome into a completion or
// a failure once it knows that the lease still holds.
Outcome dispatch(const repo::Context& ctx, const stdfs::path& dir, const LoopTask& task, const RunOpts& opts,
                 const Io& io, const std::atomic<bool>* cancel) {
  const Paint e{io.colour_err};
  const std::string wanted = *task_agent(task, opts);
  const auto registry = zelk_agents::Registry::with_defaults(ctx);
  // Tried in order: the agent the node wants, the run's agent, then the first available provider
  // in the registry. With "codex" wanted but not installed and "claude" as the run's agent,
  // "claude" is used if it is available.
  zelk_agents::ProviderHandle chosen;
  if (auto p = registry.get(wanted); p && p->is_available()) chosen = p;
  if (!chosen && opts.agent != wanted)
    if (auto p = registry.get(opts.agent); p && p->is_available()) chosen = p;
  if (!chosen)
    for (const auto& p : registry.providers())
      if (p->is_available()) {
        chosen = p;
        break;
      }
  if (!chosen)
    return {false, std::nullopt,
            fmt::format("no coding agent is installed (looked for '{}'); install one of: claude, codex, gemini, cursor",
                        wanted)};
  const std::string id(chosen->id());
  if (id != wanted && !opts.json)
    io.err << "  " << e.yellow("↪") << " " << e.dim(fmt::format("'{}' isn't available here — ran with '{}' instead", wanted, id))
           << "\n";
  // Names both agents after a substitution, so a failure message shows which one really ran.
  const std::string label =
      id != wanted ? fmt::format("agent '{}' (standing in for '{}')", id, wanted) : fmt::format("agent '{}'", id);
  zelk_agents::InvokeRequest request;
  request.prompt = build_prompt(task);
  auto invocation = chosen->build_invocation(request);
  if (!invocation) return {false, std::nullopt, fmt::format("build invocation failed: {}", invocation.error().message)};

  // Empty in a repository without a commit. Then there is nothing to roll back to, and any HEAD
  // found later counts as new.
  const auto before = head_sha(dir);
  // Must be complete before the agent starts. It holds ignored files too, or sources that were
  // already lying there ignored would later be reported as stranded. The same set tells the
  // rollback which paths to keep.
  std::set<std::string> baseline;
  for (auto& p : concat(concat(ignored(dir), untracked(dir)), changed(dir))) baseline.insert(p);

  proc::Command c = command(invocation->program, invocation->args, dir);
  for (const auto& [k, v] : invocation->env) c.env.emplace_back(k, v);
  c.env.emplace_back("ZELK_LOOP_TASK_ID", task.id);
  c.env.emplace_back("ZELK_DERUDUR_SESSION_ID", std::nullopt);
  // In the sequential loop this is the heartbeat's flag, not `stop` itself.
  c.cancel = cancel;
  // The agent goes with the runner: one that was killed leaves no agent
  // working on a node whose lease nobody renews.
  c.parent_death_signal = SIGKILL;
  auto ran = proc::run(c);
  // No agent ran, so there is nothing to undo.
  if (!ran) return {false, std::nullopt, fmt::format("spawn {} failed: {}", invocation->program, ran.error().message)};
  if (!opts.json) {
    // With several jobs the output of different nodes can interleave; the short id tells whose
    // line it is.
    const std::string prefix = opts.jobs > 1 ? fmt::format("[{}] ", task.short_id()) : "";
    for (auto line : zelk::text::split_lines(ran->out)) io.err << prefix << line << "\n";
    io.err.flush();
  }
  // A cancelled agent counts as failed even if it exited with 0, so half-done work is never judged
  // as finished.
  const int code = ran->exit_code >= 0 && !ran->cancelled ? ran->exit_code : 1;
  // Does nothing without the rollback option or without a starting commit. Each failure after the
  // agent has run calls it before returning.
  auto undo = [&] {
    if (opts.rollback && before) (void)accept::rollback(dir, *before, baseline);  // its failure leaves the node's own
  };
  if (code != 0) {
    auto lines = nonblank_lines(ran->err);
    // Standard error explains a failure best; standard output is used only when the former is
    // blank. Either way the message ends up with at most three lines.
    if (lines.empty()) {
      auto out = nonblank_lines(ran->out);
      if (out.size() > 8) out.erase(out.begin(), out.end() - 8);
      lines = out;
    }
    const std::string tail = lines.empty() ? "" : ": " + join_tail(lines);
    undo();
    return {false, std::nullopt, fmt::format("{} exited {}{}", label, code, tail)};
  }
  std::optional<std::string> commit;
  auto after = head_sha(dir);
  // An agent may succeed without committing; `commit` then stays empty unless the carry below
  // makes one.
  if (after && after != before) commit = after;

  // Carry: source files the agent left untracked or changed, in one commit
  // that names them, so whatever else is staged stays staged and out of it.
  if (auto carry = candidates(concat(untracked(dir), changed(dir)), baseline); !carry.empty()) {
    // The "--" keeps a path that begins with a dash from being read as an option.
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), carry.begin(), carry.end());
    // The add comes first because git commit refuses a path it does not know. If either step
    // fails, the files stay uncommitted and the stranded check below finds them.
    if (git_ok(dir, add)) {
      // Hooks and signing are switched off for this one commit, so neither a repository hook nor a
      // passphrase prompt can hold it up.
      std::vector<std::string> commit_args = {"-c", "core.hooksPath=/dev/null", "-c", "commit.gpgsign=false", "commit",
                                              "--no-verify", "-q", "-m",
                                              fmt::format("chore(zelk-loop): carry {} file(s) the agent left unstaged",
                                                          carry.size()),
                                              "--"};
      commit_args.insert(commit_args.end(), carry.begin(), carry.end());
      if (git_ok(dir, commit_args)) {
        if (!opts.json)
          io.err << "  " << e.yellow("↪") << " carried " << carry.size()
                 << " file(s) the agent left unstaged into the commit\n";
        // The carry commit sits on top of the agent's own, so HEAD is read again and the newer id
        // is the one judged and reported.
        after = head_sha(dir);
        if (after && after != before) commit = after;
      }
    }
  }
  // Stranded: source files git will not carry (ignored ones) are kept as
  // recovery snapshots, and the node fails.
  if (auto stranded = candidates(concat(concat(ignored(dir), untracked(dir)), changed(dir)), baseline);
      !stranded.empty()) {
    // Into the main checkout's store: a worktree goes away with its node.
    snapshot::SnapshotStore store(ctx);
    // The store belongs to the main checkout, while the files are read from `dir`, which may be a
    // worktree.
    const stdfs::path main_root = main_checkout_of(dir);
    for (const auto& p : stranded)
      (void)store.snapshot_external(main_root, dir / p, p, "loop_stranded_output", "zelk-loop");  // a lost copy changes nothing
    std::vector<std::string> first(stranded.begin(), stranded.begin() + std::min<std::ptrdiff_t>(3, stranded.size()));
    std::string list = zelk::text::join(first, ", ");
    // Five stranded files show three names and "(+2 more)".
    if (stranded.size() > 3) list = fmt::format("{} (+{} more)", list, stranded.size() - 3);
    // Only after the snapshots are taken: the rollback may delete the very files they copy.
    undo();
    return {false, std::nullopt,
            fmt::format("the agent wrote {} source file(s) git can't carry in the commit ({}); they were saved as "
                        "recovery snapshots but left out of the commit — review before merging",
                        stranded.size(), list)};
  }
  // The commit to judge: HEAD as last read, else the starting one, else the literal name for git
  // to resolve.
  const std::string revision = after ? *after : before ? *before : "HEAD";
  // The goals are looked up in the main checkout while the command runs in `dir`. The rollback
  // flag passed here only shapes the message; undo below does the work.
  auto verdict = accept::check(ctx, dir, main_checkout_of(dir), revision, opts.verify, task.board_task_id, task.title,
                               accept::build_proof_blocks(task.task_kind, task.tags), opts.rollback, io.err);
  if (!verdict.accepted) {
    undo();
    return {false, std::nullopt, verdict.message};
  }
  return {true, commit, {}};
}


// A node that fails does not make the run fail: it is recorded in the graph and the results. An
// error comes back only when the graph refuses to record an outcome or the parallel runner fails.
Result<void> run(const repo::Context& ctx, const stdfs::path& root, const RunOpts& opts, const Io& io,
                 const std::atomic<bool>* stop) {
  const Paint o{io.colour_out}, e{io.colour_err};
  const LoopGraph graph = LoopGraph::at(root, ctx.clock);
  const zelk_loop::RunScope scope{opts.goal, opts.crew};
  // Describes the other place, where the nodes that this run leaves aside will be worked.
  const std::string where = opts.place == "local" ? "a machine in the cloud" : "a machine someone is sitting at";
  // A dry run returns before any reclaim or claim, so it leaves the leases alone.
  if (opts.dry_run) {
    const auto ready = scoped(graph, scope, opts.place, true);
    if (opts.json) {
      Json out = Json::array();
      for (const auto& t : ready) {
        Json j = Json::object();
        j["id"] = t.id;
        j["title"] = t.title;
        // The name as configured; whether that agent is installed is only found out in dispatch.
        j["agent"] = t.agent_kind && !t.agent_kind->empty() ? *t.agent_kind : opts.agent;
        j["prompt"] = build_prompt(t);
        out.push_back(std::move(j));
      }
      io.out << json::dump(out) << "\n";
      return {};
    }
    if (ready.empty()) io.out << o.dim("Ready set is empty — nothing to dispatch.") << "\n";
    else io.out << o.bold_magenta("DRY RUN") << " (" << ready.size() << ") — dispatch plan\n";
    for (const auto& t : ready) {
      io.out << "\n" << o.bold_yellow(t.short_id()) << " " << o.bold(t.title) << " → "
             << o.cyan(t.agent_kind && !t.agent_kind->empty() ? *t.agent_kind : opts.agent) << "\n";
      std::vector<std::string> lines;
      for (auto line : zelk::text::split_lines(build_prompt(t))) lines.push_back(o.dim("    " + std::string(line)));
      io.out << zelk::text::join(lines, "\n") << "\n";
    }
    if (auto deferred = scoped(graph, scope, opts.place, false); !deferred.empty()) {
      io.out << "\n" << o.wrap("1;36", "⇢") << " " << deferred.size() << " node(s) for " << where << ":\n";
      for (const auto& t : deferred) io.out << "  " << o.yellow(t.short_id()) << " " << o.dim(t.title) << "\n";
    }
    return {};
  }
  // Claim, heartbeat, completion and failure must all use this same string, since it is how the
  // graph knows the node's holder.
  const std::string holder = holder_name(ctx, static_cast<long>(::getpid()));
  if (!opts.json) io.err << e.bold_green("▶") << " runner " << e.dim(holder) << "\n";
  Json results = Json::array();
  auto record = zelk_loop::RunRecord::begin(holder, opts.crew, opts.goal, opts.jobs,
                                            std::chrono::duration_cast<std::chrono::seconds>(
                                                ctx.now().time_since_epoch()).count());
  std::uint64_t processed = 0;
  const auto mirror = [&](const std::string& id) {
    if (io.mirror) io.mirror(root, id);
  };
  // The sequential sweep and loop below are skipped in this case, but the log and summary at the
  // end still run. Zero jobs is treated like one.
  if (opts.jobs >= 2) {
    if (auto ran = detail::run_parallel(ctx, root, opts, io, stop, graph, holder, scope, results, record, processed);
        !ran)
      return ran;
  }
  std::set<std::string> refused;  // claims refused this run: tried again only after a reclaim
  if (opts.jobs < 2) detail::sweep_worktrees(ctx, root, graph, holder, {});
  while (opts.jobs < 2 && !(stop && stop->load())) {
    // Done on every turn before picking, so nodes whose lease lapsed meanwhile can be chosen at
    // once. The refusals are forgotten because a claim that failed earlier may now succeed.
    if (auto ids = graph.reclaim_stale_in(scope); !ids.empty()) {
      refused.clear();
      if (!opts.json) io.err << e.yellow("↻") << " reclaimed " << ids.size() << " stale node(s)\n";
      detail::sweep_worktrees(ctx, root, graph, holder, {});
    }
    std::optional<LoopTask> next;
    for (auto& t : scoped(graph, scope, opts.place, true))
      if (!refused.contains(t.id)) {
        next = std::move(t);
        break;
      }
    if (!next) {
      if (!opts.watch) break;
      if (!opts.json) io.err << e.dim("ready set empty — watching (Ctrl-C to stop)…") << "\n";
      // Waits 25 times 200 ms, about five seconds, in short steps so that a stop is noticed within
      // one of them. After the wait refused nodes get another try.
      for (int i = 0; i < 25 && !(stop && stop->load()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      refused.clear();
      continue;
    }
    // The ready list is only a snapshot: another runner may have taken the node since, and the
    // claim settles who gets it.
    auto claimed = graph.claim(next->id, holder, opts.lease_secs);
    if (!claimed) {
      refused.insert(next->id);  // move on to the next ready node instead of spinning on this one
      continue;
    }
    mirror(claimed->id);
    if (!opts.json) io.err << e.bold_green("→") << " " << e.bold_yellow(claimed->short_id()) << " " << e.bold(claimed->title) << "\n";
    Outcome outcome;
    std::optional<std::string> lost;
    {
      // The heartbeat lives just as long as this block. Its verdict on the lease has to be copied
      // out before it goes, and it is gone before the outcome is recorded.
      Heartbeat beat(graph, claimed->id, holder, opts.lease_secs, stop);
      outcome = dispatch(ctx, root, *claimed, opts, io, beat.cancel());
      lost = beat.lost();
    }
    zelk_loop::RunNode node{claimed->id, claimed->title, "", std::nullopt, std::nullopt};
    // Tested before the outcome: even successful work is not recorded once the lease is lost.
    if (lost) {
      // Another runner holds the node now, or it was finished elsewhere: this
      // runner records nothing on it.
      if (!opts.json) io.err << "  " << e.yellow("⚠ lease lost") << " " << e.dim(*lost) << "\n";
      node.outcome = "lease-lost";
      node.detail = *lost;
      record.push(node);
      results.push_back(Json{{"id", claimed->id}, {"status", "lease-lost"}, {"error", *lost}});
    } else if (!outcome.ok && stop && stop->load()) {
      // The agent was ended by the stop, not by its work: the node is not
      // failed. It keeps its lease until that lapses, and a later run's
      // reclaim hands it out again.
      if (!opts.json)
        io.err << "  " << e.yellow("■ interrupted") << " " << e.dim("left to the next run once its lease lapses") << "\n";
      results.push_back(Json{{"id", claimed->id}, {"status", "interrupted"}});
      // Leaves before the counter and the run record, so an interrupted node shows up only in the
      // JSON results. A node that succeeded despite the stop is still completed by the last
      // branch.
      break;
    } else if (!outcome.ok) {
      if (auto failed = graph.fail_as(claimed->id, holder, outcome.message); !failed)
        return std::unexpected(std::move(failed.error()));
      if (!opts.json) io.err << "  " << e.red("✗ failed") << " " << e.dim(outcome.message) << "\n";
      // The log tells a run with rollback from one without; the JSON status is "failed" for both.
      node.outcome = opts.rollback ? "rolled-back" : "failed";
      node.detail = outcome.message;
      record.push(node);
      results.push_back(Json{{"id", claimed->id}, {"status", "failed"}, {"error", outcome.message}});
    } else {
      // Without a new commit the node is completed with none, and the JSON carries null.
      if (auto done = graph.complete_as(claimed->id, holder, outcome.commit, std::nullopt); !done)
        return std::unexpected(std::move(done.error()));
      if (!opts.json)
        io.err << "  " << e.green("✓ completed") << " " << e.dim(outcome.commit.value_or("(no new commit)")) << "\n";
      node.outcome = "completed";
      node.commit = outcome.commit;
      record.push(node);
      results.push_back(Json{{"id", claimed->id}, {"status", "completed"},
                             {"commit", outcome.commit ? Json(*outcome.commit) : Json(nullptr)}});
    }
    // The second notice for this node: the first followed the claim, this one follows the outcome.
    mirror(claimed->id);
    // Failed nodes and lost leases count too, so a `max` of 3 stops after three nodes worked,
    // whatever became of them. Zero means no limit.
    ++processed;
    if (opts.max != 0 && processed >= opts.max) break;
  }
  if (record.attempted != 0) {
    record.ended_at = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
    (void)zelk_loop::RunLedger::at(root).append(record);  // the run log is a courtesy; the graph holds the outcome
  }
  if (opts.json) {
    // One array at the very end, so standard output holds a single JSON document.
    io.out << json::dump(results) << "\n";
    return {};
  }
  io.err << e.bold_green("■") << " " << processed << " node(s) processed\n";
  if (auto deferred = scoped(graph, scope, opts.place, false); !deferred.empty()) {
    const std::string how = opts.place == "local" ? "`zelk crew cloud-sync` hands them to your connected boxes"
                                                  : "they run on the next local `zelk crew run`";
    io.err << e.wrap("1;36", "⇢") << " " << deferred.size() << " ready node(s) left for " << where << " — " << e.dim(how)
           << "\n";
    // Eight deferred nodes list five and then "… and 3 more".
    for (std::size_t i = 0; i < deferred.size() && i < 5; ++i)
      io.err << "  " << e.yellow(deferred[i].short_id()) << " " << e.dim(deferred[i].title) << "\n";
    if (deferred.size() > 5) io.err << "  " << e.dim(fmt::format("… and {} more", deferred.size() - 5)) << "\n";
  }
  return {};
}

}  // namespace zelk::loop_run
