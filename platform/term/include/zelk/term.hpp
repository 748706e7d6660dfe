#pragma once
// Terminal colour that follows the system's convention: colour only when
// standard output is a terminal and CLICOLOR is not "0"; NO_COLOR set turns it
// off; CLICOLOR_FORCE set to anything but "0" turns it on even without a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::term {

bool colour_enabled();
bool stdout_is_terminal();

// The text wrapped in the SGR sequence `sgr` ("1", "2;36", ...) when `on`, else plain: for
// callers that decide on colour themselves (a stream of their own, a --json mode).
std::string styled(bool on, std::string_view sgr, std::string_view text);

// Each wraps the text in the escape sequence when colour is enabled, else returns it plain.
std::string bold(std::string_view text);
std::string dim(std::string_view text);
std::string underline(std::string_view text);
std::string red(std::string_view text);
std::string green(std::string_view text);
std::string yellow(std::string_view text);
std::string blue(std::string_view text);
std::string cyan(std::string_view text);
std::string magenta(std::string_view text);

// One line read from `fd` (a terminal, or whatever stands in for one): its bytes up to the
// line feed, a carriage return before it dropped, at most `cap` of them kept. With `hidden`
// and a terminal the echo is off while it is typed, and a line feed is echoed after it; what
// was typed ahead of the prompt is kept.
struct TypedLine {
  std::string text;
  bool ended = false;     // the input ended (or failed) before a line feed
  bool overlong = false;  // more than `cap` bytes came before the line feed
};
TypedLine read_line(int fd, bool hidden, std::size_t cap);

}  // namespace zelk::term
