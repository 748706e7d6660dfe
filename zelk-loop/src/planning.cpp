// Plan documents and their application to the loop graph.

#include <map>
#include <set>

#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk_loop {

namespace {

namespace json = zelk::json;
using json::Need;
using json::Node;

// One shape for the three record types, so they cannot drift apart in what they accept.
constexpr json::RecordShape plan_shape(std::string_view type_name) {
  return {.type_name = type_name, .repeats_keep_later = true, .array_form = true};
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid; C++ makes the initialization of a local static thread-safe. The two accessors below work
// the same way.
const json::Record<PlanEdge>& edge_record() {
  static const json::Record<PlanEdge> record{
      plan_shape("struct PlanEdge"),
      {json::field("task", &PlanEdge::task, json::as_text, Need::required),
       json::field("depends_on", &PlanEdge::depends_on, json::as_text, Need::required)}};
  return record;
}

const json::Record<PlanGoal>& goal_record() {
  static const json::Record<PlanGoal> record{
      plan_shape("struct PlanGoal"),
      {json::field("goal", &PlanGoal::goal, json::as_text, Need::required),
       json::field("tasks", &PlanGoal::tasks, json::text_list, Need::required)}};
  return record;
}

const json::Record<PlanObjective>& objective_record() {
  static const json::Record<PlanObjective> record{
      plan_shape("struct PlanObjective"),
      {json::field("objective", &PlanObjective::objective, json::as_text, Need::required),
       json::field("goals", &PlanObjective::goals, json::text_list, Need::required)}};
  return record;
}

// A key that is absent or null reads as an empty list. Any other value goes to `read`, whose error
// is passed on.
template <class T, class F>
Result<std::vector<T>> optional_list(const Node& doc, std::string_view key, F read) {
  const Node* n = doc.find(key);
  if (!n || n->kind == Node::Kind::Null) return std::vector<T>{};
  return read(*n);
}

// Drops every tag whose lower-cased form starts with `prefix`, then appends `tag`.
void retag(LoopTask& task, std::string_view prefix, std::string tag) {
  // Only the tag is lowered, so `prefix` must be given in lower case. With "goal:", an old
  // "Goal:Alpha" is dropped and the new tag goes to the end.
  std::erase_if(task.tags, [&](const std::string& t) { return zelk::text::to_lower(t).starts_with(prefix); });
  task.tags.push_back(std::move(tag));
}

}  // namespace

Result<PlanEdge> read_plan_edge(const Node& node) { return edge_record().read(node); }
Result<PlanGoal> read_plan_goal(const Node& node) { return goal_record().read(node); }
Result<PlanObjective> read_plan_objective(const Node& node) { return objective_record().read(node); }
Result<std::vector<PlanEdge>> read_plan_edges(const Node& node) { return json::as_list(node, read_plan_edge); }
Result<std::vector<PlanGoal>> read_plan_goals(const Node& node) { return json::as_list(node, read_plan_goal); }
Result<std::vector<PlanObjective>> read_plan_objectives(const Node& node) {
  return json::as_list(node, read_plan_objective);
}

// The document is filled only after all three lists were read, so an error in one never yields a
// partial plan. Lists are read in a fixed order, and the first failing one provides the error.
Result<PlanDocument> read_plan_document(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(json::invalid_type(node, "a plan document"));
  PlanDocument doc;
  auto edges = optional_list<PlanEdge>(node, "edges", read_plan_edges);
  if (!edges) return std::unexpected(edges.error());
  auto goals = optional_list<PlanGoal>(node, "goals", read_plan_goals);
  if (!goals) return std::unexpected(goals.error());
  auto objectives = optional_list<PlanObjective>(node, "objectives", read_plan_objectives);
  if (!objectives) return std::unexpected(objectives.error());
  doc.edges = std::move(*edges);
  doc.goals = std::move(*goals);
  doc.objectives = std::move(*objectives);
  return doc;
}

Result<PlanDocument> read_plan_document(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_plan_document(*node);
}

Json apply_report_to_json(const ApplyReport& r) {
  Json j = Json::object();
  j["edges"] = r.edges;
  j["skipped_edges"] = r.skipped_edges;
  j["connected"] = r.connected;
  j["goals"] = r.goals;
  j["objectives"] = r.objectives;
  return j;
}

std::string apply_report_text(const ApplyReport& report) { return json::dump(apply_report_to_json(report)); }

// Applies dependencies first, then goal tags, then objective tags. Each step is written on its own
// and nothing is rolled back: a refused edge or an unreadable task is passed over, and the report
// tells how much took effect.
ApplyReport apply_plan(const LoopGraph& graph, const std::vector<PlanEdge>& edges,
                       const std::vector<PlanGoal>& goals, const std::vector<PlanObjective>& objectives) {
  ApplyReport report;
  std::set<std::string> connected;
  for (const auto& edge : edges) {
    // A task cannot wait for itself, so such an edge is counted as skipped without asking the
    // graph.
    if (edge.task == edge.depends_on) {
      ++report.skipped_edges;
      continue;
    }
    if (graph.add_dep(edge.task, edge.depends_on)) {
      ++report.edges;
      connected.insert(edge.task);
      connected.insert(edge.depends_on);
    } else {
      ++report.skipped_edges;
    }
  }
  // Counts distinct ids over the accepted edges, as written in the plan: a on b and b on c make 2
  // edges but 3 connected tasks.
  report.connected = connected.size();

  // Tags every task of `ids` the graph can read and write; true when one was.
  auto tag_all = [&](const std::vector<std::string>& ids, std::string_view prefix, const std::string& tag) {
    bool any = false;
    for (const auto& id : ids) {
      // A task that is missing or cannot be written counts as not found; an id
      // that names nothing leaves the directory as it is (not even the lock file).
      if (graph.resolve_id(id) && graph.update(id, [&](LoopTask& task) -> Result<void> {
            retag(task, prefix, tag);
            return {};
          }))
        any = true;
    }
    return any;
  };

  // `retag` leaves one goal tag per task, so a task listed under two goals ends up with the later
  // one, though both goals are counted.
  for (const auto& goal : goals)
    if (tag_all(goal.tasks, "goal:", "goal:" + goal.goal)) ++report.goals;

  std::map<std::string, const PlanGoal*> by_name;
  // The pointers refer into `goals`, which outlives the map. When a name is repeated, the later
  // goal replaces the earlier one here.
  for (const auto& goal : goals) by_name[goal.goal] = &goal;
  for (const auto& objective : objectives) {
    const std::string tag = "objective:" + objective.objective;
    bool any = false;
    for (const auto& name : objective.goals) {
      auto it = by_name.find(name);
      // Objectives reach tasks only through goals of this same plan, matched by exact name; a name
      // not found there is skipped.
      if (it == by_name.end()) continue;
      if (tag_all(it->second->tasks, "objective:", tag)) any = true;
    }
    // An objective counts once however many of its goals were tagged, and not at all when no task
    // could be.
    if (any) ++report.objectives;
  }
  return report;
}

}  // namespace zelk_loop
