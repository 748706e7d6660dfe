// The ready views, the execution gate, run scopes and offers.

#include <algorithm>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

// Full Unicode lower-casing (the same in every locale) and Unicode trimming.
using zelk::text::to_lower;
using zelk::text::trim;

// Sorts loop tasks into views by status and decides which of the submitted ones may run. In
// ready_view a submitted task must first pass execution_gate and then have its dependencies
// completed before it counts as ready. It needs the whole task list, since a dependency that is
// not in the list counts as unmet. LoopGraph::offer asks the same gate before it moves a draft or
// planned task to submitted, so offering cannot queue a task that the view would call unrunnable.
// RunScope narrows a list by the crew and goal that crew_of and goal_of read from each task.
unsigned priority_weight(std::string_view priority) {
  std::string p = to_lower(priority);
  if (p == "critical") return 3;
  if (p == "high") return 2;
  if (p == "medium") return 1;
  return 0;
}

// Case and outer blanks do not matter: " Laptop " gives "local" and "Runner" gives "cloud". An
// unknown word gives nullopt, which runs_here treats as no restriction.
std::optional<std::string> normalize_place(std::string_view place) {
  std::string p = to_lower(trim(place));
  if (p == "local" || p == "here" || p == "laptop") return "local";
  if (p == "cloud" || p == "box" || p == "remote" || p == "runner") return "cloud";
  return std::nullopt;
}

// The prefix must be lower-case, because it is compared with the folded tag. The value comes back
// folded too: "Goal: Ship" with the prefix "goal:" gives "ship". A tag with a blank value is
// passed over, so a later tag can still supply one.
std::optional<std::string> tag_value(const std::vector<std::string>& tags, std::string_view prefix) {
  for (const std::string& tag : tags) {
    std::string folded = to_lower(tag);
    if (!folded.starts_with(prefix)) continue;
    // The view points into folded, which ends with this iteration, so the return has to copy it.
    std::string_view value = trim(std::string_view(folded).substr(prefix.size()));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// Returns the reason for refusal; nullopt means the task may run. A subtask passes even without
// criteria, as its kind is tested first.
std::optional<std::string> execution_gate(const LoopTask& task) {
  if (task.task_kind == "subtask") return std::nullopt;
  if (task.task_kind == "plan")
    return fmt::format("{} is a `plan` container \u2014 a planning envelope, never executable", task.id);
  if (task.acceptance_criteria && !trim(*task.acceptance_criteria).empty()) return std::nullopt;
  return fmt::format(
      "{} ({}) has no acceptance_criteria \u2014 an acceptance-less planning node is not executable; add acceptance "
      "first",
      task.id, task.task_kind);
}

// The goals are compared exactly and goal_of yields lower case, so the scope's goal must be
// lower-case as well. A task without a goal tag fails any goal scope, while one without a crew id
// matches the crew "main".
bool RunScope::matches(const LoopTask& task) const {
  if (goal) {
    auto g = goal_of(task);
    if (!g || *g != *goal) return false;
  }
  if (crew && crew_of(task) != *crew) return false;
  return true;
}

std::vector<LoopTask> RunScope::filter(const std::vector<LoopTask>& tasks) const {
  std::vector<LoopTask> out;
  for (const LoopTask& t : tasks)
    if ((!goal && !crew) || matches(t)) out.push_back(t);
  return out;
}

ReadyView ready_view(const std::vector<LoopTask>& tasks) {
  std::unordered_map<std::string_view, const LoopTask*> by_id;
  by_id.reserve(tasks.size());
  // The keys are views of the ids inside tasks, so the list must not change while the map is in
  // use. With a repeated id the last task wins.
  for (const LoopTask& t : tasks) by_id.insert_or_assign(t.id, &t);

  ReadyView view;
  for (const LoopTask& t : tasks) {
    const std::string& s = t.status;
    if (s == "draft" || s == "planned") {
      view.planned.push_back(t);
    } else if (s == "paused") {
      view.paused.push_back(t);
    } else if (s == "working") {
      view.working.push_back(t);
    } else if (s == "completed") {
      view.done.push_back(t);
    } else if (s == "submitted") {
      // The gate comes before the dependencies, so a task that fails both is listed as unrunnable
      // and not as blocked.
      if (auto reason = execution_gate(t)) {
        view.unrunnable.emplace_back(t, std::move(*reason));
        continue;
      }
      std::vector<std::string> unmet;
      for (const std::string& dep : t.depends_on) {
        auto it = by_id.find(dep);
        // Only "completed" satisfies a dependency; a failed or canceled one keeps its dependents
        // blocked.
        if (it == by_id.end() || it->second->status != "completed") unmet.push_back(dep);
      }
      if (unmet.empty()) view.ready.push_back(t);
      else view.blocked.emplace_back(t, std::move(unmet));
    } else {
      view.other.push_back(t);
    }
  }
  // Heavier priority first, then the older task: a "high" task created at 200 goes before a
  // "medium" one created at 100. Full ties keep the order of the input list.
  std::stable_sort(view.ready.begin(), view.ready.end(), [](const LoopTask& a, const LoopTask& b) {
    unsigned wa = priority_weight(a.priority), wb = priority_weight(b.priority);
    if (wa != wb) return wa > wb;
    return a.created_at < b.created_at;
  });
  return view;
}

std::vector<LoopTask> ready_set(const std::vector<LoopTask>& tasks) { return ready_view(tasks).ready; }

void touch(LoopTask& task, std::int64_t now) { task.updated_at = now; }

std::string crew_of(const LoopTask& task) { return task.crew_id ? *task.crew_id : std::string("main"); }

std::optional<std::string> goal_of(const LoopTask& task) { return tag_value(task.tags, "goal:"); }

// The place argument is compared as it stands, so callers pass "local" or "cloud", not an alias
// such as "laptop".
bool runs_here(const LoopTask& task, std::string_view place) {
  if (!task.place) return true;
  auto normalized = normalize_place(*task.place);
  if (!normalized) return true;
  return *normalized == place;
}

Result<LoopTask> LoopGraph::offer(std::string_view query) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    const std::string status = task.status;
    if (status == "draft" || status == "planned") {
      if (auto reason = execution_gate(task)) return zelk::fail(std::move(*reason));
      task.status = "submitted";
      task.updated_at = now();
      return {};
    }
    // Offering a task twice succeeds without changing it, as long as it still passes the gate;
    // updated_at moves only when the status does.
    if (status == "submitted") {
      if (auto reason = execution_gate(task)) return zelk::fail(std::move(*reason));
      return {};
    }
    if (status == "working")
      return zelk::fail(fmt::format("{} is in flight (working) \u2014 it is already past the queue", query));
    if (status == "paused") return zelk::fail(fmt::format("{} is paused \u2014 use resume, not offer", query));
    if (is_terminal(status))
      return zelk::fail(fmt::format("{} is already {} \u2014 nothing to offer", query, status));
    return zelk::fail(fmt::format("{} is {} \u2014 only draft/planned nodes can be offered", query, status));
  });
}

}  // namespace zelk_loop
