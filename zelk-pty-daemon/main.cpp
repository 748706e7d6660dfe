// zelk-pty-daemon: keeps terminal sessions alive across restarts of the
// desktop program and serves them on ~/.zelk/run/pty-daemon.sock.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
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
  auto served = zelk_pty_daemon::server::serve_forever(options);
  std::fputs(fmt::format("[zelk-pty-daemon] fatal: {}\n", served ? std::string("stopped") : served.error().message).c_str(),
             stderr);
  return 1;
}
