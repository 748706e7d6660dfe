// zelk_loop_plan_*: the orderless pile of the work-loop graph in chunks for
// an agent to plan, and the agent's plan (edges, goals, objectives) written
// back onto the graph.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// Two tools hand a plan back and forth through an agent. The first lists the loop graph and
// returns its chunks of tasks with the instruction text below. The second takes the agent's three
// lists, turns each into typed values and passes them to the library in one call. Both find the
// graph through the same root lookup, so calls from one working directory reach the same graph.
// The code keeps no state between calls: the task ids in the first answer are what ties the second
// call to it.
constexpr std::string_view kHowToApply =
    "Within EACH chunk, work out the REAL dependencies — which task must finish before which others can start, only "
    "where one genuinely needs another's output (when in doubt, leave it independent). Name the goal each connected "
    "group of tasks adds up to, and group those goals under a few larger objectives (most projects have 2–6). Then "
    "call zelk_loop_plan_apply with edges:[{task,depends_on}] using the task ids above, goals:[{goal,tasks:[ids]}], "
    "and objectives:[{objective,goals:[goal names]}]. You can apply once for everything or per chunk.";

// A work directory found by repo_workdir wins; otherwise the server's own directory is used, so a
// plain folder without a repository can still hold a loop graph. The error_code form of
// is_directory turns a failed lookup into "no root" instead of an exception.
std::optional<stdfs::path> loop_root(const McpContext& ctx) {
  if (auto wd = repo_workdir(ctx.cwd)) return *wd;
  std::error_code ec;
  if (ctx.cwd.empty() || !stdfs::is_directory(ctx.cwd, ec)) return std::nullopt;
  return ctx.cwd;
}

// A plan list as the loop library reads it: the argument's JSON handed to
// the library's strict reader, whose message fills the shape text.
template <class T>
Result<std::vector<T>> read_list(const Json* value, Result<std::vector<T>> (*reader)(const json::Node&)) {
  // A missing list counts as an empty one, so a call may carry edges alone. The caller passes a
  // null pointer for both an absent argument and a JSON null.
  if (!value) return std::vector<T>{};
  // The library reads json::Node while the call holds Json, so the value is written out as text
  // and parsed again. A failure here and one in the reader both come back as an error whose
  // message the caller quotes.
  auto node = json::parse_node(json::dump(*value));
  if (!node) return std::unexpected(node.error());
  return reader(*node);
}

}  // namespace

Json tool_loop_plan_context(const ToolCall& call) {
  auto root = loop_root(call.server.context());
  if (!root) return error_result("Not in a project folder.");
  const zelk_loop::LoopGraph graph = zelk_loop::LoopGraph::at(*root, call.context.clock);
  const zelk_loop::PlanContext ctx = zelk_loop::plan_context(graph.list());
  // Having no chunks is an ordinary answer, not an error. With considered at 1 the agent reads "1
  // orderless task(s) in the work graph" and the advice to sync first.
  if (ctx.chunks.empty())
    return text_result(fmt::format(
        "{} orderless task(s) in the work graph — nothing to plan into a flow yet (you need at least two related "
        "tasks). Sync the board into the loop first if it looks empty.",
        ctx.considered));
  Json chunks = Json::array();
  for (const auto& c : ctx.chunks) chunks.push_back(zelk_loop::plan_chunk_to_json(c, graph));
  Json o = Json::object();
  o["considered"] = ctx.considered;
  o["deferred"] = ctx.deferred;
  o["chunk_count"] = static_cast<std::uint64_t>(ctx.chunks.size());
  o["chunks"] = std::move(chunks);
  // The text speaks of "the task ids above", so this key has to come after the chunks in the
  // printed object; it does both in insertion order and in alphabetical order.
  o["how_to_apply"] = std::string(kHowToApply);
  return text_result(json::dump_pretty(o));
}

