/*
 * Asks the cloud service for conflicts over HTTP and decodes the JSON answers into structs. client
 * gathers the address and token from the repository's configuration; list_open and fetch_detail
 * hand that Client to get, which sends the request and parses the body, and then read the
 * resulting nodes through a field table per struct. Failures travel back as Result errors whose
 * prefix tells a network, status or parse problem apart.
 */
#include "cloud/conflicts/conflicts.hpp"

#include <fmt/format.h>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json_record.hpp"

namespace zelk::conflicts {

namespace {

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. A member added to the struct needs an entry here as well, or its key is ignored as
// unknown.
const json::Record<ConflictSummary>& summary_record() {
  static const json::Record<ConflictSummary> record{
      {.type_name = "struct ConflictSummary", .refuse_every_repeat = false},
      {json::field("id", &ConflictSummary::id, json::as_text, json::Need::required),
       json::field("branch", &ConflictSummary::branch, json::as_text, json::Need::required),
       json::field("file_path", &ConflictSummary::file_path, json::as_text, json::Need::required),
       json::field("function_name", &ConflictSummary::function_name, json::as_text, json::Need::required),
       json::field("resolved", &ConflictSummary::resolved, json::as_bool),
       json::nullable("created_at", &ConflictSummary::created_at, json::as_text)}};
  return record;
}

// Both bodies are required, so an answer lacking either is an error, while the two hashes may be
// null.
const json::Record<ConflictDetail>& detail_record() {
  static const json::Record<ConflictDetail> record{
      {.type_name = "struct ConflictDetail", .refuse_every_repeat = false},
      {json::field("id", &ConflictDetail::id, json::as_text, json::Need::required),
       json::field("branch", &ConflictDetail::branch, json::as_text, json::Need::required),
       json::field("file_path", &ConflictDetail::file_path, json::as_text, json::Need::required),
       json::field("function_name", &ConflictDetail::function_name, json::as_text, json::Need::required),
       json::field("local_body", &ConflictDetail::local_body, json::as_text, json::Need::required),
       json::field("remote_body", &ConflictDetail::remote_body, json::as_text, json::Need::required),
       json::nullable("local_hash", &ConflictDetail::local_hash, json::as_text),
       json::nullable("remote_hash", &ConflictDetail::remote_hash, json::as_text)}};
  return record;
}

// One GET of the service, answered 2xx with a JSON body.
Result<json::Node> get(const Client& c, const std::string& path) {
  http::Request req;
  req.method = "GET";
  req.url = c.origin + path;
  req.headers.push_back({"Authorization", "Bearer " + c.token, true});
  req.timeout = c.timeout;
  cloud_endpoint::CloudClient http_client;
  http_client.timeout = c.timeout;
  auto res = http_client.send(std::move(req));
  if (!res) return fail(fmt::format("network: {}", res.error().message));
  // The status is judged before the body is parsed, so an error page that is not JSON is reported
  // by its HTTP status and not as a parse failure.
  if (res->status < 200 || res->status > 299) return fail(fmt::format("HTTP {}", cloud_request::status_line(res->status)));
  auto node = json::parse_node(res->body);
  if (!node) return fail(fmt::format("parse: {}", node.error().message));
  return node;
}

}  // namespace

Result<ConflictSummary> summary_from(const json::Node& node) { return summary_record().read(node); }
Result<ConflictDetail> detail_from(const json::Node& node) { return detail_record().read(node); }

Result<Client> client(const repo::Context& context) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  // The address is looked up before the token, so with both missing the caller hears "not
  // connected".
  auto origin = cloud_endpoint::origin(context, cfg.cloud_url);
  if (!origin) return fail("not connected — run `zelk connect`");
  auto token = cloud_endpoint::token(context, cfg.cloud_api_token);
  if (!token) return fail("no cloud token");
  // The request paths begin with a slash, so trailing ones are cut from the base; otherwise the
  // joined address would contain "//api".
  std::string base = *origin;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Client{std::move(base), std::move(*token)};
}

Result<std::vector<ConflictSummary>> list_open(const Client& c) {
  auto body = get(c, "/api/v2/conflicts?resolved=false");
  if (!body) return std::unexpected(std::move(body.error()));
  std::vector<ConflictSummary> out;
  // A successful answer that is valid JSON but no object counts as an empty list, not as an error.
  if (body->kind != json::Node::Kind::Object) return out;
  const json::Node* list = body->find("conflicts");
  if (!list || list->kind != json::Node::Kind::Array) return out;
  for (const json::Node& item : list->items)
    if (auto s = summary_from(item)) out.push_back(std::move(*s));
  return out;
}

Result<std::vector<ConflictSummary>> list_open(const repo::Context& context) {
  auto c = client(context);
  if (!c) return std::unexpected(std::move(c.error()));
  return list_open(*c);
}

Result<ConflictDetail> fetch_detail(const Client& c, std::string_view id) {
  // Encoding keeps the id within one path segment: "a/b" is sent as "a%2Fb" and cannot name a
  // different path.
  auto body = get(c, "/api/v2/conflicts/" + http::percent_encode_unreserved(id));
  if (!body) return std::unexpected(std::move(body.error()));
  auto detail = detail_from(*body);
  // Unlike list_open, which drops an element it cannot read, a detail that does not fit fails the
  // whole call, under the same prefix that get uses for malformed JSON.
  if (!detail) return fail(fmt::format("parse: {}", detail.error().message));
  return detail;
}

}  // namespace zelk::conflicts
