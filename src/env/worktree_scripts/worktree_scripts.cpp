/*
 * Turns a declared environment into shell runs and gathers their results. The spec is parsed and
 * paired with its trust state, a plan is made from it, and pump answers each request of the
 * resulting run with an exit code and output text until no request is left. Checks go through
 * proc::run, while installs and teardown commands go through spawn_shell, which waits for the
 * shell process alone. Parse and plan failures return as errors; inside pump, a command that
 * cannot start is reported to the run as a non-zero code instead.
 */
#include "env/worktree_scripts/worktree_scripts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "zelk/fs.hpp"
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
  // The map holds the values and the vector the first-seen order, so A=1, B=2 with an extra A=3
  // comes out as A=3, B=2.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Splitting at the first '=' keeps later ones in the value: X=a=b gives X and a=b. An entry
    // without '=' is dropped.
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    // For a name inherited twice, emplace keeps the first value; the extras below use
    // insert_or_assign, so there the last value wins.
    if (vars.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : extra) {
    if (vars.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

// Standard error wins whenever it holds more than whitespace, and standard output is then ignored.
// Invalid UTF-8 is replaced before trimming.
std::string output_of(const proc::Output& out) {
  std::string err(text::trim(json::utf8_lossy(out.err)));
  if (!err.empty()) return err;
  return std::string(text::trim(json::utf8_lossy(out.out)));
}

}  // namespace

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Here the extras are handed over as pairs, not merged with the inherited variables as
// environment_with does for spawn_shell.
proc::Command base(const stdfs::path& cwd, const std::string& script, const ExtraEnv& extra) {
  proc::Command c;
  c.program = "sh";
  c.args = {"-c", script};
  c.cwd = cwd;
  for (const auto& [name, value] : extra) c.env.emplace_back(name, value);
  return c;
}

namespace {

struct Spawned {
  bool started = false;
  int code = -1;  // the exit status; -1 when a signal ended it
  std::string error;
};

// Starts `sh -c <script>` in cwd and waits for the shell alone. Standard
// output and error go to the given descriptors (-1: the caller's own);
// standard input is the caller's, or /dev/null when `null_input`.
Spawned spawn_shell(const stdfs::path& cwd, const std::string& script, const ExtraEnv& extra, int out_fd, int err_fd,
                    bool null_input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added, so the caller's own working directory is
  // untouched.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (null_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::vector<std::string> env = environment_with(extra);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must stay alive and unchanged until the
  // spawn returns. The closing null ends the list.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv needs writable char pointers, hence local copies of the literals and of the script.
  std::string sh = "sh", dash_c = "-c", body = script;
  char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Spawned result;
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    result.error = fs::errno_text(rc);
    return result;
  }
  result.started = true;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. After any other failure the result
  // says started with code -1, as no status was obtained.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // A shell ended by a signal has no exit status, so code keeps its initial -1.
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  return result;
}

// An unnamed temporary file for captured output.
fs::UniqueFd temp_file() {
  char name[] = "/tmp/zelk-env-out-XXXXXX";
  int fd = ::mkstemp(name);
  // With the name gone, the file lives only as long as some process holds it open, so nothing is
  // left to delete afterwards.
  if (fd >= 0) ::unlink(name);
  return fs::UniqueFd(fd);
}

// The child's descriptors are duplicates sharing one file offset, which its writes moved to the
// end; without the rewind the first read would find nothing.
std::string read_all(int fd) {
  std::string data;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The limit is tested after appending, so the result can pass 1 MiB by up to one buffer: 16
    // full reads give 1048576 bytes, which is not over it, and a 17th ends the loop at 1114112.
    if (data.size() > (1u << 20)) break;  // the report keeps 400 bytes of it
  }
  return data;
}

// A change run with its output captured. The output goes to files rather
// than pipes, so a service that its start command leaves running in the
// background (holding the output open) does not keep the run waiting.
std::pair<int, std::string> run_captured_change(const stdfs::path& cwd, const std::string& script,
                                                const ExtraEnv& extra) {
  fs::UniqueFd out = temp_file();
  fs::UniqueFd err = temp_file();
  if (!out || !err) return {-1, "could not run it: " + fs::errno_text(errno)};
  Spawned s = spawn_shell(cwd, script, extra, out.get(), err.get(), true);
  if (!s.started) return {-1, "could not run it: " + s.error};
  proc::Output captured;
  captured.out = read_all(out.get());
  captured.err = read_all(err.get());
  // A -1 here means the shell died by a signal or could not be waited for; both start failures
  // above also use -1 but carry a "could not run it" text.
  return {s.code, output_of(captured)};
}

}  // namespace

