// zelk_gemini_*: files read and skimmed by a language model.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kGeminiSkimArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"question", K::text},
};

const ToolDef gemini_skim{
    .name = "zelk_gemini_skim",
    .run = tool_pending,
    .args = kGeminiSkimArgs,
    .service = "the language-model client",
    .entry = R"json({
  "description": "Quick AI-powered analysis of a file or screenshot using Gemini Vision. Returns a concise summary of the content — ideal for understanding unfamiliar code, screenshots, or design references without reading every line.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Absolute path to the file or image to analyze."
      },
      "question": {
        "type": "string",
        "description": "Optional: specific question to answer about the content."
      }
    },
    "required": [
      "file_path"
    ]
  },
  "annotations": {
    "title": "Gemini Skim",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kGeminiReadArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"focus", K::text},
};

const ToolDef gemini_read{
    .name = "zelk_gemini_read",
    .run = tool_pending,
    .args = kGeminiReadArgs,
    .service = "the language-model client",
    .entry = R"json({
  "description": "Deep AI-powered analysis of a file using Gemini. Returns detailed architectural breakdown including functions, dependencies, potential issues, and design patterns. More thorough than skim.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Absolute path to the file to analyze in depth."
      },
      "focus": {
        "type": "string",
        "description": "Optional: specific aspect to focus on (e.g., 'security', 'performance', 'architecture')."
      }
    },
    "required": [
      "file_path"
    ]
  },
  "annotations": {
    "title": "Gemini Read",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kGeminiBatchArgs[] = {
    {"file_paths", K::text, "file_paths is required (comma-separated)."},
    {"question", K::text, "question is required."},
};

const ToolDef gemini_batch{
    .name = "zelk_gemini_batch",
    .run = tool_pending,
    .args = kGeminiBatchArgs,
    .service = "the language-model client",
    .entry = R"json({
  "description": "Batch process multiple files through Gemini Vision for bulk analysis. Returns a summary of each file. Useful for understanding an entire module or directory at once.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_paths": {
        "type": "string",
        "description": "Comma-separated list of absolute file paths to analyze."
      },
      "question": {
        "type": "string",
        "description": "Question to answer about the batch of files."
      }
    },
    "required": [
      "file_paths",
      "question"
    ]
  },
  "annotations": {
    "title": "Gemini Batch",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
