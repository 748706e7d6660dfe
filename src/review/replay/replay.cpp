// Replay worktrees, runs, scores and reports.

#include "review/replay/replay.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <system_error>

#include "pr/pr_review/humanize.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::replay {
namespace {

// Runs git in `dir` with the context's PATH and a two-minute limit. A command that cannot be
// started comes back as a default Output, not as an error, so callers cannot see the cause;
// ReplayWorktree::create runs `worktree add` by hand to tell a failed start from a failed command.
proc::Output git_in(const repo::Context& ctx, const std::filesystem::path& dir, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = dir;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(120);
  auto r = proc::run(c);
  return r ? *r : proc::Output{};
}

// A trailing newline ends the last line and does not add an empty one: "a\n\nb\n" counts 3, or 2
// with non_blank.
std::uint64_t count_lines(std::string_view text, bool non_blank) {
  std::uint64_t n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!non_blank || !text::trim(line).empty()) ++n;
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return n;
}

// The patch text and the raw pr-review JSON stay out of the report; only values derived from them
// are written. print_table reads agent_id, score and verdict back by these names, so a rename must
// be made in both.
Json run_json(const ScoredRun& s) {
  Json o = Json::object();
  o["agent_id"] = s.run.agent_id;
  o["available"] = s.run.available;
  o["error"] = s.run.error ? Json(*s.run.error) : Json(nullptr);
  o["exit_code"] = s.run.exit_code ? Json(*s.run.exit_code) : Json(nullptr);
  o["timed_out"] = s.run.timed_out;
  o["duration_ms"] = s.run.duration_ms;
  o["files_changed"] = s.run.files_changed;
  o["patch_lines"] = s.run.patch_lines;
  o["est_tokens_in"] = s.run.est_tokens_in;
  o["est_tokens_out"] = s.run.est_tokens_out;
  o["cost_usd"] = s.run.cost_usd;
  o["kept_at"] = s.run.kept_at ? Json(*s.run.kept_at) : Json(nullptr);
  o["score"] = s.score;
  o["risk_score"] = s.risk_score;
  o["risk_label"] = s.risk_label;
  o["verdict"] = s.verdict;
  o["pr_pass"] = s.pr_pass;
  return o;
}

// Works from the JSON document so that run and report print alike. The rank is the position in the
// array, which run fills in ranked order.
void print_table(std::ostream& out, const Json& report) {
  out << fmt::format("Replay {} — {}\n", report["id"].get<std::string>(), report["objective"].get<std::string>());
  std::size_t rank = 1;
  for (const auto& r : report["runs"])
    out << fmt::format("  {}. {:<10} score {:.3f}  {}\n", rank++, r["agent_id"].get<std::string>(), r["score"].get<double>(),
                       r["verdict"].get<std::string>());
}

}  // namespace

// Makes an id fit for a directory and a branch name. A character outside ASCII letters, digits, _
// and - becomes one dash, however many bytes it has, then dashes at both ends are cut: "é/claude
// 2" turns into "--claude-2" and then "claude-2". An id with nothing left becomes "run".
std::string sanitize_agent_id(std::string_view id) {
  std::string out;
  for (std::size_t at = 0; at < id.size();) {
    auto ch = text::utf8_at(id, at);
    char c = id[at];
    bool keep = ch.length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
    out += keep ? c : '-';
    at += ch.length == 0 ? 1 : ch.length;
  }
  auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return "run";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out;
}

