// zelk_suggest_edit: an edit suggested by the configured language model. The
// file is read (inside the work tree only) before anything else happens; the
// prompt carries it whole with an outline of its nodes from the newest
// checkpoint, and goes to the model client the program edge provides; a build
// without one answers that it is missing.

#include <git2.h>

#include <fmt/format.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/model_files.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/git.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxAstLines = 50;
constexpr unsigned kArchitectRole = 0;
constexpr std::string_view kAstFallback = "  (no AST data available)\n";
constexpr std::string_view kEditAdvisor =
    "You are the Zelk Edit Advisor. Given a file and an intent, suggest the MINIMAL exact code changes needed.\n"
    "Format your response as:\n"
    "1. **Target**: Which function/struct to modify\n"
    "2. **Change**: What to add/modify/remove\n"
    "3. **Code**: The exact new code (just the changed function, not the whole file)\n"
    "4. **Blast Radius**: What else might need updating\n"
    "Be surgical — suggest the smallest change that achieves the intent.";

// The outline of the file from the newest checkpoint of the repository at the
// server's directory itself: one line per node of that file (the checkpoint
// holds every captured file's nodes; a node names its file relative to the
// work tree), in stored order, at most 50; the fallback line when there are
// none or no repository or checkpoint to read.
std::string ast_outline(const McpContext& ctx, std::string_view file_path) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::string(kAstFallback);
  const char* wd = git_repository_workdir(repo.get());
  auto latest = checkpoint::CheckpointStore(repo.get()).latest_checkpoints(1);
  if (!wd || !latest || latest->empty()) return std::string(kAstFallback);
  std::error_code ec;
  const stdfs::path root = stdfs::weakly_canonical(stdfs::path(wd), ec);
  stdfs::path given{std::string(file_path)};
  const stdfs::path real = stdfs::weakly_canonical(given.is_absolute() ? given : ctx.cwd / given, ec);
  const std::string rel = real.lexically_relative(root).generic_string();
  std::string text;
  std::size_t lines = 0;
  for (const auto& node : latest->front().ast_nodes) {
    if (lines == kMaxAstLines) break;
    if (!node.file_path || stdfs::path(*node.file_path).lexically_normal().generic_string() != rel) continue;
    std::string calls;
    for (const auto& dep : node.dependencies) calls += (calls.empty() ? "" : ", ") + dep.name;
    text += fmt::format("  {} {} (calls: {})\n", node.kind, node.identifier.value_or("anon"), calls);
    ++lines;
  }
  return text.empty() ? std::string(kAstFallback) : text;
}

Json tool_suggest_edit(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  const std::string file_path = *call.text("file_path");
  const std::string intent = *call.text("intent");
  auto text = read_for_model(ctx, file_path);
  if (!text) return error_result(fmt::format("Cannot read {}: {}", file_path, text.error().message));
  ModelClient* model = call.server.services().model;
  if (!model) return tool_pending(call);
  const std::string prompt =
      fmt::format("File: {}\nIntent: {}\n\nAST Context (functions in this file):\n{}\n\nFull source:\n```\n{}\n```",
                  file_path, intent, ast_outline(ctx, file_path), *text);
  auto answer = model->generate_content(kEditAdvisor, prompt, kArchitectRole, 0.1f);
  if (!answer) return error_result("Edit suggestion failed. Check API key configuration.");
  Json reply = Json::object();
  reply["file"] = file_path;
  reply["intent"] = intent;
  reply["suggestion"] = std::move(*answer);
  return text_result(zelk_toon::encode(reply));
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
