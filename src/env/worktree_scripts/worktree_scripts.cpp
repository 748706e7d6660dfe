#include "env/worktree_scripts/worktree_scripts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_env/parse.hpp"
#include "zelk_env/plan.hpp"

extern char** environ;

namespace zelk::worktree_scripts {

namespace stdfs = std::filesystem;
using zelk_env::drive::EnvReport;

namespace {

// The inherited environment with the extra pairs laid over it.
std::vector<std::string> environment_with(const ExtraEnv& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    if (vars.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : extra) {
    if (vars.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

std::string output_of(const proc::Output& out) {
  std::string err(text::trim(json::utf8_lossy(out.err)));
  if (!err.empty()) return err;
  return std::string(text::trim(json::utf8_lossy(out.out)));
}

}  // namespace

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

proc::Command base(const stdfs::path& cwd, const std::string& script, const ExtraEnv& extra) {
  proc::Command c;
  c.program = "sh";
  c.args = {"-c", script};
  c.cwd = cwd;
  for (const auto& [name, value] : extra) c.env.emplace_back(name, value);
  return c;
}

bool run_phase(const stdfs::path& cwd, const std::string& script_in, bool quiet, const ExtraEnv& extra) {
  const std::string script(text::trim(script_in));
  if (script.empty()) return true;
  // The child shares this terminal, so its output shows while it runs.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> env = environment_with(extra);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dash_c = "-c", body = script;
  char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

zelk_env::spec::Lifecycle load(const stdfs::path& root) { return zelk_env::parse::load(root).lifecycle; }

TextResult<Declared> declared(const stdfs::path& root) {
  auto spec = zelk_env::parse::load_declared(root);
  if (!spec) return std::unexpected(spec.error().display());
  Declared d{std::move(*spec), {}};
  d.trust = zelk_env::lock::trust(root, d.spec);
  return d;
}

EnvReport pump(zelk_env::drive::Run run, const stdfs::path& cwd, bool captured, const ExtraEnv& extra,
               zelk_env::lock::TrustState trust, const Sleep& sleep) {
  while (auto ask = run.next()) {
    if (ask->delay_ms > 0) sleep(ask->delay_ms);
    if (ask->what == zelk_env::drive::What::install && !captured) {
      const bool ok = run_phase(cwd, ask->command, false, extra);
      run.answer(ok ? 0 : 1, "");
      continue;
    }
    auto out = proc::run(base(cwd, ask->command, extra));
    if (!out) {
      run.answer(-1, "could not run it: " + out.error().message);
      continue;
    }
    run.answer(out->exit_code, output_of(*out));
  }
  return std::move(run).finish(std::move(trust));
}

TextResult<EnvReport> observe(const stdfs::path& root, const stdfs::path& cwd, bool include_setup,
                              const ExtraEnv& extra, const Sleep& sleep) {
  auto d = declared(root);
  if (!d) return std::unexpected(d.error());
  auto plan = zelk_env::plan::plan(d->spec, include_setup);
  if (!plan) return std::unexpected(plan.error().message());
  return pump(zelk_env::drive::Run(std::move(*plan), true), cwd, true, extra, std::move(d->trust), sleep);
}

TextResult<EnvReport> bring_to_spec(const stdfs::path& root, const stdfs::path& cwd, bool include_setup,
                                    bool captured, const ExtraEnv& extra, bool force, const Sleep& sleep) {
  auto d = declared(root);
  if (!d) return std::unexpected(d.error());
  if (!d->trust.may_apply() && !force) return std::unexpected("refusing to apply — " + d->trust.describe());
  auto plan = zelk_env::plan::plan(d->spec, include_setup);
  if (!plan) return std::unexpected(plan.error().message());
  return pump(zelk_env::drive::Run(std::move(*plan), false), cwd, captured, extra, std::move(d->trust), sleep);
}

TextResult<std::size_t> teardown(const stdfs::path& root, const stdfs::path& cwd, bool quiet, const ExtraEnv& extra) {
  auto spec = zelk_env::parse::load_declared(root);
  if (!spec) return std::unexpected(spec.error().display());
  std::size_t ok = 0;
  for (const auto& [label, command] : zelk_env::plan::teardown(*spec)) ok += run_phase(cwd, command, quiet, extra);
  return ok;
}

}  // namespace zelk::worktree_scripts
