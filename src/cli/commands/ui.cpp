// zelk ui: finds the desktop program and runs it in the project directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"

namespace zelk::app::cmd::ui {

// Where the desktop application's release build lies inside its source tree.
constexpr std::string_view kDevBuild = "zelk-shell/build/release/zelk-shell";

// Finds the desktop program, starts it as a child process in the project directory and waits for
// it to end. The path comes from --binary, else from a search of PATH, else from a release build
// in the working directory or one of its parents. A pipe between parent and child tells a program
// that could not be started from one that ran and failed. The child's exit code is passed on as
// this command's own.
cli::Command declare() {
  return cli::Command("ui")
      .about("Launch the Zelk desktop shell (zelk-shell: a superset of zelk-term, built on version 2 of its "
             "web-view application framework)")
      .arg(cli::Arg::option("binary").help(fmt::format(
          "Path to the zelk-shell binary. Defaults to discovery via PATH then `<workspace>/{}`", kDevBuild)))
      .arg(cli::Arg::option("cwd").help("Override the project directory the shell should open. Defaults to cwd"));
}

namespace {

std::optional<std::string> dev_build(const std::filesystem::path& start) {
  std::filesystem::path dir = start;
  // Looks in the start directory and at most five of its parents. From /a/b it tries /a/b, /a and
  // /, then stops early, because the parent of the root is the root itself.
  for (int i = 0; i < 6; ++i) {
    const auto candidate = dir / std::string(kDevBuild);
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be examined
    // counts as having no build and the walk goes on.
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  std::optional<std::string> program = m.opt_text("binary");
  if (!program) program = main::find_in_path();
  if (!program) program = dev_build(process_edge::cwd());
  if (!program) {
    std::fflush(stdout);
    fmt::print(stderr, "{} zelk-shell binary not found. Build it with:\n    cd zelk-shell && make release\n",
               styled(ctx.colour_stderr, "\x1b[33m", "⚠"));
    return Exit::status(1);
  }
  const std::string dir = m.opt_text("cwd").value_or(process_edge::cwd().string());
  fmt::print("{} Launching {} in {}\n", styled(ctx.colour_stdout, "\x1b[36m", "▶"), *program, dir);
  // Flushed before the fork so that the launch line comes out ahead of anything the program
  // prints.
  std::fflush(stdout);

  int errpipe[2];
  // Both ends close on exec. A successful execv therefore closes the child's write end and the
  // parent reads end of file; a failed chdir or execv sends its errno through the pipe instead.
  if (::pipe2(errpipe, O_CLOEXEC) != 0) {
    fmt::print(stderr, "{} failed to spawn zelk-shell: {}\n", styled(ctx.colour_stderr, "\x1b[31m", "✗"),
               std::strerror(errno));
    return Exit::status(1);
  }
  const std::string prog = *program;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(errpipe[0]);
    int err = 0;
    // The directory is changed in the child only, so the parent keeps its own.
    if (::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      // The program gets its own path as its single argument; the directory reaches it only as its
      // working directory.
      char* const argv[] = {const_cast<char*>(prog.c_str()), nullptr};
      ::execv(prog.c_str(), argv);
      err = errno;
    }
    (void)!::write(errpipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(errpipe[1]);
  int child_err = 0;
  // This read blocks until the child has either started the program or reported an error. The
  // parent has to close its own write end first, or end of file would never come. Reading a whole
  // int means failure, reading nothing means success.
  const bool spawn_failed = pid < 0 || ::read(errpipe[0], &child_err, sizeof child_err) == sizeof child_err;
  ::close(errpipe[0]);
  if (pid < 0) child_err = errno;
  int status = 0;
  // A child that failed to start is waited for as well, so it does not stay behind as a zombie.
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (spawn_failed) {
    fmt::print(stderr, "{} failed to spawn zelk-shell: {}\n", styled(ctx.colour_stderr, "\x1b[31m", "✗"),
               std::strerror(child_err));
    return Exit::status(1);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Exit::success();
  // A program ended by a signal has no exit code, so it is shown as None and reported as 1. An
  // exit code of 3 is shown and returned as 3.
  const bool by_signal = !WIFEXITED(status);
  fmt::print(stderr, "{} zelk-shell exited with status {}\n", styled(ctx.colour_stderr, "\x1b[33m", "⚠"),
             by_signal ? std::string("None") : std::to_string(WEXITSTATUS(status)));
  return Exit::status(by_signal ? 1 : WEXITSTATUS(status));
}

}  // namespace zelk::app::cmd::ui
