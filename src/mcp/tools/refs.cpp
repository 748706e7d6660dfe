// zelk_refs: the references of a symbol through the stack graphs.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kRefsArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"files", K::nonempty_array, "missing required `files` (non-empty array of {path, source})"},
};

const ToolDef refs{
    .name = "zelk_refs",
    .run = tool_pending,
    .args = kRefsArgs,
    .service = "the stack-graph query",
    .entry = R"json({
  "description": "Find every site that references a symbol across an indexed file set, using a real cross-file stack-graph (not regex). Phase A surface for Python + TypeScript — the natural successor to grep/`zelk_live_impacts`'s function-name heuristic. Returns sorted, deduplicated (caller_file, definition_file) tuples. Cross-repo resolution is Phase D (deferred). NOTE: for 'who calls X / what does X look like' try `zelk_context_slice` FIRST — it answers from the recorded semantic graph without you reading and shipping file bodies.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Symbol name to resolve (function/class/variable identifier)."
      },
      "files": {
        "type": "array",
        "description": "Files to index. Each item: {path, source}. Extension drives language dispatch (.py / .ts / .tsx).",
        "items": {
          "type": "object",
          "properties": {
            "path": {
              "type": "string"
            },
            "source": {
              "type": "string"
            }
          },
          "required": [
            "path",
            "source"
          ]
        }
      }
    },
    "required": [
      "symbol",
      "files"
    ]
  },
  "annotations": {
    "title": "Find References",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
