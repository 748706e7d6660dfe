#pragma once
// zelk intent-vs-actual: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::intent_vs_actual {

struct List {
  std::size_t n = 0;
  bool json = false;
};
struct Show {
  std::string sha;
  bool json = false;
};
using IntentVsActualSubcommands = std::variant<List, Show>;
struct IntentVsActual {
  IntentVsActualSubcommands command;
};
Result<IntentVsActual> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::intent_vs_actual
