#pragma once
// Planning over the loop graph: plan documents (edges, goals, objectives) and
// their application, and the pure views a planner works from: the free pile,
// its chunks, the review of leftovers and the goals new work can attach to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

// ---- plan documents ----------------------------------------------------------

struct PlanEdge {
  std::string task;        // waits
  std::string depends_on;  // must finish first

  bool operator==(const PlanEdge&) const = default;
};

struct PlanGoal {
  std::string goal;
  std::vector<std::string> tasks;

  bool operator==(const PlanGoal&) const = default;
};

struct PlanObjective {
  std::string objective;
  std::vector<std::string> goals;  // names of goals of the same document

  bool operator==(const PlanObjective&) const = default;
};

struct PlanDocument {
  std::vector<PlanEdge> edges;
  std::vector<PlanGoal> goals;
  std::vector<PlanObjective> objectives;
};

// Each record reads from an object of its two keys (both required, others
// skipped, a repeated key keeps its later value) or from an array of its two
// values in key order.
Result<PlanEdge> read_plan_edge(const zelk::json::Node& node);
Result<PlanGoal> read_plan_goal(const zelk::json::Node& node);
Result<PlanObjective> read_plan_objective(const zelk::json::Node& node);
Result<std::vector<PlanEdge>> read_plan_edges(const zelk::json::Node& node);
Result<std::vector<PlanGoal>> read_plan_goals(const zelk::json::Node& node);
Result<std::vector<PlanObjective>> read_plan_objectives(const zelk::json::Node& node);
// A whole document: an object whose "edges", "goals" and "objectives" may be
// missing (or null), which is an empty list; other members are ignored.
Result<PlanDocument> read_plan_document(const zelk::json::Node& node);
Result<PlanDocument> read_plan_document(std::string_view text);

struct ApplyReport {
  std::uint64_t edges = 0;
  std::uint64_t skipped_edges = 0;
  std::uint64_t connected = 0;
  std::uint64_t goals = 0;
  std::uint64_t objectives = 0;

  bool operator==(const ApplyReport&) const = default;
};

Json apply_report_to_json(const ApplyReport& report);
// Compact: {"edges":..,"skipped_edges":..,"connected":..,"goals":..,"objectives":..}
std::string apply_report_text(const ApplyReport& report);

// Wires the edges, then stamps "goal:" and "objective:" tags; creates and
// deletes no task. Refused edges are counted, unknown ids passed over, failed
// saves ignored.
ApplyReport apply_plan(const LoopGraph& graph, const std::vector<PlanEdge>& edges,
                       const std::vector<PlanGoal>& goals, const std::vector<PlanObjective>& objectives);

// ---- planning views ------------------------------------------------------------

struct PlanChunk {
  std::string label;
  std::vector<std::string> task_ids;
  std::optional<std::string> seed_goal;

  bool operator==(const PlanChunk&) const = default;
};

struct PlanContext {
  std::vector<PlanChunk> chunks;
  std::uint64_t considered = 0;
  std::uint64_t deferred = 0;
};

enum class FlagKind { already_done, duplicate, thin };
std::string_view flag_kind_name(FlagKind kind);  // "already_done", "duplicate", "thin"

struct TaskFlag {
  std::string id;
  std::string title;
  FlagKind kind = FlagKind::thin;
  std::string reason;
  std::optional<std::string> evidence;

  bool operator==(const TaskFlag&) const = default;
};

struct AttachTarget {
  std::string goal;
  std::vector<std::string> tails;
  std::uint64_t size = 0;

  bool operator==(const AttachTarget&) const = default;
};

// Open tasks wired to nothing in the list, by priority text then age.
std::vector<const LoopTask*> free_pile(const std::vector<LoopTask>& tasks);
// The chunks and the number of chunks past `max_chunks`.
std::pair<std::vector<PlanChunk>, std::uint64_t> plan_chunks(const std::vector<LoopTask>& tasks,
                                                             std::uint64_t chunk_size, std::uint64_t max_chunks);
PlanContext plan_context(const std::vector<LoopTask>& tasks);
std::vector<TaskFlag> review_tasks(const std::vector<LoopTask>& tasks, const std::vector<std::string>& done_hints);
std::vector<AttachTarget> attach_targets(const std::vector<LoopTask>& tasks);
std::string normalize_title(std::string_view text);

// Short summaries of tasks named by id, one per id in order (neither sorted
// nor deduplicated): {id, title, detail} with the task's input as detail,
// or {id, title}. An id the graph does not know keeps its id with an empty
// title (and detail).
Json task_summaries_with_detail(const LoopGraph& graph, const std::vector<std::string>& ids);
Json task_summaries(const LoopGraph& graph, const std::vector<std::string>& ids);

// The JSON forms the command line prints.
Json task_flag_to_json(const TaskFlag& flag);
Json plan_chunk_to_json(const PlanChunk& chunk, const LoopGraph& graph);
Json attach_target_to_json(const AttachTarget& target, const LoopGraph& graph);

}  // namespace zelk_loop
