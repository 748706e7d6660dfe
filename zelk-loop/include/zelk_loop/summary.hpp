#pragma once
// How far each goal and each crew has come: counts of a list of loop tasks
// grouped by their "goal:" tag value and by their crew.

#include <cstdint>
#include <string>
#include <vector>

#include "zelk_loop/loop.hpp"

namespace zelk_loop {

struct SummaryCounts {
  std::uint64_t total = 0;
  std::uint64_t ready = 0;
  std::uint64_t working = 0;
  std::uint64_t done = 0;
  std::uint64_t paused = 0;
  std::uint64_t blocked = 0;
  std::uint64_t failed = 0;
  std::uint64_t planned = 0;
  std::uint64_t unrunnable = 0;

  bool operator==(const SummaryCounts&) const = default;
};

struct GoalSummary {
  std::string goal;
  SummaryCounts counts;
  std::vector<std::string> task_ids;

  bool operator==(const GoalSummary&) const = default;
};

struct CrewSummary {
  std::string crew;
  SummaryCounts counts;
  std::vector<std::string> goals;  // distinct, in order of first appearance

  bool operator==(const CrewSummary&) const = default;
};

// One entry per goal (lower-cased tag value) in order of first occurrence;
// tasks without a goal are not counted.
std::vector<GoalSummary> goals_summary(const std::vector<LoopTask>& tasks);
// One entry per crew ("main" for tasks without one) in order of first occurrence.
std::vector<CrewSummary> crews_summary(const std::vector<LoopTask>& tasks);

// Every key written, the counts between the name and the list.
Json goal_summary_to_json(const GoalSummary& summary);
Json crew_summary_to_json(const CrewSummary& summary);

}  // namespace zelk_loop
