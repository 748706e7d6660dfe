/*
 * Resolves where rotation calls go and performs them, turning failures into status objects that
 * callers can return as their own report. A caller first obtains the target, then passes it to the
 * request functions, so address and token are looked up once per operation.
 */
#include "signed/key_chain/cloud_target.hpp"

#include <fmt/format.h>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "intent/intent_block/intent_block.hpp"

namespace zelk::key_chain::detail {

Json skipped(std::string_view reason) {
  Json j = Json::object();
  j["status"] = "skipped";
  j["reason"] = std::string(reason);
  return j;
}

Json error_report(std::string text) {
  Json j = Json::object();
  j["status"] = "error";
  j["error"] = std::move(text);
  return j;
}

std::expected<Target, Json> target(const CloudSetup& cloud) {
  // No public fallback here: without a configured address the operation is skipped, and the token
  // is not even looked up.
  auto origin = cloud_endpoint::origin(cloud.context, cloud.config.cloud_url);
  if (!origin) return std::unexpected(skipped("no_cloud_url"));
  auto token = cloud_endpoint::token(cloud.context, cloud.config.cloud_api_token);
  if (!token) return std::unexpected(skipped("no_cloud_token"));
  return Target{std::move(*origin), std::move(*token)};
}

// Only a transport failure is an error here. A 404 or 500 comes back as a normal response, and the
// caller has to check the status.
Result<http::Response> send(const CloudSetup& cloud, const Target& to, http::Request request) {
  request.headers.push_back({"Authorization", "Bearer " + to.token, true});
  cloud_endpoint::CloudClient client = cloud_endpoint::cloud_http_client(cloud.config, cloud.context);
  client.timeout = std::chrono::seconds(10);
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(response.error().message);
  return std::move(*response);
}

std::expected<Json, Json> fetch_rotations(const CloudSetup& cloud, const Target& to, std::string_view agent_id) {
  http::Request request;
  // The id must be encoded because it may hold characters a query cannot carry, such as the space
  // in "MCP Agent".
  request.url = to.origin + "/api/v2/key-rotations?agent_id=" + intent_block::url_encode(agent_id);
  auto response = send(cloud, to, std::move(request));
  if (!response) return std::unexpected(error_report("network: " + response.error().message));
  // Tested before parsing, so a failed call is reported by its status and not as a parse error of
  // its body.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(error_report(fmt::format("HTTP {}", response->status)));
  }
  auto doc = json::parse(response->body);
  if (!doc) return std::unexpected(error_report("parse: " + doc.error().message));
  if (!doc->is_object() || !doc->contains("rotations") || !(*doc)["rotations"].is_array()) {
    return std::unexpected(error_report("response missing rotations[]"));
  }
  return (*doc)["rotations"];
}

bool plain_file_name(std::string_view name) {
  // Both separators are refused on every platform, and so is a NUL, which would end the name early
  // in a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace zelk::key_chain::detail
