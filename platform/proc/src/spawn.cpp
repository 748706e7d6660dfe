// Children whose output is read as it comes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zelk/proc_spawn.hpp"

extern char** environ;

namespace zelk::proc {

// The source is left with pid -1, so calling wait() on it gives an error instead of competing for
// the same child.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)), err_(std::move(other.err_)) {}

// A successful wait clears the pid, because the system may give a reaped number to another
// process; a second call therefore returns an error. After a failed waitpid the pid is kept.
Result<int> Child::wait() {
  if (pid_ < 0) return fail("no child to wait for");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(fs::errno_text(errno));
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<Child> spawn(const Command& command, bool inherit_stdin, bool inherit_output) {
  std::map<std::string, std::string> env;
  if (!command.clear_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : command.env) {
    // The explicit length 2 is needed: built from the bare literal, the view would stop at the NUL
    // and look for '=' only.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        (value && value->find('\0') != std::string::npos)) {
      return fail(fmt::format("invalid environment variable `{}`", name));
    }
    if (value) env[name] = *value;
    else env.erase(name);
  }
  // posix_spawn has no way to ask for a parent-death signal; a caller that
  // relies on one must not get a child that silently lacks it.
  if (command.parent_death_signal != 0) return fail("a parent-death signal needs proc::run");
  if (command.program.empty() || command.program.find('\0') != std::string::npos) {
    return fail(fs::errno_text(ENOENT));
  }
  for (const auto& a : command.args) {
    if (a.find('\0') != std::string::npos) return fail("an argument contains a NUL byte");
  }
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into `entries`, which must not change before the spawn call.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2], err[2];
  // Made even when the output goes elsewhere: the write ends then close on return, so the caller's
  // read ends give end of file at once.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(fs::errno_text(errno));
  fs::UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(fs::errno_text(errno));
  fs::UniqueFd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added: input, outputs, then the
  // change of directory.
  if (!inherit_stdin) ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A given descriptor takes precedence over `inherit_output`. The dup2 copies lose close-on-exec,
  // while the pipe ends themselves close at exec.
  if (command.output_fd >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, command.output_fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, command.output_fd, 2);
  } else if (!inherit_output) {
    ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  }
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();
  if (command.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child starts with default signal handling and an empty mask.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // The full set is needed because a signal this process ignores would otherwise stay ignored
  // across exec.
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set take effect only when their flags are given.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  // With a working directory, a relative program path is taken from there
  // (the chdir happens first), and a bare name is looked up on PATH.
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number, so the text comes from `rc`, not from errno.
  if (rc != 0) return fail(fs::errno_text(rc));
  // The parent's write ends close as this returns. The reader then sees end of file once the
  // child, and whatever inherited its outputs, has closed them.
  return Child(pid, std::move(out_read), std::move(err_read));
}

}  // namespace zelk::proc
