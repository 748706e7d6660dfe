/*
 * Sends local CRDT updates to the cloud service, fetches the operations of others, and stores how
 * far each branch has been read. Push and pull both resolve the credentials first and then go
 * through one exchange function, which adds the token and timeouts and turns transport and status
 * failures into texts. A pull does not touch the cursor file: the caller passes the position to
 * read from, gets the new one back with the operations, and stores it through the load and save
 * pair. No state is kept in memory between calls.
 */
#include "live/crdt/crdt.hpp"

#include <fmt/format.h>

#include <limits>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "live/event_context/event_context.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"

namespace zelk::crdt {

namespace {

std::filesystem::path cursor_path(const std::filesystem::path& base) {
  return repo::Layout(base).dir() / "crdt" / "cursor.json";
}

// The parser keeps signed and unsigned numbers apart, so both kinds are accepted as long as the
// value fits: 9223372036854775807 is taken, 9223372036854775808 is not. Any other kind of node
// gives none.
std::optional<std::int64_t> signed_of(const json::Node& node) {
  if (node.kind == json::Node::Kind::Signed) return node.i;
  if (node.kind == json::Node::Kind::Unsigned && node.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(node.u);
  }
  return std::nullopt;
}

// The exchange shared by push and pull: one request, its failures as texts.
Result<http::Response> exchange(const CloudCreds& creds, http::Request request) {
  // Both callers build the URL from these same creds, so the token goes to the origin it was
  // resolved with.
  request.headers.push_back({"Authorization", "Bearer " + creds.token, true});
  request.timeout = kExchangeTimeout;
  request.connect_timeout = kExchangeTimeout;
  request.pinned_cert_sha256 = creds.pinned_cert_sha256;
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  request.max_body = std::size_t{16} << 20;
  auto response = http::send(request);
  if (!response) return fail(fmt::format("network: {}", response.error().message));
  // Only 200 to 299 pass, so callers may treat any response they get as a success.
  if (response->status < 200 || response->status > 299) return fail(fmt::format("HTTP {}", http::status_text(response->status)));
  return response;
}

}  // namespace

// For branch main and path src/a.rs this gives "main::file::src/a.rs::". Stored documents are
// found by a hash of this text, so another format would leave the existing ones unfound.
std::string doc_key(std::string_view branch, std::string_view path) { return fmt::format("{}::file::{}::", branch, path); }

// Works in two passes: the first notes where each known key sits and refuses repeats, the second
// checks types and copies values. Unknown keys are ignored, so the service may add fields.
Result<PulledOp> read_pulled_op(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return fail("invalid type: expected an operation object");
  // The order matters: the first three are the required keys, and the code below reaches each
  // field by its index here.
  static constexpr std::string_view kKeys[] = {"op_id", "doc_id", "update_b64", "kind", "file_path", "function_name"};
  // Pointers into the node, valid only while it lives; the values are copied into the result
  // before returning.
  const json::Node* found[6] = {};
  for (const auto& [key, value] : node.members) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (key != kKeys[i]) continue;
      if (found[i]) return fail(fmt::format("duplicate field `{}`", key));
      found[i] = &value;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!found[i]) return fail(fmt::format("missing field `{}`", kKeys[i]));
  }
  PulledOp op;
  auto id = signed_of(*found[0]);
  if (!id) return fail("invalid value for `op_id`");
  op.op_id = *id;
  // For the optional texts, an absent key and a null both leave the target empty. Only another
  // type is an error.
  auto text = [&](std::size_t i, std::string& into) -> Result<void> {
    if (!found[i] || found[i]->kind == json::Node::Kind::Null) return {};
    if (found[i]->kind != json::Node::Kind::String) return fail(fmt::format("invalid type for `{}`", kKeys[i]));
    into = found[i]->s;
    return {};
  };
  if (!found[1] || found[1]->kind != json::Node::Kind::String) return fail("invalid type for `doc_id`");
  if (!found[2] || found[2]->kind != json::Node::Kind::String) return fail("invalid type for `update_b64`");
  op.doc_id = found[1]->s;
  op.update_b64 = found[2]->s;
  if (auto k = text(3, op.kind); !k) return std::unexpected(k.error());
  if (auto f = text(4, op.file_path); !f) return std::unexpected(f.error());
  // Handled apart from the other optional texts because an absent name and an empty one stay
  // distinct: null gives no value, "" gives an empty string.
  if (found[5] && found[5]->kind != json::Node::Kind::Null) {
    if (found[5]->kind != json::Node::Kind::String) return fail("invalid type for `function_name`");
    op.function_name = found[5]->s;
  }
  return op;
}

