// zelk_route_suggest: the provider the skill ledger ranks best for a cell.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "health/skill_rank/skill_rank.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

// The provider the skill ledger ranks best for a routing cell, or null.
Json tool_route_suggest(const ToolCall& call) {
  auto category = call.nonblank("category");
  CloudTarget target = cloud_target(call.context);
  // Without a token the call ends here, before any request is built or sent.
  if (!target.token) return error_result(std::string(kNoToken));
  target.client.timeout = k20s;
  // Values are encoded so that an `&` or `=` inside one cannot start another query parameter. An
  // absent filter is left out of the path altogether.
  std::string path = "/api/v2/skill/stats?category=" + url_encode(*category);
  if (auto v = call.text("language")) path += "&language=" + url_encode(*v);
  if (auto v = call.text("layer")) path += "&layer=" + url_encode(*v);
  auto res = cloud_send(call, target, "GET", path);
  // This covers a request that brought back no response; a response with an error status is
  // handled further down.
  if (!res) return error_result(fmt::format("route-suggest request failed: {}", res.error().message));
  // The body is parsed before the status is looked at, so that the service's own JSON error can be
  // quoted. An error page that is not JSON, say HTML with a 502, therefore comes out as a parse
  // failure, which is why that message names the status too.
  auto parsed = json::parse(res->body);
  if (!parsed)
    return error_result(fmt::format("route-suggest parse failed (HTTP {}): {}", status_text(res->status),
                                    parsed.error().message));
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("route-suggest HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  // No winner is a valid answer and not an error: the reply is then a JSON null, which the tool's
  // description tells the agent to expect.
  auto winner = skill_rank::best(skill_rank::parse_stats_rows(*parsed));
  return text_result(json::dump_pretty(winner ? skill_rank::to_json(*winner) : Json(nullptr)));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The entries without a message are the optional filters. `category` must stay nonblank here,
// because the handler dereferences it untested.
constexpr ArgCheck kRouteSuggestArgs[] = {
    {"category", K::nonblank,
     "category is required (frontend|backend|infra|refactor|security-review|architecture-review)."},
    {"language", K::text},
    {"layer", K::text},
};

// Marked read-only but open-world, as the ranking rests on figures fetched over the network.
const ToolDef route_suggest{
    .name = "zelk_route_suggest",
    .run = tool_route_suggest,
    .args = kRouteSuggestArgs,
    .entry = R"json({
  "description": "Ask the cross-project Agent Skill Ledger which provider/brain is historically best for a kind of task, before you dispatch it. Aggregates closed-task outcomes for the taxonomy cell (category × language × layer) and applies the canonical score = quality·pr_pass / (1 + cost) ranking, requiring at least 10 samples before naming a winner. Returns the single best provider_id with its score and sample_count, or null when no provider has enough evidence yet (caller should fall back to the active brain). This is the same ranker `zelk skill suggest` and the in-app derudur use, so routing is consistent across the CLI, MCP, and the desktop app.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "category": {
        "type": "string",
        "description": "Coarse category — one of frontend|backend|infra|refactor|security-review|architecture-review."
      },
      "language": {
        "type": "string",
        "description": "Optional fine language filter (e.g. rust, typescript, python)."
      },
      "layer": {
        "type": "string",
        "description": "Optional fine layer filter — ui|api|db|cli."
      }
    },
    "required": [
      "category"
    ]
  },
  "annotations": {
    "title": "Suggest Best Provider",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
