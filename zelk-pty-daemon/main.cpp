// zelk-pty-daemon: keeps terminal sessions alive across restarts of the
// desktop program and serves them on ~/.zelk/run/pty-daemon.sock.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zelk_pty_daemon/proto.hpp"
#include "zelk_pty_daemon/server.hpp"

extern char** environ;

int main() {
  // A peer that has gone makes its write fail, not the process end.
  ::signal(SIGPIPE, SIG_IGN);
  std::fputs(fmt::format("[zelk-pty-daemon] {} starting (pid {})\n", zelk_pty_daemon::proto::kVersion, ::getpid()).c_str(),
             stderr);
  zelk_pty_daemon::server::Options options;
  if (const char* home = std::getenv("HOME")) options.home = home;
  for (char** e = environ; e && *e; ++e) options.environ.emplace_back(*e);
  options.log = [](std::string_view line) {
    std::string out(line);
    out += '\n';
    // One write per line, so lines of different threads never interleave.
    if (::write(STDERR_FILENO, out.data(), out.size()) < 0) {
    }
  };
  // Connections may take what the descriptor limit leaves beside a reserve
  // for sessions (a terminal and its pipes each), so a flood of clients waits
  // in the listen queue instead of starving the sessions.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t soft = limit.rlim_cur;
    const rlim_t cap = soft > 64 ? soft - 32 : std::max<rlim_t>(1, soft / 2);
    options.max_connections = std::min<std::size_t>(options.max_connections, static_cast<std::size_t>(cap));
  }
  auto served = zelk_pty_daemon::server::serve_forever(options);
  std::fputs(fmt::format("[zelk-pty-daemon] fatal: {}\n", served ? std::string("stopped") : served.error().message).c_str(),
             stderr);
  return 1;
}