// Has no failure to report: a file that is missing, over 1 MiB or not of the expected shape gives
// an empty map, so a caller must be ready to start a branch without a cursor.
CrdtCursors load_cursors(const std::filesystem::path& base) {
  CrdtCursors cursors;
  auto text = fs::read_file(cursor_path(base), {.max_bytes = std::size_t{1} << 20});
  if (!text) return cursors;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return cursors;
  const json::Node* by_branch = node->find("by_branch");
  if (!by_branch || by_branch->kind != json::Node::Kind::Object) return cursors;
  for (const auto& [branch, value] : by_branch->members) {
    auto cursor = signed_of(value);
    if (!cursor) return {};  // a damaged file reads as no cursors at all
    cursors.by_branch[branch] = *cursor;
  }
  return cursors;
}

// The given map replaces all that was stored, so pass every branch to be kept, normally by
// changing what load_cursors returned.
Result<void> save_cursors(const std::filesystem::path& base, const CrdtCursors& cursors) {
  Json by_branch = Json::object();
  for (const auto& [branch, cursor] : cursors.by_branch) by_branch[branch] = cursor;
  Json doc = Json::object();
  doc["by_branch"] = std::move(by_branch);
  return fs::write_bytes(cursor_path(base), json::dump(doc));
}

Result<CloudCreds> cloud_creds(const repo::Context& context) {
  const config::ZelkConfig config = config::ConfigDerudur::load(context);
  auto origin = cloud_endpoint::origin(context, config.cloud_url);
  // The address is checked before the token, so with neither set the answer is "not connected". An
  // empty address counts as none.
  if (!origin || origin->empty()) return fail("not connected");
  auto token = cloud_endpoint::token(context, config.cloud_api_token);
  if (!token) return fail("no cloud token");
  return CloudCreds{*origin, *token, cloud_endpoint::cloud_http_client(config, context).pinned_cert_sha256};
}

// The update's doc_key is not sent; the repository, branch and file path identify the document
// instead. The reply's body is not read, so any 2xx status counts as accepted.
Result<void> push_update(const repo::Context& context, std::string_view branch, const CrdtUpdate& update) {
  auto creds = cloud_creds(context);
  if (!creds) return std::unexpected(creds.error());
  Json body = Json::object();
  body["repo"] = event_context::repo_name(context);
  body["branch"] = std::string(branch);
  body["kind"] = update.kind;
  body["file_path"] = update.file_path;
  // The key is present in each request, as null when the update names no function.
  body["function_name"] = update.function_name ? Json(*update.function_name) : Json(nullptr);
  body["update_b64"] = update.update_b64;
  body["state_vector_b64"] = update.state_vector_b64;
  http::Request request;
  request.method = "POST";
  request.url = creds->origin + "/api/v2/crdt/push";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::dump(body);
  auto response = exchange(*creds, std::move(request));
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<Pulled> pull_ops(const repo::Context& context, std::string_view branch, std::int64_t since) {
  auto creds = cloud_creds(context);
  if (!creds) return std::unexpected(creds.error());
  http::Request request;
  // Names are encoded because they may hold characters with a meaning in a query: the branch
  // feature/a&b becomes feature%2Fa%26b, where a bare & would cut it short.
  request.url = fmt::format("{}/api/v2/crdt/pull?repo={}&branch={}&since={}", creds->origin,
                            http::percent_encode_unreserved(event_context::repo_name(context)),
                            http::percent_encode_unreserved(branch), since);
  auto response = exchange(*creds, std::move(request));
  if (!response) return std::unexpected(response.error());
  auto node = json::parse_node(response->body);
  if (!node) return fail(fmt::format("parse: {}", node.error().message));
  Pulled pulled;
  // Starting from the position asked for means a reply without a usable cursor leaves the caller
  // where it was rather than back at 0.
  pulled.cursor = since;
  // Valid JSON that is not an object counts as a reply without operations, whereas text that does
  // not parse is an error.
  if (node->kind != json::Node::Kind::Object) return pulled;
  if (const json::Node* cursor = node->find("cursor")) {
    if (auto c = signed_of(*cursor)) pulled.cursor = *c;
  }
  if (const json::Node* ops = node->find("ops"); ops && ops->kind == json::Node::Kind::Array) {
    for (const json::Node& item : ops->items) {
      // An operation that cannot be read is passed over and does not fail the pull; the others
      // keep the order of the reply.
      if (auto op = read_pulled_op(item)) pulled.ops.push_back(std::move(*op));
    }
  }
  return pulled;
}

}  // namespace zelk::crdt
