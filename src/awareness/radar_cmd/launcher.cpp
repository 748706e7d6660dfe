// The detached background sync pass.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "awareness/radar_cmd/radar_cmd.hpp"

namespace zelk::radar_cmd {

// The returned launcher keeps its own copy of the program path, so it may outlive this call.
radar::SyncLauncher detached_sync_launcher(std::filesystem::path program) {
  return [program = std::move(program)](const repo::Context& ctx) {
    // Everything the children need is made before the fork: after it only
    // async-signal-safe calls run.
    const std::string prog = program.string();
    const std::string cwd = ctx.cwd.string();
    std::vector<std::string> args = {prog, "radar", "sync", "--quiet"};
    // These pointers refer to the strings in `args`, which must not change before execv; the
    // closing null marks the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
      ::setsid();
      // The middle child exits at once, so the wait below is short and the orphaned sync leaves
      // the caller no zombie.
      const pid_t grandchild = ::fork();
      if (grandchild != 0) ::_exit(0);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // If the descriptor is itself 0, 1 or 2, closing it would close a standard stream.
        if (null > 2) ::close(null);
      }
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait, so it is retried until the child is reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
}

}  // namespace zelk::radar_cmd