// Makes a new directory under the temporary path and has git check out a new branch in a child of
// it. Failures after mkdtemp must remove the directory themselves, because the destructor acts
// only on an object whose live_ is set, which happens last.
Result<ReplayWorktree> ReplayWorktree::create(const repo::Context& ctx, const std::filesystem::path& repo_root,
                                              std::string_view agent_id) {
  std::string name = sanitize_agent_id(agent_id);
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string pattern = (tmp / "zelk-replay-XXXXXX").string();
  // mkdtemp writes the random part into `pattern` itself, so the string must be writable and holds
  // the final path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("could not create a private replay directory: {}", std::error_code(errno, std::generic_category()).message()));
  ReplayWorktree w;
  w.ctx_ = ctx;
  w.repo_root_ = repo_root;
  w.holder_ = pattern;
  w.path_ = w.holder_ / ("zelk-replay-" + name);
  w.branch_ = "zelk-replay/" + name;
  // A branch left by an interrupted replay of this agent in this repository.
  git_in(ctx, repo_root, {"branch", "-D", w.branch_});
  proc::Command c;
  c.program = "git";
  c.args = {"worktree", "add", w.path_.string(), "-b", w.branch_};
  c.cwd = repo_root;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(120);
  auto r = proc::run(c);
  if (!r) {
    std::filesystem::remove_all(w.holder_, ec);
    return fail(fmt::format("could not spawn `git worktree add`: {}", r.error().message));
  }
  if (r->exit_code != 0) {
    std::filesystem::remove_all(w.holder_, ec);
    git_in(ctx, repo_root, {"branch", "-D", w.branch_});
    return fail(fmt::format("`git worktree add` failed: {}", text::trim(json::utf8_lossy(r->err))));
  }
  w.live_ = true;
  return w;
}

ReplayWorktree::ReplayWorktree(ReplayWorktree&& other) noexcept
    : ctx_(std::move(other.ctx_)),
      repo_root_(std::move(other.repo_root_)),
      holder_(std::move(other.holder_)),
      path_(std::move(other.path_)),
      branch_(std::move(other.branch_)),
      keep_(other.keep_),
      live_(other.live_) {
  // create hands the object out by moving it; without this the emptied source would run the
  // clean-up in its own destructor as well.
  other.live_ = false;
}

// The order matters: git will not delete a branch that a worktree still has checked out, so the
// worktree goes first. The directory is then removed with whatever git left in it, and prune
// clears git's record of a worktree whose directory is gone.
ReplayWorktree::~ReplayWorktree() {
  if (!live_ || keep_) return;
  git_in(ctx_, repo_root_, {"worktree", "remove", "--force", path_.string()});
  git_in(ctx_, repo_root_, {"branch", "-D", branch_});
  std::error_code ec;
  std::filesystem::remove_all(holder_, ec);
  git_in(ctx_, repo_root_, {"worktree", "prune"});
}

namespace worktree {

namespace {

// Both prefixes must match the literals in ReplayWorktree::create; otherwise leftovers are no
// longer recognised.
constexpr std::string_view kReplayBranch = "zelk-replay/";
constexpr std::string_view kReplayDir = "zelk-replay-";

// Whether `dir` is a main working tree (its ".git" a directory, where a
// linked worktree has a file) or the repository's own root.
bool main_working_tree(const std::filesystem::path& dir, const std::filesystem::path& repo_root) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir / ".git", ec)) return true;
  return std::filesystem::equivalent(dir, repo_root, ec);
}

// Whether `root` is `dir` or lies below it.
bool holds(const std::filesystem::path& dir, const std::filesystem::path& root) {
  // Compares resolved paths component by component, so /tmp/a holds /tmp/a/b but not /tmp/ab. A
  // trailing slash gives `d` an empty last component, which the second condition of the return
  // accepts.
  std::error_code ec;
  const auto d = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  const auto r = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  const auto end = std::mismatch(d.begin(), d.end(), r.begin(), r.end()).first;
  return end == d.end() || (std::next(end) == d.end() && end->empty());
}

}  // namespace

void force_remove(const repo::Context& ctx, const std::filesystem::path& repo_root, const std::filesystem::path& path,
                  std::string_view branch) {
  // git is asked first so that its own records go too; the steps below deal with a directory it
  // left behind.
  git_in(ctx, repo_root, {"worktree", "remove", "--force", path.string()});
  git_in(ctx, repo_root, {"branch", "-D", std::string(branch)});
  std::error_code ec;
  // The deletion below is recursive, so an empty, relative or root path ends the work here.
  if (path.empty() || !path.is_absolute() || path == path.root_path()) return;
  if (std::filesystem::exists(path, ec) && !main_working_tree(path, repo_root)) std::filesystem::remove_all(path, ec);
  // The private directory a replay creates around its worktree; removed only
  // when nothing else is left in it.
  const auto holder = path.parent_path();
  if (holder.filename().string().starts_with(kReplayDir)) std::filesystem::remove(holder, ec);
}

