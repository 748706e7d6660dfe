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
  auto category = text_arg(call.args, "category");
  if (!category)
    return error_result("category is required (frontend|backend|infra|refactor|security-review|architecture-review).");
  CloudTarget target = cloud_target(call.server.context());
  if (!target.token) return error_result(std::string(kNoToken));
  target.client.timeout = k20s;
  std::string path = "/api/v2/skill/stats?category=" + url_encode(*category);
  if (auto v = arg_string(call.args, "language")) path += "&language=" + url_encode(*v);
  if (auto v = arg_string(call.args, "layer")) path += "&layer=" + url_encode(*v);
  auto res = cloud_send(call, target, "GET", path);
  if (!res) return error_result(fmt::format("route-suggest request failed: {}", res.error().message));
  auto parsed = json::parse(res->body);
  if (!parsed)
    return error_result(fmt::format("route-suggest parse failed (HTTP {}): {}", status_text(res->status),
                                    parsed.error().message));
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("route-suggest HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  auto winner = skill_rank::best(skill_rank::parse_stats_rows(*parsed));
  return text_result(json::dump_pretty(winner ? skill_rank::to_json(*winner) : Json(nullptr)));
}

}  // namespace zelk::mcp
