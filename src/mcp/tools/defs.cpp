// zelk_defs: the definitions of a symbol through the stack-graph program
// (the query handler is zelk_refs's, with the kind "defs").

#include "mcp/tools/stackgraph.hpp"

namespace zelk::mcp {

namespace {

// Answers a definition lookup by handing the whole call to tool_stackgraph_query with the kind
// "defs", and publishes that handler in a ToolDef row next to the tool's name, its argument checks
// and the JSON entry that describes it.
Json tool_defs(const ToolCall& call) { return tool_stackgraph_query(call, "defs"); }

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

// The handler passes the call on without looking at its arguments, so what it needs is stated here
// and not in its body. The entry's "required" list names the same two arguments; change both
// together.
constexpr ArgCheck kDefsArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"files", K::nonempty_array, "missing required `files` (non-empty array of {path, source})"},
};

// Designated initializers have to follow the order in which ToolDef declares its members, so a
// field added here must keep that order.
const ToolDef defs{
    .name = "zelk_defs",
    .run = tool_defs,
    .args = kDefsArgs,
    .entry = R"json({
  "description": "Find every definition site for a symbol across an indexed file set. Surfaces direct definitions AND import-as-local-binding sites (e.g. `from x import y` registers `y` in the importer). Use alongside `zelk_refs` to disambiguate which definition a given reference resolves to. NOTE: when checkpoints exist, `zelk_context_slice` answers 'where is X defined' from the semantic graph without you reading and shipping file bodies — prefer it first.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Symbol name to look up."
      },
      "files": {
        "type": "array",
        "description": "Files to index. Each item: {path, source}.",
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
    "title": "Find Definitions",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
