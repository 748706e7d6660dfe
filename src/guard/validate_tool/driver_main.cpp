// The pre-tool-use hook body as a program: one payload on standard input,
// the decision line on standard output, exactly as the hook command runs it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "guard/validate_tool/hook.hpp"
#include "zelk/repo.hpp"

int main() {
  std::string input;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // after a read error, what was read so far is used
    input.append(buf, static_cast<std::size_t>(n));
  }
  const auto context = zelk::repo::Context::from_process();
  const auto result = zelk::validate_tool::run(input, context, zelk::validate_tool::hook_services(context));
  std::fwrite(result.stdout_text.data(), 1, result.stdout_text.size(), stdout);
  std::fflush(stdout);
  return result.exit_code;
}
