// zelk_impacts_*: the functions other repositories call, from the cloud service.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

Json tool_impacts_cross_repo(const ToolCall& call) {
  auto fn = text_arg(call.args, "function_name");
  if (!fn) return error_result("function_name is required.");
  std::string path = "/api/v2/impacts/cross-repo?function_name=" + url_encode(*fn);
  if (auto v = arg_string(call.args, "exclude_repo")) path += "&exclude_repo=" + url_encode(*v);
  if (auto v = arg_string(call.args, "branch")) path += "&branch=" + url_encode(*v);
  if (auto v = arg_i64(call.args, "limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "cross-repo", "GET", path, std::nullopt, k20s);
}

}  // namespace zelk::mcp
