// zelk-shell-mcp: the MCP server under which a coding agent asks the desktop
// user for permission. Requests on standard input, one per line; responses on
// standard output, one per line.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge.hpp"
#include "zelk/json.hpp"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  return 1;
}

bool write_line(const std::string& line) {
  std::string out = line;
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  // A reader that has gone makes the write fail; the program reports it and ends.
  ::signal(SIGPIPE, SIG_IGN);
  const zelk_shell_mcp::Getenv getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  std::string pending;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    const bool end = n == 0;
    // Only the new bytes are searched: a line of many megabytes is read in
    // linear time.
    std::size_t from = pending.size();
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      std::size_t nl = pending.find('\n', std::max(start, from));
      if (nl == std::string::npos) {
        if (!end || start == pending.size()) break;
        nl = pending.size();  // the last line, without its newline
      }
      const std::string_view line(pending.data() + start, nl - start);
      if (!zelk::json::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
      if (auto response = zelk_shell_mcp::handle_line(line, getenv)) {
        if (!write_line(*response)) return fail(std::strerror(errno));
      }
      start = nl + 1;
      from = start;
      if (start > pending.size()) start = pending.size();
    }
    pending.erase(0, start);
    if (end) return 0;
  }
}
