#include "live/transport/transport.hpp"

#include <fmt/format.h>

#include <limits>

#include "live/event_context/event_context.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::transport {

namespace {

Result<http::Response> awareness_call(const repo::Context& context, http::Request request) {
  auto creds = cloud_creds(context);
  if (!creds) return std::unexpected(creds.error());
  request.url = creds->origin + request.url;
  request.headers.push_back({"Authorization", "Bearer " + creds->token, true});
  request.timeout = kAwarenessTimeout;
  request.connect_timeout = kAwarenessTimeout;
  request.pinned_cert_sha256 = creds->pinned_cert_sha256;
  auto response = http::send(request);
  if (!response) return fail(fmt::format("network: {}", response.error().message));
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("HTTP {}", http::status_text(response->status)));
  }
  return response;
}

}  // namespace

Result<crdt::CloudCreds> cloud_creds(const repo::Context& context) { return crdt::cloud_creds(context); }

Result<void> CloudTransport::push_crdt(std::string_view branch, const crdt::CrdtUpdate& update) {
  return crdt::push_update(context_, branch, update);
}

Result<crdt::Pulled> CloudTransport::pull_crdt(std::string_view branch, std::int64_t since) {
  return crdt::pull_ops(context_, branch, since);
}

Result<void> CloudTransport::push_awareness(const std::vector<radar::Event>& events) {
  Json body = Json::object();
  body["repo"] = event_context::repo_name(context_);
  Json list = Json::array();
  for (const radar::Event& e : events) list.push_back(radar::event_to_json(e));
  body["events"] = std::move(list);
  http::Request request;
  request.method = "POST";
  request.url = "/api/v2/awareness/push";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::dump(body);
  auto response = awareness_call(context_, std::move(request));
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<AwarenessPulled> CloudTransport::pull_awareness(std::int64_t since) {
  http::Request request;
  request.url = fmt::format("/api/v2/awareness/pull?repo={}&since={}",
                            http::percent_encode_unreserved(event_context::repo_name(context_)), since);
  auto response = awareness_call(context_, std::move(request));
  if (!response) return std::unexpected(response.error());
  auto node = json::parse_node(response->body);
  if (!node) return fail(fmt::format("parse: {}", node.error().message));
  AwarenessPulled pulled;
  pulled.cursor = since;
  if (node->kind != json::Node::Kind::Object) return pulled;
  if (const json::Node* cursor = node->find("cursor")) {
    if (cursor->kind == json::Node::Kind::Signed) pulled.cursor = cursor->i;
    if (cursor->kind == json::Node::Kind::Unsigned &&
        cursor->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      pulled.cursor = static_cast<std::int64_t>(cursor->u);
    }
  }
  if (const json::Node* events = node->find("events"); events && events->kind == json::Node::Kind::Array) {
    for (const json::Node& item : events->items) {
      if (item.kind != json::Node::Kind::Object) continue;
      const json::Node* event = item.find("event");
      if (!event) continue;
      if (auto read = radar::read_event(*event)) pulled.events.push_back(std::move(*read));
    }
  }
  return pulled;
}

}  // namespace zelk::transport
