/*
 * Wraps text in ANSI escape sequences when the caller's colour flag is on and returns it unchanged
 * when it is off, each named helper supplying one code to paint.
 */
#pragma once
// Terminal styles of the node's human output.

#include <string>
#include <string_view>

namespace zelk::node_cmd::style {

// The closing sequence resets all attributes, not just the one set here, so styled text placed
// inside another styled text ends the outer style early. Codes combine with a semicolon: "1;36" is
// bold and cyan.
inline std::string paint(bool on, std::string_view code, std::string_view text) {
  if (!on) return std::string(text);
  return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}
inline std::string cyan(bool on, std::string_view t) { return paint(on, "36", t); }
inline std::string cyan_bold(bool on, std::string_view t) { return paint(on, "1;36", t); }
inline std::string dim(bool on, std::string_view t) { return paint(on, "2", t); }
inline std::string bold(bool on, std::string_view t) { return paint(on, "1", t); }
inline std::string green(bool on, std::string_view t) { return paint(on, "32", t); }
inline std::string green_bold(bool on, std::string_view t) { return paint(on, "1;32", t); }
inline std::string yellow(bool on, std::string_view t) { return paint(on, "33", t); }
inline std::string yellow_bold(bool on, std::string_view t) { return paint(on, "1;33", t); }
inline std::string red(bool on, std::string_view t) { return paint(on, "31", t); }

}  // namespace zelk::node_cmd::style
