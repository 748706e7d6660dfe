// zelk_gemini_*: files read and skimmed by the configured language model.
// Each file is read (inside the work tree only, before any model call) and
// cut as its prompt takes it; the prompt goes to the model client the program
// edge provides, and a build without one answers that it is missing.

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/model_files.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

// Sends file text to a language model with a tool-specific system prompt and returns the answer as
// an encoded reply. The two one-file tools get their text from one_file, which hands back either
// the file or a finished refusal; the batch tool reads its list itself and keeps going past
// failures. After reading, each handler looks up the model client, builds one prompt, makes one
// call and wraps the answer. Because reading comes first, a refused path in a one-file tool is
// reported even when there is no client.
constexpr std::size_t kSkimBytes = 8000;
// Applies to each entry, not to the whole prompt: ten long files still add up to about 40000
// bytes. The deep read uses neither limit and sends the full text.
constexpr std::size_t kBatchBytes = 4000;
// The same role number goes with all three model calls; the tools differ in their system prompt
// and in the last argument, 0.1 for the deep read and 0.2 for the others.
constexpr unsigned kAuditorRole = 2;

constexpr std::string_view kDeepAnalyzer =
    "You are the Zelk Deep Semantic Analyzer. Provide thorough architectural analysis:\n"
    "1. **Purpose**: What this file/module does in the system\n"
    "2. **Key Functions**: List each with signature and responsibility\n"
    "3. **Dependencies**: What it imports and calls externally\n"
    "4. **Design Patterns**: Architectural patterns used\n"
    "5. **Potential Issues**: Security, performance, or correctness concerns\n"
    "6. **Blast Radius**: What breaks if this file changes\n"
    "Be specific and reference actual function/struct names.";
// Adjacent literals are joined with nothing between them, so the space that ends "Focus on " is
// what keeps it apart from "architecture".
constexpr std::string_view kSemanticAnalyzer =
    "You are the Zelk Semantic Analyzer. Provide concise, structured analysis of code files. Focus on "
    "architecture, not line-by-line explanation. Use bullet points.";
constexpr std::string_view kBatchAnalyzer =
    "You are the Zelk Batch Analyzer. Analyze multiple files together and answer the user's question by "
    "cross-referencing them. Focus on how they interact, shared patterns, and architectural relationships.";
// Used by the skim tool when no question is given. The batch tool has no such fallback, since its
// question is required.
constexpr std::string_view kDefaultQuestion =
    "Provide a concise summary of this code: what it does, key functions, and notable patterns.";

// The success half of one_file's result. The text is kept whole, because skim cuts it only while
// building its prompt and the deep read counts its lines and sends all of it.
struct OneFile {
  std::string shown;  // the resolved path every message shows
  std::string text;
};

// The file of a one-file tool, or the "Cannot read" refusal.
std::variant<OneFile, Json> one_file(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  // Dereferenced untested, so any tool that calls this must have a required file_path row in its
  // argument table.
  const std::string file_path = *call.text("file_path");
  // The shown path is worked out before the read so that a refusal can name it as well.
  OneFile f{resolve_shown_path(ctx, file_path), {}};
  auto text = read_for_model(ctx, file_path);
  if (!text) return error_result(fmt::format("Cannot read {}: {}", f.shown, text.error().message));
  f.text = std::move(*text);
  return f;
}

}  // namespace

Json tool_gemini_skim(const ToolCall& call) {
  auto got = one_file(call);
  // get_if gives null when the variant holds a file. Returning on the other case is what makes the
  // std::get on the next line sure not to throw.
  if (auto* refused = std::get_if<Json>(&got)) return *refused;
  // A reference into got, which therefore has to live until the reply is built.
  const OneFile& f = std::get<OneFile>(got);
  const std::string question = call.text("question").value_or(std::string(kDefaultQuestion));
  ModelClient* model = call.server.services().model;
  if (!model) return tool_pending(call);
  // The cut happens here, through utf8_prefix rather than a plain byte cut that could split a
  // multi-byte character. A 20000-byte file is sent as roughly its first 8000 bytes.
  const std::string prompt =
      fmt::format("File: {}\nQuestion: {}\n\n```\n{}\n```", f.shown, question, utf8_prefix(f.text, kSkimBytes));
  auto answer = model->generate_content(kSemanticAnalyzer, prompt, kAuditorRole, 0.2f);
  if (!answer) return error_result("AI analysis failed. Check API key configuration with `zelk config`.");
  Json reply = Json::object();
  reply["file"] = f.shown;
  reply["analysis"] = std::move(*answer);
  return text_result(zelk_toon::encode(reply));
}

