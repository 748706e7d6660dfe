// Goal and crew summaries.

#include <unordered_map>

#include "zelk_loop/summary.hpp"

namespace zelk_loop {

namespace {

// Counts the task in `total` and in at most one other count, by its status.
void count(SummaryCounts& c, const LoopTask& task, const std::vector<LoopTask>& all) {
  // A canceled or rejected task raises only this count, so the other counts can add up to less
  // than the total.
  ++c.total;
  const std::string& s = task.status;
  if (s == "draft" || s == "planned") ++c.planned;
  else if (s == "paused") ++c.paused;
  else if (s == "working") ++c.working;
  else if (s == "completed") ++c.done;
  else if (s == "failed") ++c.failed;
  else if (s == "submitted") {
    // Same order as in ready_view: the gate first, then the dependencies.
    if (execution_gate(task)) {
      ++c.unrunnable;
      return;
    }
    for (const auto& dep : task.depends_on) {
      // The search covers all tasks, not just those of the same goal or crew, so a dependency
      // completed elsewhere still counts. The first unmet one ends the function, and a task with
      // three unmet dependencies is counted as blocked once.
      auto it = std::ranges::find(all, dep, &LoopTask::id);
      if (it == all.end() || it->status != "completed") {
        ++c.blocked;
        return;
      }
    }
    ++c.ready;
  }
}

// The entry of `key`, appended when new.
template <class S>
S& entry(std::vector<S>& out, std::unordered_map<std::string, std::size_t>& at, const std::string& key) {
  // The map holds positions instead of pointers, because growing the vector moves its entries. For
  // a new key, out.size() is the place where the entry is about to go.
  auto [it, fresh] = at.try_emplace(key, out.size());
  if (fresh) {
    out.emplace_back();
    // Chosen at compile time: a summary type with a goal member gets the key there, any other in
    // crew.
    if constexpr (requires { out.back().goal; }) out.back().goal = key;
    else out.back().crew = key;
  }
  return out[it->second];
}

void put_counts(Json& j, const SummaryCounts& c) {
  j["total"] = c.total;
  j["ready"] = c.ready;
  j["working"] = c.working;
  j["done"] = c.done;
  j["paused"] = c.paused;
  j["blocked"] = c.blocked;
  j["failed"] = c.failed;
  j["planned"] = c.planned;
  j["unrunnable"] = c.unrunnable;
}

}  // namespace

// Summaries come in the order in which their goals first appear. A task without a goal tag is in
// none of them.
std::vector<GoalSummary> goals_summary(const std::vector<LoopTask>& tasks) {
  std::vector<GoalSummary> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& task : tasks) {
    auto goal = goal_of(task);
    if (!goal) continue;
    // The reference holds only until the next call of entry, which may reallocate the vector.
    auto& e = entry(out, at, *goal);
    count(e.counts, task, tasks);
    e.task_ids.push_back(task.id);
  }
  return out;
}

std::vector<CrewSummary> crews_summary(const std::vector<LoopTask>& tasks) {
  std::vector<CrewSummary> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& task : tasks) {
    auto& e = entry(out, at, crew_of(task));
    count(e.counts, task, tasks);
    // Each goal is listed once per crew, in the order first met.
    if (auto goal = goal_of(task); goal && std::ranges::find(e.goals, *goal) == e.goals.end())
      e.goals.push_back(std::move(*goal));
  }
  return out;
}

Json goal_summary_to_json(const GoalSummary& s) {
  Json j = Json::object();
  j["goal"] = s.goal;
  put_counts(j, s.counts);
  j["task_ids"] = s.task_ids;
  return j;
}

Json crew_summary_to_json(const CrewSummary& s) {
  Json j = Json::object();
  j["crew"] = s.crew;
  put_counts(j, s.counts);
  j["goals"] = s.goals;
  return j;
}

}  // namespace zelk_loop
