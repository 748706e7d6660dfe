/*
 * Wraps text in ANSI escape sequences when colour is wanted, and cuts text into lines without
 * copying it. Nothing here keeps state, so callers can use both functions in any order.
 */
#pragma once
// The planner's terminal styles and its line splitting.

#include <string>
#include <string_view>
#include <vector>

namespace zelk::planner {

inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kBlue = "\x1b[34m";
inline constexpr std::string_view kMagenta = "\x1b[35m";
inline constexpr std::string_view kCyan = "\x1b[36m";
inline constexpr std::string_view kBoldCyan = "\x1b[1;36m";
inline constexpr std::string_view kBoldGreen = "\x1b[1;32m";
inline constexpr std::string_view kBoldYellow = "\x1b[1;33m";
inline constexpr std::string_view kBoldBlue = "\x1b[1;34m";
inline constexpr std::string_view kBoldMagenta = "\x1b[1;35m";
inline constexpr std::string_view kDimItalic = "\x1b[2;3m";

// The reset at the end clears every attribute, so painting text inside painted text leaves the
// rest of the outer text plain.
inline std::string paint(bool colour, std::string_view code, std::string_view text) {
  if (!colour) return std::string(text);
  std::string out(code);
  out += text;
  out += "\x1b[0m";
  return out;
}

// Lines split at line feeds, a carriage return before the line feed removed.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // Blank lines stay, but a final line feed adds no empty line: "a\r\n\nb\r" gives "a", "" and
  // "b\r". The views point into the caller's text, which must outlive them.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace zelk::planner