// Reads the blocks of `git worktree list --porcelain`, parted by blank lines, and keeps those on a
// zelk-replay/ branch. git lists the main worktree first, and that block is never reported, even
// on such a branch. A second block with "worktree /tmp/x" and "branch
// refs/heads/zelk-replay/codex" gives the path /tmp/x and the branch zelk-replay/codex. A detached
// worktree has no branch line and is left out.
std::vector<OrphanWorktree> read_orphans(std::string_view porcelain) {
  std::vector<OrphanWorktree> out;
  const std::string text = json::utf8_lossy(porcelain);
  std::optional<std::string> current;
  int block = 0;  // the block the current line is in, counted from 1
  bool in_block = false;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // Forgetting the path here keeps a branch line from being paired with the worktree of an
      // earlier block.
      current.reset();
      in_block = false;
      continue;
    }
    if (!in_block) {
      in_block = true;
      ++block;
    }
    if (line.starts_with("worktree ")) {
      current = std::string(text::trim(line.substr(9)));
    } else if (line.starts_with("branch ")) {
      std::string_view name = text::trim(line.substr(7));
      while (name.starts_with("refs/heads/")) name.remove_prefix(11);
      if (name.starts_with(kReplayBranch) && current && block > 1) out.push_back({*current, std::string(name)});
    }
  }
  return out;
}

std::vector<OrphanWorktree> list_orphans(const repo::Context& ctx, const std::filesystem::path& repo_root) {
  const proc::Output listed = git_in(ctx, repo_root, {"worktree", "list", "--porcelain"});
  if (listed.exit_code != 0) return {};
  return read_orphans(listed.out);
}

// Selection is by branch prefix, so worktrees that a run kept on request are removed too. The
// returned names are those attempted, since force_remove reports no outcome.
std::vector<std::string> prune_orphans(const repo::Context& ctx, const std::filesystem::path& repo_root) {
  std::vector<std::string> removed;
  for (const auto& o : list_orphans(ctx, repo_root)) {
    // git removes the worktree it is asked from as readily as any other; the
    // one the caller works in is left in place.
    if (holds(o.path, repo_root)) continue;
    force_remove(ctx, repo_root, o.path, o.branch);
    removed.push_back(o.branch);
  }
  return removed;
}

}  // namespace worktree

// Gives one agent the objective in its own worktree and measures the outcome. Failures are stored
// in run.error rather than returned, so one agent does not stop the others; `available` is set
// only once the invocation is built, and without it score_run shows the error as the verdict. The
// git and pr-review steps must finish before the return, where the worktree is destroyed unless
// kept.
ReplayRun run_one(const zelk_agents::Registry& agents, const repo::Context& ctx, const std::filesystem::path& root,
                  const std::filesystem::path& program, std::string_view agent_id, const std::string& objective,
                  const std::string& base, std::chrono::seconds timeout, bool keep) {
  ReplayRun run;
  run.agent_id = std::string(agent_id);
  auto provider = agents.get(agent_id);
  if (!provider) {
    run.error = fmt::format("'{}' is not a known agent (try: claude, gemini, codex, cursor)", agent_id);
    return run;
  }
  if (!provider->is_available()) {
    run.error = fmt::format("'{}' binary not found on PATH — skipped", provider->bin_name());
    return run;
  }
  auto worktree = ReplayWorktree::create(ctx, root, agent_id);
  if (!worktree) {
    run.error = worktree.error().message;
    return run;
  }
  if (keep) worktree->keep();
  zelk_agents::InvokeRequest request;
  request.prompt = objective;
  auto invocation = provider->build_invocation(request);
  if (!invocation) {
    run.error = fmt::format("could not build invocation for {}: {}", agent_id, invocation.error().message);
    return run;
  }
  run.available = true;
  // Estimated at four bytes per token: a 2000-byte objective counts as 500.
  run.est_tokens_in = objective.size() / 4;
  proc::Command c;
  c.program = invocation->program;
  c.args = invocation->args;
  c.cwd = worktree->path();
  for (const auto& [k, v] : invocation->env) c.env.emplace_back(k, v);
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.env.emplace_back("ZELK_DERUDUR_SESSION_ID", std::nullopt);
  if (provider->id() == "claude") c.env.emplace_back("CLAUDECODE", std::nullopt);
  c.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  auto started = std::chrono::steady_clock::now();
  auto out = proc::run(c);
  run.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (!out) {
    run.error = fmt::format("could not spawn {}: {}", c.program, out.error().message);
    return run;
  }
  run.timed_out = out->timed_out;
  // Left unset for a timeout or a negative code, so the comparison with 0 in score_run does not
  // take either for success.
  if (out->exit_code >= 0 && !out->timed_out) run.exit_code = out->exit_code;
  run.est_tokens_out = (out->out.size() + out->err.size()) / 4;

  // New files are untracked, and `git diff` shows them only once they are staged, so the patch and
  // the counts below depend on this step.
  git_in(ctx, worktree->path(), {"add", "-A"});
  run.patch = git_in(ctx, worktree->path(), {"diff", "--cached"}).out;
  run.patch_lines = count_lines(run.patch, false);
  run.files_changed = count_lines(git_in(ctx, worktree->path(), {"diff", "--cached", "--numstat"}).out, true);
  if (run.files_changed > 0) {
    proc::Command review;
    review.program = program.string();
    review.args = {"pr-review", "--base", base, "--json"};
    review.cwd = worktree->path();
    if (auto path = ctx.var("PATH")) review.env.emplace_back("PATH", *path);
    review.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    if (auto r = proc::run(review)) {
      std::string text(text::trim(r->out));
      if (!text.empty() && text.front() == '{') run.pr_review_json = std::move(text);
    }
  }
  if (keep) run.kept_at = worktree->path().string();
  return run;
}

