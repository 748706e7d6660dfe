#pragma once
// zelk ci: its record, as its reader fills it from the parsed values.

#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::ci {

struct Run {
  std::string trigger;
  std::string base;
  bool json = false;
};
struct List {
  bool json = false;
};
struct Status {};
struct Export {
  std::string out;
};
using CiCmd = std::variant<Run, List, Status, Export>;
struct Ci {
  CiCmd command;
};
Result<Ci> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::ci