// The stages run from cheap to lasting: root, outer types, element shapes, the test for an empty
// plan, then the write. Each refusal returns before the graph is opened, so a malformed objective
// leaves the graph untouched even when the edges were fine.
Json tool_loop_plan_apply(const ToolCall& call) {
  auto root = loop_root(call.server.context());
  if (!root) return error_result("Not in a project folder.");
  // Every list is checked to be one before any element is read.
  const Json* lists[3];
  // The position is the link to the readers below: 0 is edges, 1 goals, 2 objectives. Reordering
  // the keys without changing the lists[] indexes would send a list to the wrong reader.
  const char* keys[] = {"edges", "goals", "objectives"};
  for (int i = 0; i < 3; ++i) {
    const Json* v = call.value(keys[i]);
    // {"goals": null} is treated like leaving goals out. The null is cleared before the array
    // test, which would otherwise refuse it.
    if (v && v->is_null()) v = nullptr;
    if (v && !v->is_array()) return error_result(fmt::format("`{}` must be an array", keys[i]));
    lists[i] = v;
  }
  auto edges = read_list<zelk_loop::PlanEdge>(lists[0], zelk_loop::read_plan_edges);
  // Doubled braces are fmt's escape for a literal brace, so the agent sees {"task": id,
  // "depends_on": id} after the reader's own message.
  if (!edges)
    return error_result(fmt::format("`edges` shape: {}. Each edge is {{\"task\": id, \"depends_on\": id}}.",
                                    edges.error().message));
  auto goals = read_list<zelk_loop::PlanGoal>(lists[1], zelk_loop::read_plan_goals);
  if (!goals)
    return error_result(fmt::format("`goals` shape: {}. Each goal is {{\"goal\": name, \"tasks\": [ids]}}.",
                                    goals.error().message));
  auto objectives = read_list<zelk_loop::PlanObjective>(lists[2], zelk_loop::read_plan_objectives);
  if (!objectives)
    return error_result(fmt::format(
        "`objectives` shape: {}. Each objective is {{\"objective\": name, \"goals\": [goal names]}}.",
        objectives.error().message));
  // Absent, null and [] have all become empty vectors by now. One non-empty list is enough to go
  // on; three empty ones are refused so that the agent is not told a plan was applied.
  if (edges->empty() && goals->empty() && objectives->empty())
    return error_result(
        "Nothing to apply — provide at least one of edges, goals, or objectives. Call zelk_loop_plan_context first.");
  const zelk_loop::LoopGraph graph = zelk_loop::LoopGraph::at(*root, call.context.clock);
  // All three lists go in together, since objectives name goals and goals name tasks. Edges that
  // the library refuses are counted in the report and do not turn the call into an error.
  const zelk_loop::ApplyReport report = zelk_loop::apply_plan(graph, *edges, *goals, *objectives);
  // With 2 skipped edges the first report line gains " (2 skipped — ...)"; with 0 the text is
  // empty and the line ends after "wired".
  const std::string skipped =
      report.skipped_edges
          ? fmt::format(" ({} skipped — self-edge, unknown id, or would form a cycle)", report.skipped_edges)
          : std::string();
  return text_result(fmt::format(
      "Plan applied to the work graph (.zelk/a2a):\n· {} dependency edge(s) wired{}\n· {} task(s) now connected into "
      "a flow\n· {} goal(s) named\n· {} objective(s) rolled up\n\nThese edges drive the loop's ready-set and the "
      "Crew board flow — the same graph the desktop planner builds. Run `zelk loop ready` (or open Crew) to see "
      "what's now ready to start.",
      report.edges, skipped, report.connected, report.goals, report.objectives));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The row has no args table because the schema takes no properties; the tool works from the
// server's directory alone.
const ToolDef loop_plan_context{
    .name = "zelk_loop_plan_context",
    .run = tool_loop_plan_context,
    .entry = R"json({
  "description": "Read the autonomous work-loop's ORDERLESS pile — the .zelk/a2a graph nodes that currently sit in no dependency order — bucketed into focused chunks along the seams already in the data (epic → sprint → batch), so a huge board (hundreds of tasks) can be planned in FULL, not skimmed. Returns per chunk: a label, an optional seed_goal (the epic/sprint name), and the tasks as {id,title,detail}; plus how_to_apply. Use this when the user asks to 'plan an order' or organise a big task board: pull this, reason the real dependencies inside each chunk, name the goal each connected group adds up to, group goals under a few larger objectives, then write it back with zelk_loop_plan_apply. This is the SAME chunking Zelk's desktop 'plan an order' uses — here YOU are the planner.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Read Loop Plan Context",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// None of the rows has an "is required" text, which matches the schema: each list is optional.
// They cover only the outer type; the members of each element are checked by the library's
// readers.
constexpr ArgCheck kLoopPlanApplyArgs[] = {
    {"edges", K::array},
    {"goals", K::array},
    {"objectives", K::array},
};

// The argument names appear in the args table, in this schema and in the keys array of the tool,
// and must agree in all three. Objectives refer to goals by name, not by id, so the agent has to
// repeat the goal's wording.
const ToolDef loop_plan_apply{
    .name = "zelk_loop_plan_apply",
    .run = tool_loop_plan_apply,
    .args = kLoopPlanApplyArgs,
    .entry = R"json({
  "description": "Write a planned order back onto the work-loop graph (.zelk/a2a): wire dependency edges (cycle-checked — self-edges, unknown ids, and cycles are refused and counted, never fabricated), name the goal each connected group of tasks adds up to (stamps a goal: tag the canvas draws a region from), and roll those goals up under larger objectives (stamps an objective: tag). Call after zelk_loop_plan_context. These edges drive the loop's ready-set and the Crew board flow — identical to the graph the desktop 'plan an order' button builds. Returns a count of what was wired/named/skipped.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "edges": {
        "type": "array",
        "description": "Dependency edges. Add one ONLY where a task genuinely needs another's output.",
        "items": {
          "type": "object",
          "properties": {
            "task": {
              "type": "string",
              "description": "Task id that must WAIT."
            },
            "depends_on": {
              "type": "string",
              "description": "Task id that must finish FIRST."
            }
          },
          "required": [
            "task",
            "depends_on"
          ]
        }
      },
      "goals": {
        "type": "array",
        "description": "Named goals. Each connected group of tasks adds up to one goal.",
        "items": {
          "type": "object",
          "properties": {
            "goal": {
              "type": "string",
              "description": "Short outcome phrase."
            },
            "tasks": {
              "type": "array",
              "items": {
                "type": "string"
              },
              "description": "Task ids that make up this goal."
            }
          },
          "required": [
            "goal",
            "tasks"
          ]
        }
      },
      "objectives": {
        "type": "array",
        "description": "Larger objectives the goals roll up to (2–6 for most projects).",
        "items": {
          "type": "object",
          "properties": {
            "objective": {
              "type": "string",
              "description": "Short outcome phrase."
            },
            "goals": {
              "type": "array",
              "items": {
                "type": "string"
              },
              "description": "Goal NAMES (from `goals` above) under this objective."
            }
          },
          "required": [
            "objective",
            "goals"
          ]
        }
      }
    }
  },
  "annotations": {
    "title": "Apply Loop Plan",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