// Derives the score from pass state, risk and token use, and the verdict line for the table. An
// unavailable run, or one without changes, keeps the default score. The run is moved into the
// result last, after everything that reads it.
ScoredRun score_run(ReplayRun run) {
  ScoredRun s;
  if (!run.available) {
    s.verdict = run.error.value_or("unavailable");
    s.run = std::move(run);
    return s;
  }
  if (run.pr_review_json) {
    if (auto doc = json::parse(*run.pr_review_json); doc && doc->is_object()) {
      if (doc->contains("risk_score") && (*doc)["risk_score"].is_number_unsigned()) s.risk_score = (*doc)["risk_score"];
      if (doc->contains("risk_label") && (*doc)["risk_label"].is_string()) s.risk_label = (*doc)["risk_label"];
    }
  }
  bool success = run.exit_code == 0;
  if (run.files_changed == 0) {
    s.verdict = run.timed_out ? fmt::format("timed out after {}ms", run.duration_ms) : "no changes produced";
  } else {
    s.pr_pass = success && !run.timed_out && s.risk_label != "CRITICAL";
    // A passing run with risk 30 and 1000 estimated tokens scores 1.0 * 0.7 / 2.0 = 0.35; the same
    // run with a non-zero exit scores 0.4 * 0.7 / 2.0 = 0.14. Risk above 100 counts as 100, and
    // the floor of 0.05 keeps the score above zero.
    double pass = s.pr_pass ? 1.0 : 0.4;
    double risk = std::max(0.05, 1.0 - static_cast<double>(std::min<std::uint64_t>(s.risk_score, 100)) / 100.0);
    double size = 1.0 + static_cast<double>(run.est_tokens_in + run.est_tokens_out) / 1000.0;
    s.score = pass * risk / size;
    if (run.timed_out) s.verdict = fmt::format("timed out after {}ms", run.duration_ms);
    else if (success) s.verdict = fmt::format("{} file(s), risk {}", run.files_changed, s.risk_label);
    else
      s.verdict = fmt::format("exited {}, {} file(s)", run.exit_code ? std::to_string(*run.exit_code) : "?", run.files_changed);
  }
  s.run = std::move(run);
  return s;
}

std::vector<ScoredRun> rank(std::vector<ReplayRun> runs) {
  std::vector<ScoredRun> out;
  for (auto& r : runs) out.push_back(score_run(std::move(r)));
  // Equal scores are settled by lower risk, then by fewer tokens; a full tie keeps the order in
  // which the agents ran.
  std::stable_sort(out.begin(), out.end(), [](const ScoredRun& a, const ScoredRun& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    if (a.risk_score != b.risk_score) return a.risk_score < b.risk_score;
    return a.run.est_tokens_in + a.run.est_tokens_out < b.run.est_tokens_in + b.run.est_tokens_out;
  });
  return out;
}

