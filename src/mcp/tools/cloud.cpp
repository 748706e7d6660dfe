#include "mcp/tools/cloud.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

config::ZelkConfig load_config(const McpContext& ctx) { return config::ConfigDerudur::load(ctx.repo_context()); }

CloudTarget cloud_target(const McpContext& ctx, std::string_view fallback) {
  const repo::Context rctx = ctx.repo_context();
  const config::ZelkConfig cfg = load_config(ctx);
  CloudTarget t;
  t.token = cloud_endpoint::token(rctx, cfg.cloud_api_token);
  t.origin = cloud_endpoint::origin_or(rctx, cfg.cloud_url, fallback);
  t.client = cloud_endpoint::cloud_http_client(cfg, rctx.home);
  return t;
}

Result<http::Response> cloud_send(const ToolCall& call, const CloudTarget& target, std::string_view method,
                                  const std::string& path, const std::optional<Json>& body) {
  http::Request req;
  req.method = std::string(method);
  req.url = target.origin + path;
  if (target.token) req.headers.push_back({"Authorization", "Bearer " + *target.token, true});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json", false});
    req.body = json::dump(*body);
  }
  req.cancel = call.server.cancel_flag();
  return target.client.send(std::move(req));
}

std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace zelk::mcp
