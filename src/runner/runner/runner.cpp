/*
 * Runs the loop of a machine that takes tasks from the cloud, and registers such a machine or
 * prints its state. serve() resolves the cloud address and the optional runner record, then
 * repeats a cycle and a pause until it is told to stop. A cycle either drains one checkout through
 * work_cycle() or, in all_projects_cycle(), finds the projects with pending work, clones or
 * fetches them and calls work_cycle() for each. The work itself is done by child `zelk` and git
 * processes, run one after another; a failing step is reported and the cycle goes on. Env carries
 * the streams, the HTTP client, the environment variables and the stop flag that the functions
 * share.
 */
#include "runner/runner/runner.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "cloud/cloud_request/cloud_request.hpp"
#include "identity/push_credential/push_credential.hpp"
#include "runner/runner_creds/runner_creds.hpp"
#include "zelk/http.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/version.hpp"

namespace zelk::runner {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kBoldGreen = "\x1b[1;32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBoldYellow = "\x1b[1;33m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kRed = "\x1b[31m";

// With colour off the text passes through untouched. With colour on it ends in a reset, so nested
// calls do not restore the outer colour after the inner text.
std::string paint(bool colour, std::string_view code, std::string_view text) {
  return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// The cast matters: std::isspace is undefined for negative values, and bytes of UTF-8 text are
// negative where char is signed.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Holds a reference to the Env, so it must not outlive it. Lines are flushed at once because child
// processes may write to the same terminal, and buffered lines would appear after their output.
// Colour is decided separately for the two streams: o() goes with out() and e() with err().
struct Streams {
  const Env& env;
  void out(const std::string& line) const { *env.out << line << '\n' << std::flush; }
  void err(const std::string& line) const { *env.err << line << '\n' << std::flush; }
  std::string o(std::string_view code, std::string_view t) const { return paint(env.colour_out, code, t); }
  std::string e(std::string_view code, std::string_view t) const { return paint(env.colour_err, code, t); }
};

// Looks at the entry itself and does not follow a link, so a dangling symbolic link counts as
// present. An error while looking counts as absent.
bool present(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

std::string joined(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

// A negative code stands for a child ended by a signal: 3 gives "exit status: 3" and -9 gives "a
// signal".
std::string exit_wording(int code) {
  if (code >= 0) return fmt::format("exit status: {}", code);
  return "a signal";
}

// A child `zelk` step with the runner's own standard streams.
void run_sub(const Env& env, const stdfs::path& program, const stdfs::path& dir, const std::vector<std::string>& args) {
  Streams s{env};
  s.err(fmt::format("{} zelk {}", s.e(kDim, "[runner]"), joined(args)));
  proc::Command c;
  c.program = program.string();
  c.args = args;
  c.cwd = dir;
  auto child = proc::spawn(c, true, true);
  // Nothing is returned from here: a step that cannot start, cannot be waited for or exits with an
  // error leaves one line on the error stream, and the caller goes on with its next step.
  if (!child) {
    s.err(fmt::format("{} could not spawn `zelk {}`: {} — continuing", s.e(kYellow, "[runner]"), joined(args),
                      child.error().message));
    return;
  }
  auto status = child->wait();
  if (!status) {
    s.err(fmt::format("{} could not wait for `zelk {}`: {} — continuing", s.e(kYellow, "[runner]"), joined(args),
                      status.error().message));
  } else if (*status != 0) {
    s.err(fmt::format("{} `zelk {}` exited with {} — continuing", s.e(kYellow, "[runner]"), joined(args),
                      exit_wording(*status)));
  }
}

// An error result means git could not be run to its end. A git that ran and refused comes back as
// a value with a nonzero exit_code, so callers have to check both.
Result<proc::Output> git_captured(const stdfs::path& dir, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = dir;
  c.timeout = std::chrono::minutes(30);
  return proc::run(c);
}

// A git step that inherits the runner's streams and is waited for.
Result<int> git_inherit(const std::optional<stdfs::path>& dir, std::vector<std::string> args) {
  // Without a directory the child is given none, which the clone step relies on because its target
  // does not exist yet. The result is git's exit status, or an error when it could not be started
  // or waited for.
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = dir;
  auto child = proc::spawn(c, false, true);
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

// `git remote` prints nothing when no remote is configured. A directory that is not a repository,
// or a git that fails, also gives false, which makes the callers skip the network steps.
bool git_has_remote(const stdfs::path& dir) {
  auto r = git_captured(dir, {"remote"});
  return r && r->exit_code == 0 && !r->out.empty();
}

// Without a scope option `git config` writes to the repository's own configuration, so the shared
// name and address stay in this checkout and leave the user's global settings alone.
void legacy_shared_identity(const stdfs::path& dir) {
  (void)git_captured(dir, {"config", "user.name", std::string(kSharedName)});  // status not looked at by design
  (void)git_captured(dir, {"config", "user.email", std::string(kSharedEmail)});
}

// Picks the line that tells why a push failed. From "To <remote>", " ! [rejected] main -> main
// (fetch first)" and "hint: Updates were rejected", the first is skipped and the second is
// returned, trimmed. If nothing but blank, "To " and "hint:" lines is found, a fixed text is
// returned.
std::string first_push_error(std::string_view err) {
  std::string text = json::utf8_lossy(err);
  std::string_view rest = text;
  while (!rest.empty()) {
    // On a last line without a newline, find gives npos: substr then takes the whole remainder,
    // and rest becomes empty, which ends the loop.
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string t = trimmed(line);
    if (t.empty() || t.starts_with("hint:") || t.starts_with("To ")) continue;
    return t;
  }
  return "git push failed";
}

void heartbeat(const Env& env, const std::optional<RunnerRecord>& record, const std::optional<std::string>& token,
               const std::string& base, std::string_view state, std::string_view task) {
  // Without a token or a resolved record there is no runner to report on, so an unregistered
  // runner sends nothing and callers need no check of their own.
  if (!record || !token) return;
  Json body = Json::object();
  body["status"] = state;
  body["current_task"] = task;
  body["version"] = kVersion;
  // Heartbeats are advisory: a lost one is made good by the next.
  (void)cloud_request::recall_post(env.client, fmt::format("{}/api/v2/runners/{}/heartbeat", base, http::percent_encode_unreserved(record->id)),
                                   *token, body);
}


// The sign-in pre-flight: the note shown as the idle task when the agent has
// no credential on this box.
std::optional<std::string> preflight(const Env& env, std::string_view agent) {
  // Looks for a credential in three places, in this order: the agent's environment variable, the
  // keys stored on this box, and the agent's own credentials file under HOME. The first hit is
  // reported as the reason. Only presence is tested, so an expired key still passes.
  Streams s{env};
  auto ways = runner_creds::ways_for(agent);
  // An agent whose way of signing in is unknown gets a message but no note, since nothing can be
  // said about its credential.
  if (!ways) {
    s.err(fmt::format("{} couldn't confirm {} can sign in: {}", s.e(kDim, "·"), agent,
                      s.e(kDim, fmt::format("Zelk doesn't know how '{}' signs in — known agents: {}", trimmed(agent),
                                            runner_creds::known_agents()))));
    return std::nullopt;
  }
  // A blank variable counts as unset. If the stored keys cannot be listed, the chain falls through
  // to the credentials file instead of giving up.
  std::optional<std::string> reason;
  if (auto v = env.process.var(ways->env_var); v && !trimmed(*v).empty()) {
    reason = fmt::format("{} is set in this runner's environment", ways->env_var);
  } else if (auto listed = runner_creds::list(env.creds_system);
             listed && std::any_of(listed->begin(), listed->end(),
                                   [&](const runner_creds::CredSummary& c) { return c.agent == ways->agent; })) {
    reason = fmt::format("a key stored by `zelk runner creds set` ({})", ways->env_var);
  } else if (auto home = env.process.var("HOME")) {
    const stdfs::path file = stdfs::path(*home) / ways->credentials_file;
    if (present(file)) reason = fmt::format("this box is signed in to {} ({})", ways->agent, file.string());
  }
  if (reason) {
    s.out(fmt::format("{} {} can sign in — {}", s.o(kGreen, "✓"), s.o(kBold, agent), s.o(kDim, *reason)));
    return std::nullopt;
  }
  *env.err << fmt::format(
                  "\n{} this box has no credential for {} — every task it claims will fail with \"Not logged "
                  "in\".\n{}\n\n",
                  s.e(kBoldYellow, "⚠"), s.e(kBold, agent),
                  fmt::format("  zelk runner creds set --agent {} --key-stdin   — paste an API key\n  {}   — or sign "
                              "in on this box",
                              ways->agent, ways->login_command))
           << std::flush;
  // serve() shows this as the current task in its idle heartbeats. It is worked out once at start,
  // so signing in later does not clear it until the runner is restarted.
  return fmt::format("Needs sign-in — this machine has no credential for {}", agent);
}

// Without a flag the runner counts as running for good, and the serve loop then ends only through
// the `once` option.
bool running(const Env& env) { return !env.running || env.running->load(); }

}  // namespace

// A variable holding nothing but whitespace counts as unset; any other value is handed on exactly
// as it was set.
std::optional<std::string> runner_token(const repo::Context& process) {
  auto v = process.var("ZELK_RUNNER_TOKEN");
  if (!v || trimmed(*v).empty()) return std::nullopt;
  return v;
}

std::string cloud_base(const Env& env) {
  std::string base;
  // Stored cloud credentials decide the address, and the configured or public origin is used when
  // there are none. Trailing slashes are dropped because callers append paths that begin with one.
  if (auto creds = cloud_request::recall_cloud_creds(env.process, env.config)) base = creds->base;
  else base = cloud_endpoint::origin_or_public(env.process, env.config.cloud_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<RunnerRecord> resolve_self(const cloud_endpoint::CloudClient& client, std::string_view base,
                                  std::string_view token) {
  Json reply;
  ZELK_TAKE(reply, cloud_request::recall_get(client, fmt::format("{}/api/v2/runners/self", base), token));
  // The id is required, since heartbeats are addressed by it. The name is only for display, so a
  // missing one, or one that is not a string, is replaced by a default.
  if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_string())
    return fail("runners/self returned no id");
  RunnerRecord r;
  r.id = reply["id"].get<std::string>();
  r.name = reply.contains("name") && reply["name"].is_string() ? reply["name"].get<std::string>() : "zelk-runner";
  return r;
}

// Turns "acme/api" into "acme__api", and gives nothing for "acme", "a/b/c", "acme/" or "../api".
// The result is used as a directory name, so it must be one plain path component.
std::optional<std::string> workspace_name(std::string_view full_name) {
  const std::size_t slash = full_name.find('/');
  if (slash == std::string_view::npos || full_name.find('/', slash + 1) != std::string_view::npos)
    return std::nullopt;
  // The character ranges are spelled out so that the outcome does not depend on the locale. "."
  // and ".." consist of allowed characters and therefore need their own test.
  auto part_ok = [](std::string_view p) {
    if (p.empty() || p == "." || p == "..") return false;
    for (char c : p) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
      if (!ok) return false;
    }
    return true;
  };
  const std::string_view owner = full_name.substr(0, slash), name = full_name.substr(slash + 1);
  if (!part_ok(owner) || !part_ok(name)) return std::nullopt;
  return fmt::format("{}__{}", owner, name);
}

// Maps the ids of pending tasks to repository names, sorted and without duplicates. With pending
// r1, r1, r2, r3 and names for r1 (acme/api) and r2 (acme/web), the result is those two names and
// *unnamed is 1. An id counts as unnamed when it is not in the map or when its name does not pass
// workspace_name(). The count is of distinct ids, and the pointer may be null.
std::vector<std::string> pending_project_slugs(const std::vector<std::string>& pending_ids,
                                               const std::vector<std::pair<std::string, std::string>>& repo_map,
                                               std::size_t* unnamed) {
  std::map<std::string, std::string> names;
  for (const auto& [id, full] : repo_map) names[id] = full;  // a later entry replaces an earlier one
  std::set<std::string> ids(pending_ids.begin(), pending_ids.end());
  std::set<std::string> slugs;
  std::size_t missing = 0;
  for (const std::string& id : ids) {
    auto it = names.find(id);
    if (it == names.end() || !workspace_name(it->second)) {
      ++missing;
      continue;
    }
    slugs.insert(it->second);
  }
  if (unnamed) *unnamed = missing;
  return {slugs.begin(), slugs.end()};
}

stdfs::path workspaces_root(const Env& env, const stdfs::path& checkout, const std::optional<std::string>& option) {
  // The option wins over the environment variable, and both over the defaults. For a checkout
  // /srv/app that has a .git entry the default is /srv/workspaces, beside the checkout, so the
  // clones do not end up inside its working tree.
  if (option) return *option;
  if (auto v = env.process.var("ZELK_RUNNER_WORKSPACES")) return *v;
  // A bare relative path such as "app" has an empty parent and falls through to the HOME choice.
  if (present(checkout / ".git") && checkout.has_parent_path() && !checkout.parent_path().empty())
    return checkout.parent_path() / "workspaces";
  if (auto home = env.process.var("HOME"); home && !trimmed(*home).empty()) return stdfs::path(*home) / "zelk-workspaces";
  return checkout / "workspaces";
}

void attach_member_identity(const Env& env, const stdfs::path& checkout, const stdfs::path& program,
                            const std::string& remote) {
  Streams s{env};
  // There are three outcomes. An error is reported and the shared identity is set, an empty result
  // sets the shared identity without a message, and a name and address pair means the checkout now
  // pushes as that member. In the last case the shared identity must not be written, as it would
  // replace the member's.
  auto attached = push_credential::attach_to_checkout(env.process, env.config, checkout, program, remote);
  if (!attached) {
    s.err(fmt::format("{} no per-member push credential ({}) — commits will land under the shared runner identity",
                      s.e(kYellow, "⚠"), attached.error().message));
    legacy_shared_identity(checkout);
    return;
  }
  if (!*attached) {
    legacy_shared_identity(checkout);
    return;
  }
  s.err(fmt::format("{} pushing as {} <{}> on a short-lived token minted for them", s.e(kDim, "[runner]"),
                    s.e(kCyan, (*attached)->first), s.e(kDim, (*attached)->second)));
}

// One pass over a checkout. The order matters: code and tasks are pulled before the crew runs so
// that it starts from the current state, and results are pushed after it.
void work_cycle(const Env& env, const stdfs::path& program, const stdfs::path& checkout, std::string_view agent,
                const std::optional<std::string>& repo, std::int64_t lease_secs, bool git_sync) {
  Streams s{env};
  const std::string lease = fmt::format("{}", lease_secs);
  // Decided once, so that the pull at the start and the push at the end go together. It is false
  // when syncing is switched off and also when the checkout has no remote.
  const bool synced = git_sync && git_has_remote(checkout);
  if (synced) run_sub(env, program, checkout, {"crew", "sync", "--pull-only"});
  std::vector<std::string> pull = {"crew", "cloud-sync", "--pull", "--agent", std::string(agent)};
  if (repo) {
    pull.push_back("--repo");
    pull.push_back(*repo);
  }
  run_sub(env, program, checkout, pull);
  run_sub(env, program, checkout,
          {"crew", "run", "--agent", std::string(agent), "--lease-secs", lease, "--max", "0", "--place", "cloud"});
  run_sub(env, program, checkout, {"crew", "cloud-sync", "--push"});
  if (synced) {
    run_sub(env, program, checkout, {"crew", "sync", "--push-only"});
    return;
  }
  // Reached when no crew sync took place. With a remote, the commits made by the run still leave
  // the box through a plain push; without one there is nowhere to send them.
  if (!git_has_remote(checkout)) return;
  // The output is captured, not inherited, so that a failure can be shown as the single line
  // first_push_error() picks.
  auto push = git_captured(checkout, {"push"});
  if (!push) {
    s.err(fmt::format("{} couldn't run git push: {}", s.e(kDim, "[runner]"), push.error().message));
  } else if (push->exit_code != 0) {
    s.err(fmt::format("{} git push failed: {}", s.e(kDim, "[runner]"), s.e(kDim, first_push_error(push->err))));
  }
}

// Handles the projects one after another and returns how many had pending work and a usable name.
// That number includes a project whose clone failed in this cycle.
std::size_t all_projects_cycle(const Env& env, const stdfs::path& program, const stdfs::path& root,
                               const ServeOpts& opts) {
  Streams s{env};
  auto creds = cloud_request::recall_cloud_creds(env.process, env.config);
  if (!creds) {
    s.err(fmt::format(
        "{} multi-project mode needs a cloud login (`zelk cloud login`) to discover work — skipping cycle",
        s.e(kYellow, "⚠")));
    return 0;
  }
  std::string base = creds->base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A failed request or a reply of another shape leaves this list empty, and the cycle ends
  // quietly with 0. The next cycle asks again.
  std::vector<std::string> pending;
  if (auto tasks = cloud_request::recall_get(env.client, base + "/api/v2/a2a/tasks?status=submitted&limit=200",
                                             creds->token);
      tasks && tasks->is_object() && tasks->contains("tasks") && (*tasks)["tasks"].is_array()) {
    for (const Json& t : (*tasks)["tasks"])
      if (t.is_object() && t.contains("repo_id") && t["repo_id"].is_string())
        pending.push_back(t["repo_id"].get<std::string>());
  }
  if (pending.empty()) return 0;
  // If the repositories cannot be fetched the map stays empty, so the pending ids all count as
  // unnamed and no project is touched in this cycle.
  std::vector<std::pair<std::string, std::string>> map;
  if (auto repos = cloud_request::recall_get(env.client, base + "/api/v2/repos", creds->token);
      repos && repos->is_object() && repos->contains("repos") && (*repos)["repos"].is_array()) {
    for (const Json& r : (*repos)["repos"])
      if (r.is_object() && r.contains("id") && r["id"].is_string() && r.contains("full_name") &&
          r["full_name"].is_string())
        map.emplace_back(r["id"].get<std::string>(), r["full_name"].get<std::string>());
  }
  std::size_t unnamed = 0;
  const std::vector<std::string> slugs = pending_project_slugs(pending, map, &unnamed);
  if (unnamed > 0)
    s.err(fmt::format("{} {} project(s) with pending work have no GitHub name to clone — skipped",
                      s.e(kDim, "[runner]"), unnamed));
  if (!slugs.empty())
    s.err(fmt::format("{} {} project(s) with pending work: {}", s.e(kCyan, "[runner]"), slugs.size(),
                      fmt::join(slugs, ", ")));
  // Trailing slashes go because the clone URL is put together as host, slash, slug and ".git".
  std::string host = env.process.var("ZELK_RUNNER_GIT_HOST").value_or(std::string(kDefaultGitHost));
  while (!host.empty() && host.back() == '/') host.pop_back();
  const bool member = push_credential::acting_member(env.process).has_value();
  for (const std::string& slug : slugs) {
    // Checked again here: the workspace must be a plain child of the root.
    const auto dir_name = workspace_name(slug);
    if (!dir_name) continue;
    const stdfs::path ws = root / *dir_name;
    const std::string url = fmt::format("{}/{}.git", host, slug);
    // The extra arguments go in front of the subcommand, which is where git takes its global
    // options. Without an acting member the prefix is empty and git runs with its usual
    // configuration.
    std::vector<std::string> prefix;
    if (member) prefix = push_credential::git_config_args(program);
    auto with = [&](std::vector<std::string> args) {
      std::vector<std::string> all = prefix;
      all.insert(all.end(), args.begin(), args.end());
      return all;
    };
    struct stat st{};
    // Both the workspace and its .git must be real directories. lstat does not follow the last
    // component of a path, but ws/.git is still reached through ws when that is a link, so ws gets
    // a check of its own. Anything else, such as a .git file or a linked workspace, is removed and
    // cloned again.
    const bool has_git = ::lstat((ws / ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                         ::lstat(ws.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (has_git) {
      (void)git_inherit(ws, with({"fetch", "--all", "--prune"}));  // a failed fetch works on what is there
    } else {
      // Errors from the removal and from creating the root are not looked at here; if they matter,
      // the clone fails and is reported.
      std::error_code ec;
      // A leftover is removed where it stands: remove_all takes a link
      // away without following it.
      if (present(ws)) stdfs::remove_all(ws, ec);
      stdfs::create_directories(root, ec);
      s.err(fmt::format("{} cloning {} → {}", s.e(kDim, "[runner]"), s.e(kCyan, slug), ws.string()));
      // The "--" ends git's options, so the URL and the path are taken as plain arguments.
      auto cloned = git_inherit(std::nullopt, with({"clone", "--", url, ws.string()}));
      if (!cloned || *cloned != 0) {
        s.err(fmt::format("{} clone of {} failed — skipping this cycle, will retry", s.e(kYellow, "[runner]"), slug));
        // What a failed clone leaves behind lacks a usable .git directory or is fetched like any
        // other clone, so the next cycle can pick the project up again.
        continue;
      }
    }
    // The identity has to be in place before the work starts, because the commits and pushes of
    // work_cycle() use this checkout's settings. It is attached again in each cycle, as the
    // member's token is short-lived.
    attach_member_identity(env, ws, program, url);
    run_sub(env, program, ws, {"enable"});
    // The slug is passed as the repository, so that the task pull in this workspace is limited to
    // its own project.
    work_cycle(env, program, ws, opts.agent, slug, opts.lease_secs, opts.git_sync);
  }
  return slugs.size();
}

Result<void> serve(const Env& env, const stdfs::path& checkout, const ServeOpts& opts) {
  Streams s{env};
  const std::string base = cloud_base(env);
  stdfs::path program;
  ZELK_TAKE(program, env.program());
  // A named repository takes precedence over the all-projects option, which then has no effect.
  const bool all = opts.all_projects && !opts.repo;
  stdfs::path root;
  if (all) {
    root = workspaces_root(env, checkout, opts.workspaces_root);
    // A root that cannot be created is reported together with the remedy, but serving goes on.
    std::error_code ec;
    stdfs::create_directories(root, ec);
    if (ec)
      *env.err << fmt::format(
                      "[runner] can't use {} for project workspaces: {}\n[runner] set ZELK_RUNNER_WORKSPACES (or "
                      "--workspaces-root) to a writable directory\n",
                      root.string(), ec.message())
               << std::flush;
  }
  const std::string display = opts.name ? *opts.name : env.process.var("HOSTNAME").value_or("zelk-runner");

  const std::optional<std::string> token = runner_token(env.process);
  // Stays empty when there is no token or the registry does not answer. Heartbeats then do
  // nothing, while tasks are still worked on.
  std::optional<RunnerRecord> record;
  if (token) {
    if (auto self = resolve_self(env.client, base, *token)) {
      record = *self;
      s.out(fmt::format("{} runner {} online — {}", s.o(kBoldGreen, "▶"), s.o(kCyan, self->name), s.o(kDim, base)));
    } else {
      s.err(fmt::format("{} runner registry unavailable ({}). Running unregistered — work still proceeds.",
                        s.e(kYellow, "⚠"), self.error().message));
    }
  } else {
    s.err(fmt::format(
        "{} no {} set — running unregistered (won't show in the app). `zelk runner register` to get one.",
        s.e(kYellow, "⚠"), "ZELK_RUNNER_TOKEN"));
  }

  // In all-projects mode this is left to all_projects_cycle(), which attaches an identity to each
  // workspace. Here there is a single checkout, and its origin tells which remote the credential
  // is for.
  if (!all && push_credential::acting_member(env.process)) {
    auto url = git_captured(checkout, {"remote", "get-url", "origin"});
    const std::string remote = url && url->exit_code == 0 ? trimmed(json::utf8_lossy(url->out)) : std::string();
    if (!remote.empty()) {
      attach_member_identity(env, checkout, program, remote);
    } else {
      s.err(fmt::format("{} this checkout has no `origin`, so there is no remote to mint a per-member credential for",
                        s.e(kYellow, "⚠")));
    }
  }

  const std::string scope = all ? s.o(kGreen, fmt::format("all projects → {}", root.string()))
                            : opts.repo ? fmt::format("repo={}", *opts.repo)
                                        : std::string("repo=auto");
  s.out(fmt::format("{} serving {} · agent={} · poll={}s · {}{}", s.o(kCyan, "•"), s.o(kBold, display), opts.agent,
                    opts.poll_secs, scope, opts.once ? " · once" : ""));

  const std::optional<std::string> note = preflight(env, opts.agent);
  if (env.install_interrupt) env.install_interrupt();

  // At least one second, since a poll of 0 would otherwise start the next cycle without any pause.
  const std::uint64_t poll = std::max<std::uint64_t>(opts.poll_secs, 1);
  for (;;) {
    if (all) {
      heartbeat(env, record, token, base, "busy", "scanning projects for work");
      const std::size_t n = all_projects_cycle(env, program, root, opts);
      // A sign-in note takes the place of the project count, so the missing credential stays
      // visible in the idle state.
      heartbeat(env, record, token, base, "idle", note ? *note : fmt::format("drained {} project(s)", n));
    } else {
      heartbeat(env, record, token, base, "busy", "draining crew backlog");
      work_cycle(env, program, checkout, opts.agent, opts.repo, opts.lease_secs, opts.git_sync);
      heartbeat(env, record, token, base, "idle", note.value_or(""));
    }
    // The flag is read after the cycle, so one whole cycle runs even if a stop was requested
    // before it began.
    if (opts.once || !running(env)) break;
    bool stop = false;
    // The pause is cut into one-second sleeps so that a stop is noticed soon: with a poll of 60
    // the flag is checked before each of the 60 sleeps, not once a minute. The check after the
    // loop covers a stop during the last one.
    for (std::uint64_t i = 0; i < poll; ++i) {
      if (!running(env)) {
        stop = true;
        break;
      }
      env.sleep_second();
    }
    if (stop || !running(env)) break;
  }
  // Each way out of the loop leads here, so a registered runner tries to report itself offline
  // before it ends.
  heartbeat(env, record, token, base, "offline", "");
  return {};
}

// If "box" is taken it tries "box-2", "box-3" and so on up to "box-99", and returns the first free
// one. When all of those are taken the wanted name comes back unchanged, and the registry decides
// about the duplicate. Names are compared exactly, including case.
std::string unique_name(const std::string& wanted, const std::vector<std::string>& taken) {
  const std::set<std::string> names(taken.begin(), taken.end());
  if (!names.contains(wanted)) return wanted;
  for (int i = 2; i <= 99; ++i) {
    std::string candidate = fmt::format("{}-{}", wanted, i);
    if (!names.contains(candidate)) return candidate;
  }
  return wanted;
}

Result<void> register_runner(const Env& env, std::string name, const std::vector<std::string>& agent_kinds,
                             const std::optional<std::string>& repo) {
  Streams s{env};
  cloud_request::CloudCreds creds;
  ZELK_TAKE(creds, cloud_request::recall_cloud_creds(env.process, env.config));
  std::string base = creds.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The list is needed only to avoid a name clash, so when it cannot be read the wanted name is
  // kept and registration continues.
  if (auto listed = cloud_request::recall_get(env.client, base + "/api/v2/runners", creds.token);
      listed && listed->is_array()) {
    std::vector<std::string> taken;
    for (const Json& r : *listed)
      if (r.is_object() && r.contains("name") && r["name"].is_string()) taken.push_back(r["name"].get<std::string>());
    std::string chosen = unique_name(name, taken);
    if (chosen != name)
      s.out(fmt::format("{} this org already has a runner called {} — registering as {}", s.o(kDim, "·"),
                        s.o(kBold, name), s.o(kCyan, chosen)));
    name = std::move(chosen);
  }
  Json body = Json::object();
  body["name"] = name;
  if (!agent_kinds.empty()) body["agent_kinds"] = agent_kinds;
  // The registry takes a repository id, so the full name given by the user is looked up first. The
  // search stops at the first entry with that exact name, and without an id nothing is registered,
  // because leaving out repo_id would make the runner org-wide.
  if (repo) {
    auto repos = cloud_request::recall_get(env.client, base + "/api/v2/repos", creds.token);
    std::optional<std::string> id;
    if (repos && repos->is_object() && repos->contains("repos") && (*repos)["repos"].is_array()) {
      for (const Json& r : (*repos)["repos"]) {
        if (r.is_object() && r.contains("full_name") && r["full_name"].is_string() &&
            r["full_name"].get<std::string>() == *repo) {
          if (r.contains("id") && r["id"].is_string()) id = r["id"].get<std::string>();
          break;
        }
      }
    }
    if (!id) return fail(fmt::format("repo {} not found in your org — omit --repo for an org-wide runner", *repo));
    body["repo_id"] = *id;
  }
  auto made = cloud_request::recall_post(env.client, base + "/api/v2/runners", creds.token, body);
  if (!made) {
    // The status is recognised by searching the error text for "404" and "403", so these hints
    // depend on recall_post() putting the number in its message. Other errors are passed on as
    // they are.
    const std::string& m = made.error().message;
    if (m.find("404") != std::string::npos)
      return fail(
          "The runner registry isn't deployed on this cloud yet (needs the `runners` feature). Ask an admin to "
          "deploy it, or run the crew loop directly with `zelk crew run`.");
    if (m.find("403") != std::string::npos)
      return fail(
          "Only an owner or admin of your org can register a runner. Ask one of them to run this, or to make you an "
          "admin.");
    return std::unexpected(made.error());
  }
  const Json& reply = *made;
  const std::string token =
      reply.is_object() && reply.contains("token") && reply["token"].is_string() ? reply["token"].get<std::string>() : "";
  // The name in the reply wins over the one that was sent, in case the registry changed it.
  const std::string registered =
      reply.is_object() && reply.contains("name") && reply["name"].is_string() ? reply["name"].get<std::string>() : name;
  s.out(fmt::format("{} runner {} registered", s.o(kBoldGreen, "✓"), s.o(kCyan, registered)));
  s.out("");
  s.out("Save this token — it is shown only once:");
  // The token is printed but not stored by this function, so the user has to copy it from here or
  // from the export line below.
  s.out(fmt::format("  {}", s.o(kYellow, token)));
  s.out("");
  s.out("On the runner box, export it and start serving:");
  s.out(fmt::format("  {}", s.o(kDim, fmt::format("export {}={}", "ZELK_RUNNER_TOKEN", token))));
  s.out(fmt::format("  {}", s.o(kDim, "zelk runner serve")));
  return {};
}

// Asks the same address twice: resolve_self() insists on an id and settles the name, and the
// second reply supplies the changing fields.
Result<void> status(const Env& env) {
  Streams s{env};
  auto token = runner_token(env.process);
  if (!token) return fail("no ZELK_RUNNER_TOKEN set — run `zelk runner register` on your account first");
  const std::string base = cloud_base(env);
  RunnerRecord self;
  ZELK_TAKE(self, resolve_self(env.client, base, *token));
  Json record;
  ZELK_TAKE(record, cloud_request::recall_get(env.client, base + "/api/v2/runners/self", *token));
  // A missing field, or one that is not a boolean, counts as offline. In the same way a missing
  // state reads "unknown", and an empty or missing task is shown as "idle".
  const bool online = record.is_object() && record.contains("online") && record["online"].is_boolean() &&
                      record["online"].get<bool>();
  const std::string state = record.is_object() && record.contains("status") && record["status"].is_string()
                                ? record["status"].get<std::string>()
                                : "unknown";
  const std::string task = record.is_object() && record.contains("current_task") && record["current_task"].is_string()
                               ? record["current_task"].get<std::string>()
                               : "";
  s.out(fmt::format("{} {} · {} · {}", online ? s.o(kGreen, "●") : s.o(kRed, "○"), s.o(kBold, self.name), state,
                    task.empty() ? s.o(kDim, "idle") : task));
  return {};
}

}  // namespace zelk::runner
