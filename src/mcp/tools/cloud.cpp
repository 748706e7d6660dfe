/*
 * Carries a tool call to the cloud service and back. cloud_target works out token, address and
 * client from the stored configuration, cloud_send builds and sends one request with them, and
 * exchange joins both and turns the answer into a tool result. Callers that use cloud_send
 * directly must test the token and set the time-out first.
 */
#include "mcp/tools/cloud.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_request/cloud_request.hpp"
#include "mcp/server.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

config::ZelkConfig load_config(const repo::Context& context) { return config::ConfigDerudur::load(context); }

CloudTarget cloud_target(const repo::Context& rctx, std::string_view fallback) {
  const config::ZelkConfig cfg = load_config(rctx);
  CloudTarget t;
  // May stay empty; that is not an error here, and cloud_send then leaves out the Authorization
  // header.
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
  // Unsigned because std::isalnum is undefined for negative values and the bytes of UTF-8 text
  // must print as two hex digits: "é" gives "%C3%A9", and a space gives "%20".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string status_text(long status) { return cloud_request::status_line(status); }

Json exchange(const ToolCall& call, std::string_view label, std::string_view method, const std::string& path,
              const std::optional<Json>& body, std::chrono::seconds timeout) {
  CloudTarget target = cloud_target(call.context);
  if (!target.token) return error_result(std::string(kNoToken));
  target.client.timeout = timeout;
  auto res = cloud_send(call, target, method, path, body);
  if (!res) return error_result(fmt::format("{} request failed: {}", label, res.error().message));
  auto parsed = json::parse(res->body);
  // Tested before the status, so an HTML error page is reported as a parse failure together with
  // its HTTP status.
  if (!parsed)
    return error_result(fmt::format("{} parse failed (HTTP {}): {}", label, status_text(res->status),
                                    parsed.error().message));
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("{} HTTP {}: {}", label, status_text(res->status), json::dump(*parsed)));
  return text_result(json::dump_pretty(*parsed));
}

void Query::add(std::string_view key, const std::optional<std::string>& value) {
  // Only an absent value is left out; a present but empty one gives "key=". The key is written
  // unencoded.
  if (!value) return;
  text += text.empty() ? "?" : "&";
  text += fmt::format("{}={}", key, url_encode(*value));
}

void Query::add(std::string_view key, const std::optional<std::int64_t>& value) {
  if (!value) return;
  text += text.empty() ? "?" : "&";
  text += fmt::format("{}={}", key, *value);
}

}  // namespace zelk::mcp
