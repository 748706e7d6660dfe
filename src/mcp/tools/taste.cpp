// zelk_taste_rules: the taste rules learned from the repository's commits.
// The repository is found as the finished tool finds it, with its errors; the
// rule store is not part of this build, so the call then answers that it is
// missing.

#include <git2.h>

#include <fmt/format.h>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/git.hpp"

namespace zelk::mcp {

namespace {

Json tool_taste_rules(const ToolCall& call) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), call.server.context().cwd.c_str(), 0, nullptr) != 0) {
    const git_error* e = git_error_last();
    return error_result(fmt::format("not a git repo: {}", e && e->message ? e->message : "unknown error"));
  }
  if (!git_repository_workdir(repo.get())) return error_result("bare repo — no workdir");
  return tool_pending(call);
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kTasteRulesArgs[] = {
    {"file_path", K::text},
    {"intent_type", K::text},
    {"limit", K::i64},
};

const ToolDef taste_rules{
    .name = "zelk_taste_rules",
    .run = tool_taste_rules,
    .args = kTasteRulesArgs,
    .service = "the taste rule store",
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