bool run_phase(const stdfs::path& cwd, const std::string& script_in, bool quiet, const ExtraEnv& extra) {
  const std::string script(text::trim(script_in));
  if (script.empty()) return true;
  // Unless quiet, the child shares this terminal, so its output shows while it runs.
  fs::UniqueFd null_out;
  // Close-on-exec applies to this descriptor alone: the copies dup2 makes for standard output and
  // error stay open in the shell.
  if (quiet) null_out = fs::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int fd = quiet ? null_out.get() : -1;
  // This must come before the spawn, because spawn_shell reads -1 as "use the caller's streams"
  // and a quiet run would then print.
  if (quiet && fd < 0) return false;
  Spawned s = spawn_shell(cwd, script, extra, fd, fd, false);
  return s.started && s.code == 0;
}

zelk_env::spec::Lifecycle load(const stdfs::path& root) { return zelk_env::parse::load(root).lifecycle; }

TextResult<Declared> declared(const stdfs::path& root) {
  auto spec = zelk_env::parse::load_declared(root);
  // Only a failed parse is an error here; a bad trust state is returned as data, and bring_to_spec
  // decides whether it blocks.
  if (!spec) return std::unexpected(spec.error().display());
  Declared d{std::move(*spec), {}};
  d.trust = zelk_env::lock::trust(root, d.spec);
  return d;
}

EnvReport pump(zelk_env::drive::Run run, const stdfs::path& cwd, bool captured, const ExtraEnv& extra,
               zelk_env::lock::TrustState trust, const Sleep& sleep) {
  // Each request must be answered before the next one is asked for, since the run chooses its next
  // step from what it was told.
  while (auto ask = run.next()) {
    if (ask->delay_ms > 0) sleep(ask->delay_ms);
    // An uncaptured install writes straight to the caller's streams, so there is no text to pass
    // on and the code shrinks to 0 or 1: an exit status of 7 is answered as 1.
    if (ask->what == zelk_env::drive::What::install && !captured) {
      const bool ok = run_phase(cwd, ask->command, false, extra);
      run.answer(ok ? 0 : 1, "");
      continue;
    }
    if (ask->what == zelk_env::drive::What::install) {
      // A captured install reads /dev/null as its input, so a command that prompts gets end of
      // file.
      auto [code, output] = run_captured_change(cwd, ask->command, extra);
      run.answer(code, output);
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
  // The plan is run with the dry flag set and capture on; the trust state does not stop a dry run
  // and only goes into the report.
  return pump(zelk_env::drive::Run(std::move(*plan), true), cwd, true, extra, std::move(d->trust), sleep);
}

TextResult<EnvReport> bring_to_spec(const stdfs::path& root, const stdfs::path& cwd, bool include_setup,
                                    bool captured, const ExtraEnv& extra, bool force, const Sleep& sleep) {
  auto d = declared(root);
  if (!d) return std::unexpected(d.error());
  // The gate sits before planning, so a refused spec runs no command at all. With force the run
  // goes ahead, and the same trust state still reaches the report.
  if (!d->trust.may_apply() && !force) return std::unexpected("refusing to apply — " + d->trust.describe());
  auto plan = zelk_env::plan::plan(d->spec, include_setup);
  if (!plan) return std::unexpected(plan.error().message());
  return pump(zelk_env::drive::Run(std::move(*plan), false), cwd, captured, extra, std::move(d->trust), sleep);
}

TextResult<std::size_t> teardown(const stdfs::path& root, const stdfs::path& cwd, bool quiet, const ExtraEnv& extra) {
  auto spec = zelk_env::parse::load_declared(root);
  if (!spec) return std::unexpected(spec.error().display());
  std::size_t ok = 0;
  // Each success adds 1 and a failure does not stop the loop: three commands with the second
  // failing give 2. A blank command counts as a success, as run_phase returns true for it.
  for (const auto& [label, command] : zelk_env::plan::teardown(*spec)) ok += run_phase(cwd, command, quiet, extra);
  return ok;
}

}  // namespace zelk::worktree_scripts
