#pragma once
// `zelk task`: one verb on the task store of the repository's board (the
// main working tree's, shared by every checkout), each change recorded in the
// checkout's activity feed, printed as text or as one line of compact JSON.

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::board::task_cmd {

struct New {
  std::string title;
  std::string body;
  std::string priority = "medium";
  std::string labels;  // comma-separated, as typed
  std::optional<std::string> author;
  bool json = false;
};
struct List {
  std::optional<std::string> status;
  std::optional<std::string> assignee;
  std::optional<std::string> claimed_by;
  bool json = false;
};
struct Show {
  std::string id;
  bool json = false;
};
struct Claim {
  std::string id;
  std::optional<std::string> as_who;
  bool json = false;
};
struct Unclaim {
  std::string id;
  bool json = false;
};
struct Assign {
  std::string id;
  std::string who;  // "none" (any case) or empty clears
  bool json = false;
};
struct Comment {
  std::string id;
  std::string body;
  std::optional<std::string> as_who;
  bool json = false;
};
struct Close {
  std::string id;
  bool json = false;
};
struct Reopen {
  std::string id;
  bool json = false;
};
struct Status {
  std::string id;
  std::string status;
  bool json = false;
};
struct Link {
  std::string id;
  std::optional<std::string> pr;
  std::optional<std::string> branch;
  bool json = false;
};
using TaskSubcommands = std::variant<New, List, Show, Claim, Unclaim, Assign, Comment, Close, Reopen, Status, Link>;

// Runs the verb, writing to `out` (styled when `colour`); a store error comes
// back unchanged with nothing printed and no activity recorded.
Result<void> handle_task_command(const repo::Context& context, const TaskSubcommands& command, std::ostream& out,
                                 bool colour);

}  // namespace zelk::board::task_cmd
