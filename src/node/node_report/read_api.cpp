// The node's JSON read API: summary, repositories, ref-log rows (paged) and
// token metadata, for node-wide read tokens whatever mode the node serves in.

#include <nlohmann/json.hpp>

#include "node/node_auth/auth.hpp"
#include "node/node_report/report.hpp"
#include "node/node_tokens/tokens.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"

namespace zelk::node_report {

namespace {

using httpd::Response;

Response text(unsigned status, std::string body) { return Response::text(status, std::move(body)); }
// A 401 has to carry a challenge header, so the refusals below that mean "no usable token" come
// through here, while the 403 and 500 answers use text() alone.
Response unauthorized(std::string body) {
  return text(401, std::move(body)).with_header("www-authenticate", "Bearer realm=\"zelk-node\"");
}

// Lets through tab and 0x20 to 0x7e. A byte from 0x80 up fails whether char is signed (it is
// negative, below 0x20) or unsigned (it is above 0x7e).
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Takes the key the store already holds, and otherwise asks for the node signing key and passes
// its error on. Only the public half is returned, which is enough to check tokens and to name the
// node.
Result<zelk_attestation::VerifyingKey> node_key(const node_store::NodeStore& store) {
  if (store.held_key()) return store.held_key()->verifying_key();
  auto key = store.node_signing_key();
  if (!key) return std::unexpected(key.error());
  return key->verifying_key();
}

// Returns nullopt when the request may go on, otherwise the response the route must return
// unchanged. The order matters: the token's claims are read only after its signature has been
// checked against the node key, and the ledger is consulted last.
std::optional<Response> authorize_node_read(const node_store::NodeStore& store, const ReadApiServices& services,
                                            const httpd::Request& request) {
  auto key = node_key(store);
  if (!key) return text(500, "node key: " + key.error().message);
  auto header = request.header("authorization");
  if (!header || !visible_ascii(*header)) return unauthorized("authentication required");
  auto token_text = node_auth::token_from_authorization(*header);
  if (!token_text) return unauthorized("authentication required");
  auto token = node_auth::CapabilityToken::parse_and_verify(*token_text, *key);
  if (!token) return unauthorized("invalid token: " + token.error().message);
  std::int64_t now = services.now();
  // An exp of 0 means no expiry. The bound is inclusive, so a token whose exp equals the current
  // second is already refused.
  if (token->exp != 0 && now >= token->exp) return unauthorized("token has expired");
  // Both conditions are needed: a token for one repository is refused even if it has the read
  // capability, and so is a node-wide one without it.
  if (token->repo_id != "*" || !token->has_cap("read"))
    return text(403, "this route needs a node-wide read token — mint one with `zelk node token --all-repos --read`");
  std::string id = node_tokens::token_id(*token_text);
  // When revocation cannot be determined the request ends in a 500 rather than being let in.
  auto revoked = node_tokens::is_revoked(store.root(), id);
  if (!revoked) return text(500, revoked.error().message);
  if (*revoked) return text(403, "this token has been revoked");
  // Reached only after the checks above have passed, so a refused request is not recorded as a
  // use.
  node_tokens::touch_used(store.root(), id, now);
  return std::nullopt;
}

// The digit check comes first because strtoull itself accepts leading blanks and a sign, and would
// turn "-1" into a huge number. Twenty digits is the length of UINT64_MAX, so a longer text is
// refused here, and a 20-digit one that is too big, such as 99999999999999999999, is caught by
// ERANGE.
Result<std::uint64_t> unsigned_value(const std::string& name, const std::string& v) {
  if (v.empty() || v.size() > 20 || v.find_first_not_of("0123456789") != std::string::npos)
    return fail("Failed to deserialize query string: " + name + ": invalid digit found in string");
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
  if (errno == ERANGE) return fail("Failed to deserialize query string: " + name + ": number too large");
  return static_cast<std::uint64_t>(n);
}

}  // namespace

void add_read_routes(httpd::Router& router, std::shared_ptr<const node_store::NodeStore> store,
                     ReadApiServices services) {
  // The handlers outlive this call, so each one captures the shared pointers by value and keeps
  // the store and the services alive.
  auto sv = std::make_shared<ReadApiServices>(std::move(services));
  router.get("/.zelk/node/summary", [store, sv](httpd::Request& q) {
    if (auto refused = authorize_node_read(*store, *sv, q)) return *refused;
    auto state = load_state(store->root());
    if (!state) return text(500, state.error().message);
    auto key = node_key(*store);
    if (!key) return text(500, key.error().message);
    auto logs = read_reflogs(*store);
    std::uint64_t entries = 0;
    for (const auto& [id, list] : logs) entries += list.size();
    auto ledger = node_tokens::load(store->root());
    if (!ledger) return text(500, ledger.error().message);
    const auto& bytes = key->to_bytes();
    Json body = Json::object();
    body["node_id"] = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    body["pubkey"] = key->key_id();
    // With no state file load_state gives defaults, so a node that has not been named answers
    // "zelk-node" and a null url.
    body["name"] = state->name.value_or("zelk-node");
    body["version"] = sv->version;
    body["url"] = state->url ? Json(*state->url) : Json(nullptr);
    body["repos"] = logs.size();
    body["reflog_entries"] = entries;
    body["tokens"] = ledger->tokens.size();
    return Response::json(200, body);
  });
  router.get("/.zelk/node/repos", [store, sv](httpd::Request& q) {
    if (auto refused = authorize_node_read(*store, *sv, q)) return *refused;
    Json rows = Json::array();
    for (const auto& r : gather_repos(*store, read_reflogs(*store))) rows.push_back(to_json(r));
    return Response::json(200, Json{{"repos", rows}});
  });
  router.get("/.zelk/node/tokens", [store, sv](httpd::Request& q) {
    if (auto refused = authorize_node_read(*store, *sv, q)) return *refused;
    auto tokens = gather_tokens(store->root());
    if (!tokens) return text(500, tokens.error().message);
    Json rows = Json::array();
    for (const auto& r : *tokens) rows.push_back(to_json(r));
    return Response::json(200, Json{{"tokens", rows}});
  });
  router.get("/.zelk/node/reflog", [store, sv](httpd::Request& q) {
    // The query is read before authorization, as the framework would.
    auto pairs = httpd::query_pairs(q.query);
    if (!pairs) return text(400, "Failed to deserialize query string: " + pairs.error().message);
    std::optional<std::string> repo;
    std::optional<std::uint64_t> limit, offset;
    // Unknown parameters are ignored, but a known one given twice is an error. An empty `repo=`
    // still counts as given and is refused later by the repo id check.
    for (const auto& [name, value] : *pairs) {
      if (name != "repo" && name != "limit" && name != "offset") continue;
      if ((name == "repo" && repo) || (name == "limit" && limit) || (name == "offset" && offset))
        return text(400, "Failed to deserialize query string: duplicate field `" + name + "`");
      if (name == "repo") {
        repo = value;
      } else {
        auto n = unsigned_value(name, value);
        if (!n) return text(400, n.error().message);
        (name == "limit" ? limit : offset) = *n;
      }
    }
    if (auto refused = authorize_node_read(*store, *sv, q)) return *refused;
    if (repo && !node_store::valid_repo_id(*repo)) return text(400, "invalid repo id");
    // No marks and no limit, so `total` can count every matching row. Rows come grouped by
    // repository in map order, and the reversal below puts the last repository first with its
    // newest entry leading; rows are not merged by time across repositories.
    auto rows = gather_reflog(read_reflogs(*store), {}, UINT64_MAX);
    if (repo) std::erase_if(rows, [&](const ReflogRow& r) { return r.repo != *repo; });
    std::reverse(rows.begin(), rows.end());
    std::uint64_t page = std::clamp<std::uint64_t>(limit.value_or(100), 1, 1000);
    std::uint64_t skip = offset.value_or(0);
    Json entries = Json::array();
    // The size test comes first, so an offset past the end gives an empty page even when skip +
    // page wraps around.
    for (std::uint64_t i = skip; i < rows.size() && i < skip + page; ++i) entries.push_back(to_json(rows[i]));
    Json body = Json::object();
    body["entries"] = entries;
    body["total"] = rows.size();
    body["limit"] = page;
    body["offset"] = skip;
    return Response::json(200, body);
  });
}

}  // namespace zelk::node_report