Json tool_gemini_read(const ToolCall& call) {
  auto got = one_file(call);
  if (auto* refused = std::get_if<Json>(&got)) return *refused;
  const OneFile& f = std::get<OneFile>(got);
  const std::string focus = call.text("focus").value_or("architecture");
  ModelClient* model = call.server.services().model;
  if (!model) return tool_pending(call);
  // The line count and the body come from the same uncut text, so the number in the prompt
  // describes what the model receives.
  const std::string prompt = fmt::format("File: {}\nFocus: {}\nFull content ({} lines):\n\n```\n{}\n```", f.shown,
                                         focus, count_lines(f.text), f.text);
  auto answer = model->generate_content(kDeepAnalyzer, prompt, kAuditorRole, 0.1f);
  if (!answer) return error_result("Deep analysis failed. Check API key configuration.");
  Json reply = Json::object();
  reply["file"] = f.shown;
  reply["focus"] = focus;
  reply["deep_analysis"] = std::move(*answer);
  return text_result(zelk_toon::encode(reply));
}

// Every piece between commas is an entry, empty ones included; one that
// cannot be read, or lies outside the work tree, becomes an ERROR section of
// the prompt and is never sent.
Json tool_gemini_batch(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  const std::string file_paths = *call.text("file_paths");
  const std::string question = *call.text("question");
  std::vector<std::string> entries;
  // The loop has no condition and ends after the piece with no comma behind it. For "a.cpp,
  // b.cpp," the commas are at 5 and 12, giving "a.cpp" and "b.cpp"; then start is 13, equal to the
  // length, where substr is still valid and yields a third, empty entry.
  for (std::size_t start = 0;;) {
    const std::size_t comma = file_paths.find(',', start);
    entries.push_back(trim_copy(std::string_view(file_paths).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string sections;
  for (const std::string& entry : entries) {
    const std::string shown = resolve_shown_path(ctx, entry);
    // A variable declared in the if condition is in scope in the else branch too, which is how the
    // error message is reached.
    if (auto text = read_for_model(ctx, entry))
      sections += fmt::format("\n=== FILE: {} ===\n```\n{}\n```\n", shown, utf8_prefix(*text, kBatchBytes));
    else
      sections += fmt::format("\n=== FILE: {} === ERROR: {}\n", shown, text.error().message);
  }
  ModelClient* model = call.server.services().model;
  if (!model) return tool_pending(call);
  // The total is the number of entries, unreadable ones included, so it matches the number of
  // sections that follow.
  const std::string prompt = fmt::format("Question: {}\n\nFiles ({} total):\n{}", question, entries.size(), sections);
  auto answer = model->generate_content(kBatchAnalyzer, prompt, kAuditorRole, 0.2f);
  if (!answer) return error_result("Batch analysis failed. Check API key configuration.");
  Json reply = Json::object();
  reply["files_analyzed"] = entries.size();
  reply["question"] = question;
  reply["analysis"] = std::move(*answer);
  return text_result(zelk_toon::encode(reply));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// file_path carries a message because one_file needs it; question has none, as the handler falls
// back to kDefaultQuestion.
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

// focus is free text placed in the prompt and echoed in the reply; the values in its description
// are examples, and "architecture" is used when it is absent.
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

// Both rows are required because tool_gemini_batch dereferences both without a test. The paths are
// one string split at every comma, so a path that contains a comma becomes two entries.
constexpr ArgCheck kGeminiBatchArgs[] = {
    {"file_paths", K::text, "file_paths is required (comma-separated)."},
    {"question", K::text, "question is required."},
};

// Naming the service here does not replace the null test on the client in the handler, which still
// has to come before the model call.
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
