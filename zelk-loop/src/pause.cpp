// Pausing and resuming loop tasks, one at a time or by scope.

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

namespace {

bool pausable(std::string_view status) { return status != "paused" && !is_terminal(status); }

}  // namespace

// A paused or finished task is a success without a change, so pausing twice keeps the first
// updated_at. Dropping the lease cuts off a running holder: its next renewal fails the holder
// check, as the status is no longer "working".
Result<LoopTask> LoopGraph::pause(std::string_view query) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    if (!pausable(task.status)) return {};
    task.status = "paused";
    task.lease.reset();
    task.updated_at = now();
    return {};
  });
}

// The status from before the pause is not restored: a task paused while working comes back as
// "submitted" and has to be claimed anew.
Result<LoopTask> LoopGraph::resume(std::string_view query) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    if (task.status != "paused") return {};
    task.status = "submitted";
    task.updated_at = now();
    return {};
  });
}

std::vector<std::string> LoopGraph::pause_scope(const RunScope& scope) const {
  std::vector<std::string> ids;
  // A task whose pause fails is left out of the result without stopping the rest.
  for (const auto& task : list())
    if (scope.matches(task) && pausable(task.status) && pause(task.id)) ids.push_back(task.id);
  return ids;
}

std::vector<std::string> LoopGraph::resume_scope(const RunScope& scope) const {
  std::vector<std::string> ids;
  for (const auto& task : list())
    if (scope.matches(task) && task.status == "paused" && resume(task.id)) ids.push_back(task.id);
  return ids;
}

}  // namespace zelk_loop
