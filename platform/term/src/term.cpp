#include "zelk/term.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zelk::term {
namespace {

std::string paint(std::string_view text, const char* code) {
  if (!colour_enabled()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 10);
  out.append("\x1b[").append(code).append("m").append(text).append("\x1b[0m");
  return out;
}

}  // namespace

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

}  // namespace zelk::term
