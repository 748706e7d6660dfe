#pragma once
// zelk goals: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::goals {

struct Prove {
  std::string text;
  std::optional<std::string> task;
  bool json = false;
};
struct List {
  bool json = false;
};
struct Show {
  std::string goal;  // a goal id ("goal_...") or the goal's text
  bool json = false;
};
struct Why {
  std::string goal;
  bool json = false;
};
struct Link {
  std::string goal;
  std::string task;
};
struct Add {
  std::string text;
  std::optional<std::string> task;
  std::vector<std::string> check;
  bool json = false;
};
using GoalsSubcommands = std::variant<Prove, List, Show, Why, Link, Add>;

struct Goals {
  GoalsSubcommands command;
};
Result<Goals> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::goals
