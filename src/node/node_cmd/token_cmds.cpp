// `zelk node token`, `tokens` and `revoke`.

#include <iomanip>
#include <sstream>

#include "node/node_auth/auth.hpp"
#include "node/node_cmd/node_cmd.hpp"
#include "node/node_cmd/style.hpp"
#include "node/node_store/node_store.hpp"
#include "node/node_tokens/tokens.hpp"
#include "zelk/fs.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/httpd.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "zelk/text.hpp"

namespace zelk::node_cmd {

namespace stdfs = std::filesystem;

namespace {

// Thirty days in seconds (30 × 86400), used only when --ttl is absent; an explicit zero or
// negative --ttl is kept and handled in token().
constexpr std::int64_t kDefaultTtl = 2592000;

// An absent time prints as "never", which reads as no expiry in one column of the listing and as
// not yet used in another.
std::string when(std::optional<std::int64_t> t) {
  if (!t) return "never";
  auto text = time::format_rfc3339_seconds(*t, true);
  if (!text) return "1970-01-01T00:00:00Z";
  return *text;
}

// The parts of a cloud grant that minting needs. An unset expires_at puts no upper limit on the
// life of the minted token.
struct Grant {
  bool push = false;
  bool read = false;
  std::optional<std::int64_t> expires_at;
  std::string grant_id;
  std::string agent;
};

// A missing key, a value that is not a string and a body that is not an object all come back as an
// empty string, so callers test only for emptiness.
std::string text_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// The named agent's live grant in the org, as the cloud answers it.
Result<Grant> read_grant(const repo::Context& context, const std::string& org, const std::string& agent) {
  auto config = config::ConfigDerudur::load(context);
  auto token = cloud_endpoint::token(context, config.cloud_api_token);
  if (!token) return fail("No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.");
  std::string origin = cloud_endpoint::origin_or_public(context, config.cloud_url);
  http::Request request;
  // The org is one path segment and the agent one query value: neither can
  // carry the bearer token to another route.
  request.url = origin + "/api/v2/orgs/" + httpd::percent_encode(org) + "/scopes/effective?agent=" +
                httpd::percent_encode(agent);
  request.timeout = std::chrono::seconds(20);
  request.headers.push_back({"Authorization", "Bearer " + *token});
  auto answer = http::send(request);
  if (!answer) return fail("network: " + answer.error().message);
  // The body is parsed before the status is checked because an error reply can carry its reason in
  // JSON too; a reply that is not JSON is reported with its HTTP status instead.
  auto body = json::parse(answer->body);
  if (!body) return fail("parse grant (HTTP " + std::to_string(answer->status) + "): " + body.error().message);
  if (answer->status < 200 || answer->status > 299) {
    std::string detail = text_of(*body, "detail");
    if (detail.empty()) detail = text_of(*body, "error");
    return fail("HTTP " + http::status_text(answer->status) + " reading the grant: " + detail);
  }
  std::string status = text_of(*body, "status");
  // A lapsed grant gets its own message because the cure is to renew it. Any other status, a
  // missing one included, ends in the no-grant failure below.
  if (status == "expired") {
    std::string when = text_of(*body, "expires_at");
    return fail("the grant for agent '" + agent + "' lapsed at " + (when.empty() ? "its expiry" : when) +
                " — renew it with `zelk access grant` before minting");
  }
  if (status != "active")
    return fail("no grant for agent '" + agent + "' in org '" + org + "' acting as you — grant one with `zelk access grant`");
  std::vector<std::string> scopes;
  if (body->contains("scopes") && (*body)["scopes"].is_array())
    for (const auto& sc : (*body)["scopes"])
      if (sc.is_string()) scopes.push_back(sc.get<std::string>());
  if (scopes.empty())
    return fail("the grant for agent '" + agent + "' carries no scopes — there is nothing to mint from");
  Grant g;
  // Push implies read, so repo:push alone sets both flags. Other scopes set neither, and token()
  // refuses a grant that leaves both false.
  for (const auto& sc : scopes) {
    if (sc == "repo:push") g.push = g.read = true;
    if (sc == "repo:read") g.read = true;
  }
  if (auto at = time::parse_rfc3339(text_of(*body, "expires_at"))) g.expires_at = time::unix_seconds(*at);
  g.grant_id = text_of(*body, "grant_id");
  g.agent = text_of(*body, "agent");
  // If the reply names no agent, the name asked for is used, so the "from" line that token()
  // prints is not blank.
  if (g.agent.empty()) g.agent = agent;
  return g;
}

}  // namespace

// Settles scope, capabilities and expiry first, then signs, verifies and records the token, and
// prints last. A failure at any of those steps returns before the secret reaches the output, so a
// token that could not be recorded is never shown.
Result<void> token(const Token& s, const repo::Context& context, Streams streams) {
  std::string scope;
  // With --all-repos an id given as well is not looked at. The "*" scope is the value authorize()
  // in the gateway accepts for whichever repo is requested.
  if (s.all_repos) {
    scope = "*";
  } else {
    if (!s.id) return fail("provide a repo id, or --all-repos for a node-wide token", Reason::usage);
    if (!node_store::valid_repo_id(*s.id)) return fail("invalid repo id '" + *s.id + "'", Reason::usage);
    scope = *s.id;
  }
  std::int64_t now = time::unix_seconds(context.now());
  std::int64_t ttl = s.ttl.value_or(kDefaultTtl);
  if (s.org.has_value() != s.agent.has_value())
    return fail("--org and --agent go together — name both to mint from a cloud grant", Reason::usage);
  std::vector<std::string> caps;
  std::int64_t exp = 0;
  std::optional<Grant> grant;
  if (s.org) {
    ZELK_TAKE(grant, read_grant(context, *s.org, *s.agent));
    if (!grant->push && !grant->read)
      return fail("the live grant for agent '" + *s.agent + "' in org '" + *s.org +
                  "' carries no repo access (needs repo:read or repo:push) — a node token would grant nothing");
    // Push asked for by flag must be in the grant. Without the flag a read-only grant is no error
    // and simply yields a read-only token.
    if (s.push && !grant->push)
      return fail("the grant for agent '" + *s.agent + "' does not allow push (no repo:push)");
    // With --read the flags alone decide; without it the grant's own push is added. Under a grant
    // holding repo:push, --read by itself asks for read only, while no flags at all asks for push
    // and read.
    caps = s.read ? node_auth::normalize_caps(s.push, true)
                  : node_auth::normalize_caps(s.push || grant->push, grant->read || s.push);
    if (caps.empty()) return fail("nothing to mint: the requested caps are not in the grant");
    if (ttl > 0) {
      if (__builtin_add_overflow(now, ttl, &exp)) return fail("--ttl " + std::to_string(ttl) + " is too large", Reason::usage);
      // The token may not outlive its grant. With now 1000, --ttl 500 and a grant ending at 1200,
      // exp drops from 1500 to 1200 and ttl is later recomputed as 200.
      if (grant->expires_at) exp = std::min(exp, *grant->expires_at);
    } else if (grant->expires_at) {
      // A --ttl of zero or less sets no limit of its own, so the token ends with the grant. If the
      // grant has no end either, exp stays 0.
      exp = *grant->expires_at;
    }
    if (exp != 0 && exp <= now) return fail("the grant has already expired — nothing left to mint a token from");
    // Recomputed because the grant may have shortened the life; the expiry line printed at the end
    // uses this value, with 0 standing for no expiry.
    ttl = exp == 0 ? 0 : exp - now;
  } else {
    caps = node_auth::normalize_caps(s.push, s.read);
    if (caps.empty())
      return fail(
          "grant at least one capability: --push and/or --read (or --org/--agent to mint from a cloud grant)",
          Reason::usage);
    // A ttl below 1 leaves exp at 0, which authorize() in the gateway treats as a token that does
    // not expire.
    if (ttl >= 1 && __builtin_add_overflow(now, ttl, &exp))
      return fail("--ttl " + std::to_string(ttl) + " is too large", Reason::usage);
  }
  stdfs::path root = node_store::resolve_data_dir(s.data_dir, context.var("HOME"));
  if (auto made = fs::create_directories(root, true); !made) return fail(made.error().message);
  node_store::NodeStore store(root);
  // Only a starting value: the node's stored key replaces it before anything is signed, or the
  // function returns with the load error.
  zelk_attestation::SigningKey key = zelk_attestation::SigningKey::generate();
  {
    auto loaded = store.node_signing_key();
    if (!loaded) return std::unexpected(loaded.error());
    key = *loaded;
  }
  node_auth::CapabilityToken payload;
  payload.schema_version = 1;
  payload.repo_id = scope;
  payload.caps = caps;
  payload.iat = now;
  payload.exp = exp;
  std::string text;
  ZELK_TAKE(text, node_auth::CapabilityToken::issue(payload, key));
  node_auth::CapabilityToken verified;
  // Runs the same check the gateway makes on a presented token, so one that would not verify under
  // the node's key stops here, and the ledger receives the verified payload.
  ZELK_TAKE(verified, node_auth::CapabilityToken::parse_and_verify(text, key.verifying_key()));
  std::string id;
  ZELK_TAKE(id, node_tokens::record_issue(root, text, s.label.value_or(""), verified));

  bool c = streams.colour;
  auto& out = streams.out;
  out << style::cyan_bold(c, "◆") << " capability token minted\n";
  out << "  " << style::dim(c, "•") << " id     " << id << "\n";
  // A label of blanks only is left out of the summary, though record_issue was handed the text as
  // typed.
  if (s.label && !::zelk::text::trim_ascii(*s.label).empty()) out << "  " << style::dim(c, "•") << " label  " << ::zelk::text::trim_ascii(*s.label) << "\n";
  out << "  " << style::dim(c, "•") << " repo   " << (scope == "*" ? "* (every repo on this node)" : scope) << "\n";
  std::string joined;
  for (const auto& cap : caps) joined += (joined.empty() ? "" : ", ") + cap;
  out << "  " << style::dim(c, "•") << " caps   " << joined << "\n";
  out << "  " << style::dim(c, "•") << " issuer " << style::dim(c, key.key_id()) << "\n";
  if (grant)
    out << "  " << style::dim(c, "•") << " from   "
        << style::dim(c, "cloud grant " + grant->grant_id + " (agent " + grant->agent + ")") << "\n";
  // Agrees with exp being 0 in both branches above: a cloud mint sets ttl to 0 or to a positive
  // remainder, and a local mint sets exp only from a ttl of at least 1.
  if (ttl < 1) out << "  " << style::dim(c, "•") << " expiry " << style::dim(c, "never") << "\n";
  else
    out << "  " << style::dim(c, "•") << " expiry "
        << style::dim(c, "in " + std::to_string(ttl) + "s (unix " + std::to_string(exp) + ")") << "\n";
  out << "\n" << style::bold(c, text) << "\n\n";
  out << "  " << style::dim(c, "→") << " clone/push with stock git:\n";
  out << style::dim(c, "      git clone zelk://x-access-token:" + text + "@<host>/" + (scope == "*" ? "<repo-id>" : scope))
      << "\n";
  out << "\n  " << style::yellow_bold(c, "!") << " this is the only time the token is shown — the node keeps its "
      << style::bold(c, "id and label") << ", not the token\n";
  out << style::dim(c, "      revoke it later with `zelk node revoke " + id + "`") << "\n";
  return {};
}

// The clock is read once, so the filter and the status column agree on which tokens have expired.
Result<void> tokens(const Tokens& s, const repo::Context& context, Streams streams) {
  stdfs::path root = node_store::resolve_data_dir(s.data_dir, context.var("HOME"));
  node_tokens::Ledger ledger;
  ZELK_TAKE(ledger, node_tokens::load(root));
  std::int64_t now = time::unix_seconds(context.now());
  bool c = streams.colour;
  auto& out = streams.out;
  // A token counts as expired from its exact expiry second, the same boundary the gateway applies.
  auto expired = [&](const node_tokens::TokenRecord& r) { return r.expires_at && now >= *r.expires_at; };
  // These point into ledger.tokens, so the ledger must stay alive and unchanged until the listing
  // is printed.
  std::vector<const node_tokens::TokenRecord*> shown;
  for (const auto& r : ledger.tokens)
    if (s.all || (!r.revoked && !expired(r))) shown.push_back(&r);
  if (ledger.tokens.empty()) {
    out << style::yellow(c, "•") << " this node has issued no capability tokens yet — mint one with "
        << style::bold(c, "zelk node token") << "\n";
    return {};
  }
  // Reached only without --all, since --all shows whatever a non-empty ledger holds. Nothing is
  // live here, so the ledger's full size is the number revoked or expired.
  if (shown.empty()) {
    out << style::yellow(c, "•") << " no live tokens (" << ledger.tokens.size() << " revoked or expired) — "
        << style::bold(c, "--all") << " to see them\n";
    return {};
  }
  out << style::cyan(c, "◆") << " " << shown.size() << " token(s):\n";
  for (const auto* r : shown) {
    // Revoked is tested first, so a token that is both revoked and past its expiry shows as
    // revoked.
    std::string status = r->revoked ? style::red(c, "revoked") : expired(*r) ? style::yellow(c, "expired")
                                                                              : style::green(c, "live");
    // The length of the plain word is used because setw would also count any colour codes inside
    // status. "live" gets two spaces after it.
    std::size_t word = r->revoked ? 7 : expired(*r) ? 7 : 4;
    std::ostringstream line;
    line << "  → " << r->id << "  " << std::left << std::setw(7) << r->scope << " " << status
         << std::string(word < 6 ? 6 - word : 0, ' ') << " " << (r->repo ? *r->repo : "* (node-wide)") << "  "
         << (r->label.empty() ? style::dim(c, "(no label)") : r->label);
    out << line.str() << "\n";
    out << style::dim(c, "        created " + when(r->created_at) + " · expires " + when(r->expires_at) +
                             " · last used " + when(r->last_used_at))
        << "\n";
  }
  return {};
}

Result<void> revoke(const Revoke& s, const repo::Context& context, Streams streams) {
  stdfs::path root = node_store::resolve_data_dir(s.data_dir, context.var("HOME"));
  node_tokens::TokenRecord record;
  // The id is trimmed so that one pasted with stray blanks still matches; an id the ledger refuses
  // returns its error before anything is printed.
  ZELK_TAKE(record, node_tokens::revoke(root, std::string(::zelk::text::trim_ascii(s.id))));
  bool c = streams.colour;
  streams.out << style::green_bold(c, "✓") << " token " << record.id << " revoked"
              << style::dim(c, " · " + record.scope + " on " + (record.repo ? *record.repo : "* (node-wide)")) << "\n";
  streams.out << "  " << style::dim(c, "•") << " a serving node picks this up on its next request — no restart needed\n";
  return {};
}

}  // namespace zelk::node_cmd
