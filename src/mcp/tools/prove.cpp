// zelk_prove: a goal proved against the repository.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kProveArgs[] = {
    {"goal", K::nonblank, "goal is required."},
};

const ToolDef prove{
    .name = "zelk_prove",
    .run = tool_pending,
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