// Settles the objective, then the agents, runs them one after another, and saves the ranked report
// before printing it, so a failed save returns an error and prints nothing.
Result<void> run(const repo::Context& ctx, const RunOptions& options, std::ostream& out) {
  if (!ctx.root) return fail("not inside a git repository");
  const auto& root = *ctx.root;
  // The base becomes an argument of pr-review, where a leading dash could be read as an option.
  if (options.base.starts_with('-')) return fail(fmt::format("base '{}' must be a revision, not an option", options.base));
  std::string objective;
  if (options.objective) {
    objective = *options.objective;
  } else {
    auto records = pr::load_intent_log(root);
    if (records.empty()) return fail("no logged intent to replay — pass --objective");
    if (options.target == "latest") {
      objective = records.back().text;
    } else {
      // The target is first compared with the logged times, the last match winning, then taken as
      // a count back from the end of the log: with 5 records, 1 is index 4 and 2 is index 3. Text
      // that is not a number parses as 0, which the position check excludes.
      auto n = std::strtoull(options.target.c_str(), nullptr, 10);
      const pr::IntentRecord* hit = nullptr;
      for (const auto& r : records)
        if (r.when && *r.when == n) hit = &r;
      if (hit == nullptr && n >= 1 && n <= records.size()) hit = &records[records.size() - n];
      if (hit == nullptr) return fail(fmt::format("no logged intent matches '{}'", options.target));
      objective = hit->text;
    }
  }
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  std::vector<std::string> ids;
  if (options.agents) {
    // Ids named by the user are not checked here; run_one records an unknown or missing agent in
    // its run. "claude, ,codex" gives two ids, as blanks are trimmed and empty parts dropped.
    std::string_view list = *options.agents;
    std::size_t at = 0;
    while (at <= list.size()) {
      auto comma = list.find(',', at);
      std::string id(text::trim(list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
      if (!id.empty()) ids.push_back(std::move(id));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  } else {
    for (const char* id : {"claude", "gemini", "codex", "cursor"})
      if (auto p = agents.get(id); p && p->is_available()) ids.emplace_back(id);
  }
  if (ids.empty()) return fail("no agents to replay with — pass --agents");
  std::vector<ReplayRun> runs;
  for (const auto& id : ids)
    runs.push_back(run_one(agents, ctx, root, options.program, id, objective, options.base,
                           std::chrono::seconds(options.timeout_secs), options.keep_worktrees));
  auto ranked = rank(std::move(runs));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch()).count();
  Json report = Json::object();
  report["id"] = std::to_string(ms);
  report["objective"] = objective;
  report["base"] = options.base;
  Json list = Json::array();
  for (const auto& s : ranked) list.push_back(run_json(s));
  report["runs"] = std::move(list);
  fs::WriteOptions once;
  // Asks write_bytes not to replace a report with the same millisecond id; the copy at options.out
  // is written without this.
  once.no_replace = true;
  auto path = root / ".zelk" / "replays" / (report["id"].get<std::string>() + ".json");
  if (auto w = fs::write_bytes(path, report.dump(2), once); !w) return fail(fmt::format("save replay report: {}", w.error().message));
  if (options.out)
    if (auto w = fs::write_bytes(*options.out, report.dump(2)); !w) return fail(fmt::format("write {}: {}", *options.out, w.error().message));
  if (options.json) out << report.dump(2) << "\n";
  else print_table(out, report);
  return {};
}

Result<void> report(const repo::Context& ctx, const std::string& id, bool json_out, std::ostream& out) {
  if (!ctx.root) return fail("not inside a git repository");
  bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The id becomes part of a file name, so anything but digits, such as "../x", is refused before
  // the path is built.
  if (!digits) return fail(fmt::format("'{}' is not a replay report id", id));
  auto text = fs::read_file(*ctx.root / ".zelk" / "replays" / (id + ".json"));
  if (!text) return fail(fmt::format("replay report {}: {}", id, text.error().message));
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object() || !doc->contains("runs")) return fail(fmt::format("replay report {} does not parse", id));
  if (json_out) out << doc->dump(2) << "\n";
  else print_table(out, *doc);
  return {};
}

}  // namespace zelk::replay
