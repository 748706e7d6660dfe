// zelk_loop_*: the work-loop planner.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

const ToolDef loop_plan_context{
    .name = "zelk_loop_plan_context",
    .run = tool_pending,
    .service = "the work-loop planner",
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

constexpr ArgCheck kLoopPlanApplyArgs[] = {
    {"edges", K::array},
    {"goals", K::array},
    {"objectives", K::array},
};

const ToolDef loop_plan_apply{
    .name = "zelk_loop_plan_apply",
    .run = tool_pending,
    .args = kLoopPlanApplyArgs,
    .service = "the work-loop planner",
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
