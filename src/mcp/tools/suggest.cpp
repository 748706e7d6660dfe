// zelk_suggest_*: an edit suggested by a language model.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kSuggestEditArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"intent", K::text, "intent is required."},
};

const ToolDef suggest_edit{
    .name = "zelk_suggest_edit",
    .run = tool_pending,
    .args = kSuggestEditArgs,
    .service = "the language-model client",
    .entry = R"json({
  "description": "AI-powered edit suggestion. Given a file and an intent, returns the exact code changes needed — including which functions to modify and how. Uses the AST Merkle-Graph to understand dependencies before suggesting.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Path to the file to suggest edits for."
      },
      "intent": {
        "type": "string",
        "description": "What you want to achieve (e.g., 'add rate limiting to this endpoint')."
      }
    },
    "required": [
      "file_path",
      "intent"
    ]
  },
  "annotations": {
    "title": "Suggest Edit",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
