#pragma once
// zelk worktrees: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::worktrees {

struct List {
  bool json = false;
  bool no_git_status = false;
  bool all = false;
};
struct Whoami {
  bool json = false;
};
struct Say {
  std::string message;
  std::optional<std::string> to;  // a checkout, an agent, or agent@checkout; absent: everyone
  bool json = false;
};
struct Inbox {
  std::size_t limit = 20;
  std::optional<std::string> agent;
  bool json = false;
};
struct Assign {
  std::string task;  // a uuid, `ZELK-42` or a bare number
  std::optional<std::string> to;
  std::optional<std::string> in_worktree;
  bool json = false;
};
struct Mine {
  std::optional<std::string> agent;
  std::size_t limit = 20;
  bool json = false;
};
using WorktreeSubcommands = std::variant<List, Whoami, Say, Inbox, Assign, Mine>;

// True for exactly the six verbs, compared whole and case-sensitively.
bool is_verb(std::string_view name);

struct Worktrees {
  std::optional<WorktreeSubcommands> command;  // absent for a bare `zelk worktrees`: the board
  bool json = false;
  bool no_git_status = false;
  bool all = false;
};
Result<Worktrees> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::worktrees
