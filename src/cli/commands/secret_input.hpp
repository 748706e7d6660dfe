#pragma once
// Secrets given on the command line as "-" are read from standard input, so
// they never show in the process list; a prompt on the terminal reads them
// without echo.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/term.hpp"

namespace zelk::app::cmd::secret_input {

// One line of standard input without its line end, at most 4 KiB; an error
// when standard input ends before any byte.
inline Result<std::string> read_line_from_stdin(std::string_view what) {
  std::string line;
  int c = 0;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() >= 4096) return fail(std::string(what) + " on standard input is longer than 4096 bytes");
    line.push_back(static_cast<char>(c));
  }
  if (!any) return fail("no " + std::string(what) + " on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The option's value, with "-" meaning one line of standard input.
inline Result<std::optional<std::string>> resolve(const std::optional<std::string>& given, std::string_view what) {
  if (!given || *given != "-") return given;
  auto line = read_line_from_stdin(what);
  if (!line) return std::unexpected(line.error());
  return std::optional<std::string>(std::move(*line));
}

// Asks on standard error and reads standard input, echo off when `hidden`;
// none when standard input is not a terminal or ends.
inline std::optional<std::string> prompt(std::string_view label, bool hidden) {
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  std::cerr << label << ": " << std::flush;
  term::TypedLine typed = term::read_line(STDIN_FILENO, hidden, 4096);
  if (typed.overlong || (typed.ended && typed.text.empty())) return std::nullopt;
  return std::move(typed.text);
}

}  // namespace zelk::app::cmd::secret_input
