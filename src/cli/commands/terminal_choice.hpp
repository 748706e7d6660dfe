#pragma once
// A numbered choice asked on the terminal: Enter takes the first. Without a
// terminal on both ends nobody is asked and the caller gets an error.

#include <unistd.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::app::cmd::terminal_choice {

// The index of the chosen line; with `echo` the choice is repeated after it is made.
inline Result<std::size_t> choose(const std::string& title, const std::vector<std::string>& choices, bool echo) {
  if (!::isatty(0) || !::isatty(1)) return fail(std::string("not a terminal"));
  for (;;) {
    std::cout << "? " << title << "\n";
    for (std::size_t i = 0; i < choices.size(); ++i) std::cout << "  " << i + 1 << ") " << choices[i] << "\n";
    std::cout << "  [1-" << choices.size() << ", Enter for 1] " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return fail(std::string("input ended"));
    if (line.empty()) line = "1";
    if (line.size() == 1 && line[0] >= '1' && static_cast<std::size_t>(line[0] - '0') <= choices.size()) {
      const auto picked = static_cast<std::size_t>(line[0] - '1');
      if (echo) std::cout << "  → " << choices[picked] << "\n";
      return picked;
    }
  }
}

}  // namespace zelk::app::cmd::terminal_choice
