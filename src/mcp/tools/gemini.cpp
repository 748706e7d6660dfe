// zelk_gemini_*: files read and skimmed by a language model.
// The files are read (inside the work tree only) and cut as the prompts take
// them; the language-model client itself is not part of this build, so each
// call then answers that it is missing.

#include <fmt/format.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/model_files.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

// The text of one file for a one-file tool, or the "Cannot read" refusal.
std::variant<std::string, Json> one_file(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  const std::string file_path = *call.text("file_path");
  const std::string shown = resolve_shown_path(ctx, file_path);
  auto text = read_for_model(ctx, file_path);
  if (!text) return error_result(fmt::format("Cannot read {}: {}", shown, text.error().message));
  return std::move(*text);
}

}  // namespace

Json tool_gemini_skim(const ToolCall& call) {
  auto got = one_file(call);
  if (auto* refused = std::get_if<Json>(&got)) return *refused;
  // The first 8,000 bytes go to the language-model client here.
  return tool_pending(call);
}

Json tool_gemini_read(const ToolCall& call) {
  auto got = one_file(call);
  if (auto* refused = std::get_if<Json>(&got)) return *refused;
  // The whole file goes to the language-model client here.
  return tool_pending(call);
}

// Each comma-separated entry is read as `one_file` reads (an entry that cannot
// be read, or lies outside the work tree, becomes an ERROR section of the
// prompt and is never sent); with no client to send the prompt to, the call
// answers that after its arguments have passed.
Json tool_gemini_batch(const ToolCall& call) { return tool_pending(call); }

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kGeminiSkimArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"question", K::text},
};

const ToolDef gemini_skim{
    .name = "zelk_gemini_skim",
    .run = tool_gemini_skim,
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
    .run = tool_gemini_read,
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
    .run = tool_gemini_batch,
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
