// The issue worker and the daemon loop.

#include "orchestrate/symphony/daemon.hpp"

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/orchestrate_run/agents.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::symphony {

namespace stdfs = std::filesystem;
namespace rec = orchestrate_records;
using orchestrate_run::run_child;

namespace {

// How long one outside step of a worker (git, gh, a hook, a review) may take: long enough for
// any real step, short enough that a hung one cannot keep the daemon from ever stopping.
constexpr std::chrono::seconds kStepTimeout{3600};
// The agent call takes its limit as a plain number of seconds, so this repeats the hour of
// kStepTimeout in another type. A change to one does not reach the other.
constexpr std::uint64_t kAgentTimeoutSecs = 3600;
constexpr std::string_view kHomePage = "https://github.com/zelk-dev/zelk";

// A clock set before 1970 gives a negative count. It becomes 0 here, because the cast to unsigned
// would otherwise turn it into a huge time.
std::uint64_t unix_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Bytes that are not UTF-8 are replaced, so a path with odd bytes can still go into log lines and
// issue comments.
std::string lossy_path(const stdfs::path& p) { return json::utf8_lossy(p.string()); }

}  // namespace

// The lock is held for the whole text, so a text of many lines, such as the dashboard, is not
// split by lines from worker threads. The mutex is not recursive, so a caller must not already
// hold it.
void Out::line(const std::string& text) const {
  std::lock_guard held(lock);
  err << text << "\n";
  err.flush();
}

// Runs the script in a login shell with dir as its working directory. Failing to start, timing
// out, ending by a signal and exiting with a non-zero code all come back as errors; the caller
// decides whether that ends the run.
Result<void> run_hook(const repo::Context& ctx, const std::string& script, const stdfs::path& dir) {
  auto r = run_child(ctx, "sh", {"-lc", script}, kStepTimeout, dir);
  if (!r) return fail("Hook failed to start: " + r.error().message);
  if (!r->success()) {
    // The timeout is tested first, so a hook stopped for taking too long is reported as such,
    // whatever exit code or signal came with it. A negative exit code means that the signal number
    // is the one to show.
    const std::string status = r->timed_out ? std::string("timed out")
                               : r->exit_code < 0 ? "signal: " + std::to_string(r->signal)
                                                  : "exit status: " + std::to_string(r->exit_code);
    return fail("Hook failed (exit " + status + "): " + json::utf8_lossy(r->err));
  }
  return {};
}

// Takes one issue from workspace to pull request on the calling thread, blocking through each
// outside step. Only a failed workspace, a failed after_create hook or a failed agent makes the
// result a failure; the other steps warn or are passed over.
WorkerResult run_worker(const repo::Context& ctx, const zelk_agents::Registry& catalog, const WorkflowConfig& config,
                        const linear::LinearIssue& issue, const linear::LinearClient& client, const Out& out) {
  const auto started = std::chrono::steady_clock::now();
  WorkerResult result;
  // Every return goes through here, early failures included. The daemon files its retry counts and
  // back-off times under issue_id, so a result returned without it would delay the wrong entry.
  auto finish = [&](WorkerResult r) {
    r.issue_id = issue.id;
    r.identifier = issue.identifier;
    r.duration_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    return r;
  };
  out.line(fmt::format("  \xE2\x96\xB6 {} \xE2\x80\x94 {}", issue.identifier, issue.title));
  if (text::to_lower(issue.state) == "todo") {
    if (auto moved = client.update_issue_state(issue.id, "In Progress"); !moved) {
      out.line(fmt::format("  \xE2\x9A\xA0 Failed to update state for {}: {}", issue.identifier, moved.error().message));
    }
  }
  // The same cleaned name serves as the directory under the workspace root and as the branch after
  // "symphony/", so the two can be matched by eye.
  const std::string name = safe_identifier(issue.identifier);
  const stdfs::path workspace = config.workspace_root / name;
  if (auto made = fs::create_directories(workspace); !made) {
    result.error = "Workspace creation failed: Failed to create workspace " + lossy_path(workspace) + ": " + made.error().message;
    return finish(std::move(result));
  }
  auto root = orchestrate_run::get_repo_root(ctx);
  const stdfs::path repo_root = root ? stdfs::path(*root) : stdfs::path(".");
  // A starting value is needed because the real one is assigned inside the locked block and read
  // after it. The "not run" error is overwritten there and does not reach the user.
  Result<proc::Output> added = fail("not run");
  {
    // Workers add their worktrees one at a time: two `git worktree add` at once in the same
    // repository can trip over each other's locks and leave an issue without its branch.
    static std::mutex adding;
    // The mutex is static, so all workers of the process share it. It is released at the end of
    // this block, which lets the slow steps after it, hooks and agents among them, run side by
    // side.
    std::lock_guard held(adding);
    added = run_child(ctx, "git", {"worktree", "add", lossy_path(workspace), "-b", "symphony/" + name}, kStepTimeout,
                      repo_root.is_absolute() ? repo_root : ctx.cwd / repo_root);
  }
  const bool worktree = added && added->success();
  if (worktree) out.line("  \xE2\x86\xB3 Created worktree for " + issue.identifier);
  // The hook runs with or without a worktree and takes the place of the clone below, so a workflow
  // that sets it must fill the workspace itself when no worktree was made. Its failure ends the
  // run, unlike that of before_run, which only warns.
  if (config.after_create) {
    if (auto h = run_hook(ctx, *config.after_create, workspace); !h) {
      result.error = "Workspace creation failed: " + h.error().message;
      return finish(std::move(result));
    }
  } else if (!worktree) {
    auto cloned = run_child(ctx, "git", {"clone", "--depth", "1", lossy_path(repo_root), "."}, kStepTimeout, workspace);
    if (cloned && !cloned->success()) out.line("  \xE2\x9A\xA0 Warning: git clone failed for " + issue.identifier);
  }
  if (config.before_run) {
    if (auto h = run_hook(ctx, *config.before_run, workspace); !h) {
      out.line(fmt::format("  \xE2\x9A\xA0 before_run hook failed for {}: {}", issue.identifier, h.error().message));
    }
  }
  // The word stays when git cannot be started or its output is not UTF-8. The value is only shown
  // in the workpad comment; no later step depends on it.
  std::string commit = "unknown";
  if (auto head = run_child(ctx, "git", {"rev-parse", "--short", "HEAD"}, kStepTimeout, workspace);
      head && text::is_utf8(head->out)) {
    commit = std::string(text::trim(head->out));
  }
  // The workpad comment is for people reading the issue; the run goes on without it.
  (void)client.create_comment(issue.id, fmt::format("## Zelk Workpad\n\n```text\n{}@{}\n```\n\n### Plan\n- [ ] Analyze issue\n"
                                                    "- [ ] Implement changes\n- [ ] Validate\n\n### Status\n"
                                                    "- Starting autonomous implementation...",
                                                    lossy_path(workspace), commit));
  std::string prompt = render_prompt(config.prompt_template, issue);
  // The summary is an extra: when the command fails, the agent gets the rendered prompt alone. It
  // runs in the workspace, so it describes the code that the agent will change.
  if (auto context = run_child(ctx, "zelk", {"handover", "claude"}, kStepTimeout, workspace); context && context->success()) {
    prompt += "\n\n## Codebase Context (AST Summary)\n\n" + json::utf8_lossy(context->out);
  }
  // Blocks this worker until the agent ends or its time is up. The agent starts in the workspace,
  // after the hooks have prepared it.
  auto invoked = orchestrate_run::invoke_agent(ctx, catalog, rec::AgentType::ClaudeCode, prompt, kAgentTimeoutSecs,
                                               std::nullopt, workspace);
  if (!invoked) {
    // The failure is also in the run's own result; the comment only tells the issue.
    (void)client.create_comment(issue.id, "### \xE2\x9D\x8C Failed\n\n" + invoked.error().message);
    result.error = invoked.error().message;
  } else {
    // One agent did all the work, so the totals and the Claude figures are the same numbers.
    rec::SessionTokenStats usage;
    usage.total_input = invoked->usage.input_tokens;
    usage.total_output = invoked->usage.output_tokens;
    usage.total_tokens = invoked->usage.total_tokens;
    usage.total_cost_usd = invoked->usage.cost_usd;
    usage.claude_tokens = usage.total_tokens;
    usage.claude_cost_usd = usage.total_cost_usd;
    // The review is advice for the pull request; its failure does not stop the hand-over.
    (void)run_child(ctx, "zelk", {"pr-review", "--base", "main"}, kStepTimeout, workspace);
    const std::string title = issue.identifier + ": " + issue.title;
    const std::string body = fmt::format(
        "## Summary\n\nAutonomously implemented by Zelk Symphony for Linear issue [{}]({}).\n\n## Changes\n\n{}\n\n---\n"
        "\xF0\x9F\x8E\xB5 Generated by [Zelk Symphony]({})",
        issue.identifier, issue.url, issue.description.value_or("See issue for details."), kHomePage);
    // A failed push shows as a failed pull request just below.
    (void)run_child(ctx, "git", {"push", "-u", "origin", "HEAD"}, kStepTimeout, workspace);
    auto pr = run_child(ctx, "gh", {"pr", "create", "--title", title, "--body", body, "--label", "symphony"}, kStepTimeout,
                        workspace);
    if (pr && pr->success()) {
      // On success gh prints the address of the new pull request on standard output; trimming
      // takes off the line break. In the other cases pr_url stays empty and the completion comment
      // says "(manual)".
      result.pr_url = std::string(text::trim(json::utf8_lossy(pr->out)));
    } else if (pr) {
      out.line("  \xE2\x9A\xA0 PR creation failed for " + issue.identifier);
    }
    // Moving the issue and its completion comment are notices; the worker's result stands either way.
    (void)client.update_issue_state(issue.id, "Human Review");
    (void)client.create_comment(issue.id, fmt::format("### Completion\n- \xE2\x9C\x85 Implementation complete\n- PR: {}\n"
                                                      "- Tokens: {}k (${:.4f})",
                                                      result.pr_url.value_or("(manual)"), usage.total_tokens / 1000,
                                                      usage.total_cost_usd));
    // Success means that the agent finished, not that a pull request exists. The daemon does not
    // start a successful issue again, so one whose pull request failed is left for a person to
    // finish.
    result.success = true;
    result.usage = usage;
  }
  // The after-run hook is the workflow's own clean-up; its failure changes nothing of the result.
  if (config.after_run) (void)run_hook(ctx, *config.after_run, workspace);
  return finish(std::move(result));
}

// The wait starts at 10 seconds and doubles for each earlier failure, up to the cap. With a cap of
// 300000, 0 earlier failures give 10000, 2 give 40000, and 5 reach 320000, which is cut to 300000.
// A cap below 10000 is returned as it is. The loop ends once the cap is reached, so a large count
// costs nothing, and the test before doubling keeps the value from wrapping round.
std::uint64_t retry_delay_ms(std::uint32_t failures_before, std::uint64_t cap_ms) {
  std::uint64_t d = 10000;
  for (std::uint32_t i = 0; i < failures_before && d < cap_ms; ++i) d = d > UINT64_MAX / 2 ? UINT64_MAX : d * 2;
  return std::min(d, cap_ms);
}

// Cuts by bytes but pads by characters. An ASCII title of 40 letters becomes 29 letters and an
// ellipsis, 30 characters with no padding. A title of 12 three-byte characters is 36 bytes, so it
// is cut at the character boundary at byte 27, leaving 9 characters and the ellipsis, then gets 20
// spaces.
std::string column30(std::string_view t) {
  std::string s = t.size() > 30 ? std::string(t.substr(0, text::floor_char_boundary(t, 29))) + "\xE2\x80\xA6" : std::string(t);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++chars;
  if (chars < 30) s.append(30 - chars, ' ');
  return s;
}

namespace {

// A started worker as the daemon loop sees it. The thread must be joined before the handle is
// destroyed, since destroying a joinable std::thread ends the process.
struct Handle {
  linear::LinearIssue issue;
  std::chrono::steady_clock::time_point started;
  std::uint64_t started_unix = 0;
  std::future<WorkerResult> result;
  std::thread thread;
};

// Items a and b give ["a", "b"], and an empty list gives []. Quotes inside an item are not
// escaped, so the text is for display and not for parsing.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

}  // namespace

// Blocks until stop is set. Errors come back only from the set-up before the loop; once it runs,
// failed polls and workers are logged and it goes on. Workers hold references to ctx, catalog and
// the local client, so this must not return while one still runs.
Result<void> start(const repo::Context& ctx, const zelk_agents::Registry& catalog, const stdfs::path& workflow,
                   const std::atomic<bool>& stop, std::ostream& err, std::mutex& err_lock, DaemonOptions options) {
  const Out out{err, err_lock};
  WorkflowConfig config;
  ZELK_TAKE(config, parse_workflow(ctx, workflow));
  out.line("\n\xF0\x9F\x8E\xB5 Zelk Symphony \xE2\x80\x94 Autonomous Issue-to-PR Daemon\n");
  out.line("  Tracker: " + config.tracker_kind + "/" + config.project_slug);
  out.line("  Active states: " + quoted_list(config.active_states));
  out.line("  Max concurrent: " + std::to_string(config.max_concurrent));
  out.line("  Poll interval: " + std::to_string(config.poll_interval_ms) + "ms");
  out.line("  Workspace root: " + lossy_path(config.workspace_root) + "\n");
  {
    // Collecting the report in a string first means that the shared lock is held for one write
    // only, not while the agents are looked up.
    std::ostringstream report;
    // Only the report's lines are wanted here; a missing agent shows when a worker starts.
    (void)orchestrate_run::report_agent_availability(catalog, report);
    std::lock_guard held(err_lock);
    err << report.str();
  }
  std::optional<std::string> key = ctx.var("LINEAR_API_KEY");
  if (!key) key = config::ConfigDerudur::get_api_key("linear", ctx);
  if (!key) return fail("LINEAR_API_KEY not set. Set it via environment variable or `zelk config set linear_api_key <key>`");
  // The client writes its notices to the same stream under the same lock as Out, so the two do not
  // mix within a line. These options must be set before the client is built from them.
  options.client.notices = &err;
  options.client.notices_lock = &err_lock;
  if (options.client.endpoint.empty()) options.client.endpoint = linear::endpoint(ctx);
  const linear::LinearClient client(*key, config.project_slug, options.client);
  out.line("  Testing Linear connection...");
  // This first fetch only proves that the key and the connection work, and its count is shown. The
  // loop fetches again before it starts anything. A failure here ends the daemon, while a later
  // one costs just that poll.
  auto first = client.fetch_candidate_issues(config.active_states);
  if (!first) return fail("Linear connection failed: " + first.error().message);
  out.line(fmt::format("  \xE2\x9C\x93 Connected \xE2\x80\x94 {} candidate issue(s) found\n", first->size()));
  if (auto made = fs::create_directories(config.workspace_root); !made) {
    return fail("Failed to create workspace root: " + made.error().message);
  }
  out.line("Starting daemon loop...");

  // All of this is touched by the daemon thread alone, so it needs no lock; workers hand back
  // their results through futures. The maps and the set are keyed by issue id. They live in
  // memory, so a restart forgets which issues were completed and how often others failed.
  std::map<std::string, Handle> running;
  std::set<std::string> completed;
  std::map<std::string, std::uint32_t> retries;
  std::map<std::string, std::chrono::steady_clock::time_point> retry_at;
  std::uint64_t completed_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t total_tokens = 0;
  double total_cost = 0.0;
  std::vector<WorkerResult> recent;
  const stdfs::path state_path = rec::daemon_state_path(ctx);

  // Ended workers are collected before the poll, so their slots and new back-off times count in
  // the same pass. The state file and dashboard come last and show the workers just started.
  while (!stop.load()) {
    // Collect the workers that ended.
    for (auto it = running.begin(); it != running.end();) {
      // A wait of zero only asks whether the result is there, so one busy worker does not hold up
      // the others.
      if (it->second.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      // The handle is moved out before its entry is erased, and erase gives the next iterator, so
      // the continue in the catch block below must not advance it again.
      Handle h = std::move(it->second);
      it = running.erase(it);
      h.thread.join();
      std::optional<WorkerResult> r;
      try {
        // The packaged task keeps an exception thrown by the worker, and get() throws it again
        // here. It is then counted as a failure instead of ending the process.
        r = h.result.get();
      } catch (...) {
        out.line("  \xE2\x9C\x97 Worker thread panicked for issue");
        ++failed_count;
        continue;
      }
      if (r->success) {
        completed.insert(r->issue_id);
        ++completed_count;
        if (r->usage) {
          total_tokens += r->usage->total_tokens;
          total_cost += r->usage->total_cost_usd;
        }
        out.line(fmt::format("  \xE2\x9C\x93 {} \xE2\x80\x94 {} ({}s)", r->identifier, r->pr_url.value_or("done"), r->duration_secs));
      } else {
        ++failed_count;
        // A missing entry starts at 0, so the first failure waits 10 seconds and the second 20, if
        // the cap allows. The count is read before it is raised because retry_delay_ms wants the
        // failures before this one.
        const std::uint32_t n = retries[r->issue_id];
        retries[r->issue_id] = n + 1;
        const std::uint64_t delay = retry_delay_ms(n, config.max_retry_backoff_ms);
        retry_at[r->issue_id] = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        out.line(fmt::format("  \xE2\x9C\x97 {} \xE2\x80\x94 {} (retry in {}s)", r->identifier, r->error.value_or("unknown error"),
                             delay / 1000));
      }
      recent.push_back(std::move(*r));
      if (recent.size() > 20) recent.erase(recent.begin());
    }
    // Poll and start.
    auto issues = client.fetch_candidate_issues(config.active_states);
    if (!issues) {
      out.line("  \xE2\x9A\xA0 Poll failed: " + issues.error().message);
    } else {
      // The test guards the unsigned subtraction, which would wrap to a huge number of slots if
      // the running count were ever above the limit. With a limit of 3 and 1 running, 2 are free.
      std::uint64_t free = config.max_concurrent > running.size() ? config.max_concurrent - running.size() : 0;
      const auto now = std::chrono::steady_clock::now();
      for (const auto& issue : *issues) {
        if (free == 0) break;
        // Because running is checked for each issue, one listed twice in a poll is started once.
        // Skipped issues do not use up a slot, so later ones in the list still get their turn.
        if (running.count(issue.id) || completed.count(issue.id)) continue;
        if (auto t = retry_at.find(issue.id); t != retry_at.end() && t->second > now) continue;
        // The issue is copied because the fetched list is gone after this pass while the worker
        // goes on. The context, catalog and client are taken by reference, which holds because the
        // workers are joined before start returns. Copies of out still share one stream and lock.
        std::packaged_task<WorkerResult()> task(
            [&ctx, &catalog, &client, config, issue, out] { return run_worker(ctx, catalog, config, issue, client, out); });
        Handle h;
        h.issue = issue;
        h.started = std::chrono::steady_clock::now();
        h.started_unix = unix_secs(ctx);
        // The future has to be taken before the task is moved into the thread, as the moved-from
        // task no longer has a result to give.
        h.result = task.get_future();
        h.thread = std::thread(std::move(task));
        running.emplace(issue.id, std::move(h));
        --free;
      }
    }
    // The state file.
    rec::DaemonState state;
    state.running = true;
    state.tracker = config.tracker_kind;
    state.project_slug = config.project_slug;
    state.poll_interval_ms = config.poll_interval_ms;
    state.max_concurrent = config.max_concurrent;
    const std::uint64_t now_unix = unix_secs(ctx);
    for (const auto& [id, h] : running) {
      const auto elapsed = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - h.started).count());
      // The start time is worked out backwards so that it agrees with the elapsed time: at 1000
      // with 30 seconds elapsed it is 970. It stops at 0 rather than wrapping below it.
      state.workers.push_back({id, h.issue.identifier, h.issue.title, now_unix >= elapsed ? now_unix - elapsed : 0, elapsed});
    }
    for (const auto& r : recent) {
      rec::CompletedWorker c{r.issue_id, r.identifier, r.success, r.pr_url, r.error, r.duration_secs, std::nullopt, std::nullopt};
      if (r.usage) {
        c.tokens = r.usage->total_tokens;
        c.cost = r.usage->total_cost_usd;
      }
      state.recent.push_back(std::move(c));
    }
    state.completed_count = completed_count;
    state.failed_count = failed_count;
    state.total_tokens = total_tokens;
    state.total_cost = total_cost;
    state.updated_at = now_unix;
    {
      // Best effort, and only where the default workspace root already is.
      std::error_code ec;
      fs::WriteOptions keep;
      keep.create_dirs = false;
      // With the error code, a path that is missing or cannot be read counts as no directory
      // instead of throwing out of the loop.
      if (stdfs::is_directory(state_path.parent_path(), ec)) {
        // The state file is what `symphony status` shows; a failed write loses only that view, never the run.
        (void)fs::write_bytes(state_path, json::dump_pretty(rec::to_json(state)), keep);
      }
    }
    // The dashboard.
    {
      // The leading codes clear the screen and move the cursor to the top left, so each pass
      // redraws in place. The text is built whole and written by one call.
      std::string d = "\x1b[2J\x1b[H\xF0\x9F\x8E\xB5 Zelk Symphony \xE2\x80\x94 Autonomous Daemon\n";
      d += fmt::format("  Tracker: {}/{} \xE2\x94\x82 Poll: {}s \xE2\x94\x82 Workers: {}/{}\n", config.tracker_kind,
                       config.project_slug, config.poll_interval_ms / 1000, running.size(), config.max_concurrent);
      d += fmt::format("  Completed: {} \xE2\x94\x82 Failed: {} \xE2\x94\x82 Tokens: {}k (${:.4f})\n\n", completed_count,
                       failed_count, total_tokens / 1000, total_cost);
      if (!running.empty()) {
        d += "  RUNNING:\n";
        for (const auto& [id, h] : running) {
          const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - h.started).count();
          d += fmt::format("  {}  \xE2\x94\x82 {} \xE2\x94\x82 \xE2\x96\xB6 Working \xE2\x94\x82 {}m {}s\n", h.issue.identifier,
                           column30(h.issue.title), secs / 60, secs % 60);
        }
        d += "\n";
      }
      if (!recent.empty()) {
        d += "  RECENT:\n";
        for (std::size_t k = 0; k < recent.size() && k < 5; ++k) {
          // Counts back from the end, so the newest comes first: with 7 results the indexes run
          // from 6 down to 2.
          const auto& r = recent[recent.size() - 1 - k];
          d += fmt::format("  {}  \xE2\x94\x82 {} \xE2\x94\x82 {} \xE2\x94\x82 {} \xE2\x94\x82 {}s\n", r.identifier, column30(r.identifier),
                           r.success ? "\xE2\x9C\x93 Done" : "\xE2\x9C\x97 Failed", r.pr_url.value_or(""), r.duration_secs);
        }
      }
      d += "\n  Ctrl+C to stop";
      out.line(d);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.poll_interval_ms);
    // The wait is cut into slices of at most 100 ms, so a stop request is noticed quickly even
    // with a long poll interval. The last slice is shortened to end at the deadline.
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100),
                                                                                until - std::chrono::steady_clock::now()));
    }
  }

  out.line("\nShutting down Zelk Symphony...");
  // Workers are waited for, not interrupted, so stopping can take as long as their remaining
  // steps.
  for (auto& [id, h] : running) {
    out.line("  Waiting for " + id + " to finish...");
    h.thread.join();
  }
  running.clear();
  out.line("  \xE2\x9C\x93 Cleanup complete");
  // The last state is read back and only its running flag and time are changed, which keeps the
  // counts and recent results on show. If the file is missing or does not parse, nothing is
  // written.
  if (auto text = fs::read_file(state_path)) {
    if (auto state = rec::parse_daemon_state(*text)) {
      state->running = false;
      state->updated_at = unix_secs(ctx);
      // Marking the state stopped is for `symphony status`; a failed write leaves it saying running, nothing more.
      (void)fs::write_bytes(state_path, json::dump_pretty(rec::to_json(*state)));
    }
  }
  out.line("\xF0\x9F\x8E\xB5 Zelk Symphony stopped.");
  return {};
}

}  // namespace zelk::symphony
