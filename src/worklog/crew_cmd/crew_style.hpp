#pragma once
// The terminal styles of the crew verbs and the node line they share. Every
// style is an ANSI sequence written only when the caller allows colour; the
// words are the same either way.

#include <string>
#include <string_view>

#include "zelk_loop/loop.hpp"

namespace zelk::crew_cmd::style {

// SGR parameters of the styles used.
inline constexpr std::string_view kBold = "1";
inline constexpr std::string_view kDim = "2";
inline constexpr std::string_view kRed = "31";
inline constexpr std::string_view kGreen = "32";
inline constexpr std::string_view kYellow = "33";
inline constexpr std::string_view kBlue = "34";
inline constexpr std::string_view kCyan = "36";
inline constexpr std::string_view kRedBold = "31;1";
inline constexpr std::string_view kGreenBold = "32;1";
inline constexpr std::string_view kYellowBold = "33;1";
inline constexpr std::string_view kBlueBold = "34;1";
inline constexpr std::string_view kCyanBold = "36;1";
inline constexpr std::string_view kRedDim = "31;2";

// The text with every control character (C0, DEL) shown as U+FFFD: node files
// come from clones and rows from the cloud board, and none of them may steer
// the terminal with escape sequences of its own.
std::string printable(std::string_view text);

// `text` behind "ESC[<sgr>m" and the reset after it when `on`, else `text`.
std::string paint(bool on, std::string_view sgr, std::string_view text);

// The status word in its colour: working cyan bold, completed green bold,
// failed and rejected red bold, canceled dimmed, submitted plain, others yellow.
std::string status(bool on, std::string_view status);

// "  <short id>  <title>  [<status>] <priority><place>\n", then the
// "depends on:" line when the node has dependencies.
std::string node_line(bool on, const zelk_loop::LoopTask& task);

}  // namespace zelk::crew_cmd::style
