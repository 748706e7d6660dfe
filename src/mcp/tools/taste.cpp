// zelk_taste_*: the taste rules.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kTasteRulesArgs[] = {
    {"file_path", K::text},
    {"intent_type", K::text},
    {"limit", K::i64},
};

const ToolDef taste_rules{
    .name = "zelk_taste_rules",
    .run = tool_pending,
    .args = kTasteRulesArgs,
    .service = "the taste rules",
    .entry = R"json({
  "description": "Return the project's learned taste rules — coding patterns Zelk has distilled from accepted commits (named-vs-default exports, indent width, error-handling style, etc.). Call BEFORE editing a file so your output matches the codebase's existing taste. Optional file_path narrows the response to rules whose language/layer match. Phase 1 surface; rules are observation-derived (no LLM in the hot path) and updated on every commit.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Optional: a path you're about to edit. Filters to rules matching its language and layer."
      },
      "intent_type": {
        "type": "string",
        "description": "Optional: the kind of work (BugFix, Feature, Refactor, ...). Reserved for future scope-narrowing; ignored in Phase 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rules to return. Default 10."
      }
    }
  },
  "annotations": {
    "title": "Project Taste Rules",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
