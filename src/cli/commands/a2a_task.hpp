#pragma once
// zelk a2a-task: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::a2a_task {

// Kinds, statuses, ids and JSON strings stay as typed; the cloud judges them.
struct Create {
  std::string agent_kind;
  std::string input;
  std::optional<std::string> repo;
  std::optional<std::string> context_id;
  std::optional<std::string> metadata_json;
  std::optional<std::string> parent;
  std::optional<std::string> kind;
  std::optional<std::string> acceptance_criteria;
  std::optional<std::string> branch;
  std::vector<std::string> tag;
  std::optional<std::string> assignee;
  std::optional<std::string> status;
  bool json = false;
};
struct Get {
  std::string id;
  bool json = false;
};
struct List {
  std::optional<std::string> status;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Delete {
  std::string id;
  bool json = false;
};
struct Patch {
  std::string id;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
  bool json = false;
};
using A2aTaskAction = std::variant<Create, Get, List, Delete, Patch>;
struct A2aTask {
  A2aTaskAction command;
};
Result<A2aTask> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::a2a_task
