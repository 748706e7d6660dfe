#include "zelk/term.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zelk::term {
namespace {

std::string paint(std::string_view text, const char* code) { return styled(colour_enabled(), code, text); }

}  // namespace

std::string styled(bool on, std::string_view sgr, std::string_view text) {
  if (!on) return std::string(text);
  std::string out;
  out.reserve(text.size() + sgr.size() + 7);
  out.append("\x1b[").append(sgr).append("m").append(text).append("\x1b[0m");
  return out;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// CLICOLOR_FORCE (anything but "0") wins over everything, then NO_COLOR (set
// at all), then CLICOLOR="0"; otherwise colour follows whether stdout is a
// terminal. The environment is read on every call so changes take effect.
bool colour_enabled() {
  if (const char* force = std::getenv("CLICOLOR_FORCE"); force != nullptr && std::string_view(force) != "0") {
    return true;
  }
  if (std::getenv("NO_COLOR") != nullptr) return false;
  if (const char* clicolor = std::getenv("CLICOLOR"); clicolor != nullptr && std::string_view(clicolor) == "0") {
    return false;
  }
  return stdout_is_terminal();
}

std::string bold(std::string_view text) { return paint(text, "1"); }
std::string dim(std::string_view text) { return paint(text, "2"); }
std::string underline(std::string_view text) { return paint(text, "4"); }
std::string red(std::string_view text) { return paint(text, "31"); }
std::string green(std::string_view text) { return paint(text, "32"); }
std::string yellow(std::string_view text) { return paint(text, "33"); }
std::string blue(std::string_view text) { return paint(text, "34"); }
std::string magenta(std::string_view text) { return paint(text, "35"); }
std::string cyan(std::string_view text) { return paint(text, "36"); }

TypedLine read_line(int fd, bool hidden, std::size_t cap) {
  TypedLine out;
  termios saved{};
  const bool masked = hidden && ::tcgetattr(fd, &saved) == 0;
  if (masked) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &quiet);
  }
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) {
      out.ended = true;
      break;
    }
    if (c == '\n') break;
    if (out.text.size() < cap) out.text.push_back(c);
    else out.overlong = true;
  }
  if (masked) {
    ::tcsetattr(fd, TCSANOW, &saved);
    const char nl = '\n';
    // The echoed line feed only moves the cursor on: a terminal that takes it not is no loss.
    [[maybe_unused]] const ssize_t w = ::write(fd, &nl, 1);
  }
  if (!out.ended && !out.text.empty() && out.text.back() == '\r') out.text.pop_back();
  return out;
}

}  // namespace zelk::term
