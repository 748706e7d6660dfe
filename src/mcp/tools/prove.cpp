// zelk_prove: how far a goal is built, from the structured proof of the goal
// prover the program edge provides (a build without one answers that it is
// missing). No run is recorded: zelk_goals_prove is the ledger-keeping one.

#include "mcp/server.hpp"
#include "mcp/tools/goal_report.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

// The goal is used as sent, untrimmed, for the proof and in the report.
Json tool_prove(const ToolCall& call) {
  const std::string goal = *call.nonblank("goal");
  GoalProver* prover = call.server.services().prover;
  if (!prover) return tool_pending(call);
  return text_result(prove_report(goal, prover->prove_goal_structured(goal)));
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kProveArgs[] = {
    {"goal", K::nonblank, "goal is required."},
};

const ToolDef prove{
    .name = "zelk_prove",
    .run = tool_prove,
    .args = kProveArgs,
    .service = "the goal prover",
    .entry = R"json({
  "description": "Mathematically verify if the codebase supports a specific behavioral goal by tracing logic paths in the AST Merkle-Graph. Returns a proof report showing which logic nodes exist, which connections are wired, and whether the goal is provably met.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "goal": {
        "type": "string",
        "description": "The behavioral goal to prove (e.g., 'User can login via OAuth')."
      }
    },
    "required": [
      "goal"
    ]
  },
  "annotations": {
    "title": "Prove Behavioral Goal",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
