// zelk_impacts_*: the functions other repositories call, from the cloud service.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

// Builds the query string piece by piece and leaves the request and its reply to exchange. For
// function_name "parse", branch "main" and limit 50 the path ends in
// "?function_name=parse&branch=main&limit=50".
Json tool_impacts_cross_repo(const ToolCall& call) {
  // Dereferenced below without a test, which relies on the nonblank row in the argument table;
  // relaxing that row would need a check here.
  auto fn = call.nonblank("function_name");
  std::string path = "/api/v2/impacts/cross-repo?function_name=" + url_encode(*fn);
  // Optional parameters are appended only when given, so an absent one never reaches the service
  // as an empty value. Text is URL-encoded so that a "&" or "=" inside it cannot start another
  // parameter.
  if (auto v = call.text("exclude_repo")) path += "&exclude_repo=" + url_encode(*v);
  if (auto v = call.text("branch")) path += "&branch=" + url_encode(*v);
  // An integer needs no encoding. It is sent as given, with no range applied here.
  if (auto v = call.i64("limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "cross-repo", "GET", path, std::nullopt, k20s);
}

namespace tool_rows {

using K = ArgCheck::Kind;

// Only function_name carries a message, as the handler has no fallback for it; the other three may
// be left out.
constexpr ArgCheck kImpactsCrossRepoArgs[] = {
    {"function_name", K::nonblank, "function_name is required."},
    {"exclude_repo", K::text},
    {"branch", K::text},
    {"limit", K::i64},
};

const ToolDef impacts_cross_repo{
    .name = "zelk_impacts_cross_repo",
    .run = tool_impacts_cross_repo,
    .args = kImpactsCrossRepoArgs,
    .entry = R"json({
  "description": "Find every (repo, file_path) across the caller's org whose `function_bodies` row matches a given function name. Use BEFORE renaming or deleting a shared utility — answers 'do any sibling repos in this org have a function with the same name?'. Cross-repo, name-level (real symbol-graph caller resolution across repos is Phase D).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "function_name": {
        "type": "string",
        "description": "Function name to search for across the org."
      },
      "exclude_repo": {
        "type": "string",
        "description": "Optional: exclude this repo (typically your own) from results."
      },
      "branch": {
        "type": "string",
        "description": "Optional: scope to one branch name (e.g. 'main') across all repos."
      },
      "limit": {
        "type": "integer",
        "description": "Max matches to return. Default 100, capped at 500."
      }
    },
    "required": [
      "function_name"
    ]
  },
  "annotations": {
    "title": "Cross-Repo Function Impact Lookup",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
