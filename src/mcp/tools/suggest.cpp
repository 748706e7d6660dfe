// zelk_suggest_edit: an edit suggested by a language model. The file is read
// (inside the work tree only) before anything else happens; the
// language-model client itself is not part of this build, so the call then
// answers that it is missing.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/model_files.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

Json tool_suggest_edit(const ToolCall& call) {
  const std::string file_path = *call.text("file_path");
  auto text = read_for_model(call.server.context(), file_path);
  if (!text) return error_result(fmt::format("Cannot read {}: {}", file_path, text.error().message));
  // The file, the intent and the newest checkpoint's outline go to the
  // language-model client here.
  return tool_pending(call);
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kSuggestEditArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"intent", K::text, "intent is required."},
};

const ToolDef suggest_edit{
    .name = "zelk_suggest_edit",
    .run = tool_suggest_edit,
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
