// zelk_session_*: agent sessions resumed and summarised.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kSessionResumeArgs[] = {
    {"branch", K::text, "branch is required."},
};

const ToolDef session_resume{
    .name = "zelk_session_resume",
    .run = tool_pending,
    .args = kSessionResumeArgs,
    .service = "the agent session store",
    .entry = R"json({
  "description": "Find previous AI sessions on a specific branch and show their context, prompts, and summaries. Use this when resuming work on a feature branch to understand what was done before.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "branch": {
        "type": "string",
        "description": "Branch name to find sessions for (e.g., 'feat/auth')."
      }
    },
    "required": [
      "branch"
    ]
  },
  "annotations": {
    "title": "Resume Session",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kSessionSummarizeArgs[] = {
    {"session_id", K::text, "session_id is required."},
};

const ToolDef session_summarize{
    .name = "zelk_session_summarize",
    .run = tool_pending,
    .args = kSessionSummarizeArgs,
    .service = "the session summariser",
    .entry = R"json({
  "description": "Generate an AI-powered summary of a specific session, including intent, outcome, learnings, and open items. Uses Gemini to analyze the session transcript.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Session ID to summarize (e.g., '2026-03-09-abc12345')."
      }
    },
    "required": [
      "session_id"
    ]
  },
  "annotations": {
    "title": "Summarize Session",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
