// zelk_context_*: the context budget and the symbol slice.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

const ToolDef context_budget{
    .name = "zelk_context_budget",
    .run = tool_pending,
    .service = "the context budget report",
    .entry = R"json({
  "description": "Check the current token/context budget usage for the active session. Shows how many files are tracked, estimated token count, and recommendations for context optimization (e.g., when to run zelk_handover).",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Context Budget",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kContextSliceArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"file", K::text},
    {"max_lines", K::i64},
    {"refresh", K::boolean},
};

const ToolDef context_slice{
    .name = "zelk_context_slice",
    .run = tool_pending,
    .args = kContextSliceArgs,
    .service = "the context slicer",
    .entry = R"json({
  "description": "GRAPH-FIRST RETRIEVAL — call this BEFORE reading whole files. Answers 'show me symbol X' from the canonical semantic graph (checkpoint AST nodes): the definition's own lines with a small margin, plus caller/callee edges from the reverse call graph. Every citation is verified against the worktree (file exists AND still contains the identifier), so deleted/renamed symbols are never returned. Answers are cached on disk keyed by (query, caps, graph version) and guarded by content fingerprints of every touched file — an edit or a rewind invalidates the entry, so a stale body is never served; repeated identical questions in one session return a deduplicated envelope with the body elided (pass refresh:true to re-emit). The response reports the measured token reduction vs reading the cited files whole. Prefer this over grep/whole-file reads for 'where is X / what does X look like / who calls X'; fall back to zelk_refs/zelk_defs only when there are no checkpoints yet or you need cross-file reference resolution over files you already hold.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Exact identifier of the function/class/struct to slice."
      },
      "file": {
        "type": "string",
        "description": "Optional file path hint to disambiguate same-named definitions ('/'-aligned tail match)."
      },
      "max_lines": {
        "type": "integer",
        "description": "Max body lines per definition (default 120; the elided tail is counted)."
      },
      "refresh": {
        "type": "boolean",
        "description": "Re-emit the full body even if this exact answer was already served this session."
      }
    },
    "required": [
      "symbol"
    ]
  },
  "annotations": {
    "title": "Bounded Symbol Slice",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
