#pragma once
// zelk task: its record, as its reader fills it from the parsed values.

#include "board/task_command.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::task {

using board::task_cmd::Assign;
using board::task_cmd::Claim;
using board::task_cmd::Close;
using board::task_cmd::Comment;
using board::task_cmd::Link;
using board::task_cmd::List;
using board::task_cmd::New;
using board::task_cmd::Reopen;
using board::task_cmd::Show;
using board::task_cmd::Status;
using board::task_cmd::TaskSubcommands;
using board::task_cmd::Unclaim;

struct Task {
  TaskSubcommands command;
};
Result<Task> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::task
