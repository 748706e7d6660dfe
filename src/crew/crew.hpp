#pragma once
// Crews: named groups of loop tasks that run or drain together. The registry
// lives in `.zelk/crew/crews.json`; the built-in crew "main" holds every task
// without a crew of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk::crew {

struct Counts {
  std::uint64_t total = 0, ready = 0, working = 0, done = 0, paused = 0, blocked = 0, failed = 0, planned = 0,
                unrunnable = 0;
};

struct GoalSummary {
  std::string goal;
  Counts counts;
  std::vector<std::string> task_ids;
  Json to_json() const;
};

struct CrewSummary {
  std::string crew;
  Counts counts;
  std::vector<std::string> goals;
  Json to_json() const;
};

// One summary per distinct goal (tasks without one left out) / crew, in the
// order each first appears; counts by the ready view of the given tasks.
std::vector<GoalSummary> goals_summary(const std::vector<zelk_loop::LoopTask>& tasks);
std::vector<CrewSummary> crews_summary(const std::vector<zelk_loop::LoopTask>& tasks);

struct CrewMeta {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  Json to_json() const;
};

// The crew id of a title: trimmed, ASCII letters lower-cased, digits kept,
// every other run of characters one "-", none at either end; "crew" when empty.
std::string slugify(std::string_view title);

class CrewRegistry {
 public:
  static CrewRegistry at(const std::filesystem::path& repo_root);
  // "main" first, then the stored crews (other than "main"), oldest first.
  std::vector<CrewMeta> list() const;
  // Creates the crew of the title's slug unless it exists ("main" included).
  Result<CrewMeta> spawn(std::string_view title, std::optional<std::string> description, std::int64_t now) const;

 private:
  explicit CrewRegistry(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<CrewMeta> stored() const;
  std::filesystem::path file_;
};

struct CrewRow {
  CrewMeta meta;
  CrewSummary summary;
  bool unregistered = false;
  Json to_json() const;
};

// One row per registered crew, then one per crew that tasks name but the
// registry does not hold.
std::vector<CrewRow> crew_rows(const std::vector<zelk_loop::LoopTask>& tasks, const CrewRegistry& registry);

}  // namespace zelk::crew
