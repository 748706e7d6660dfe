/*
 * Maps a parsed subcommand to a request body and path, sends it and renders the reply as text.
 * `run` visits the command with a `Runner`, whose overloads check local input first, then take
 * credentials through `connect`, then go through `request_json` or `request_delete`. A failing
 * step returns its error at once, so later steps may rely on earlier ones having succeeded.
 * Reports are built in memory and read the reply through the tolerant lookups below, so a missing
 * or oddly typed field changes a line instead of failing the command. The expiry and formatting
 * helpers at the end hold no state and can be called on their own.
 */
#include "cloud/cmd_access/cmd_access.hpp"

#include <fmt/format.h>

#include <limits>
#include <sstream>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "zelk/http.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::cmd_access {

namespace {

// Stands in a report for a field that is absent or is not a JSON string.
constexpr std::string_view kDash = "—";

// ---- the answer's fields ---------------------------------------------------

const Json* member(const Json* value, std::string_view key) {
  // A null or non-object input gives null, so lookups can be nested without a check between them,
  // as `acts_as` does. The result points into `value` and is valid only while that JSON lives
  // unchanged.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// A field read as text counts only when it is a JSON string.
std::optional<std::string> text_of(const Json* value, std::string_view key) {
  const Json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The fallback replaces an absent field, a JSON null and any non-string, so `{"label":5}` shows a
// dash. An empty string is still a string and is shown as it is.
std::string text_or(const Json* value, std::string_view key, std::string_view fallback = kDash) {
  return text_of(value, key).value_or(std::string(fallback));
}

// The elements of an array field; none when it is absent, not an array or empty.
const Json* nonempty_array(const Json* value, std::string_view key) {
  // A wrong type is treated like an empty list: `{"grants":"x"}` leads to "No grants." and not to
  // an error.
  const Json* m = member(value, key);
  return (m && m->is_array() && !m->empty()) ? m : nullptr;
}

// ---- requests ----------------------------------------------------------------

struct Connection {
  // The base address and token that `send` puts into the request.
  cloud_request::CloudCreds creds;
  cloud_endpoint::CloudClient client;
};

// Sends nothing itself; it fails here when no usable credentials are found. The subcommands call
// it after their own input checks, so a bad option is reported even when there is no token.
Result<Connection> connect(const repo::Context& ctx, const config::ZelkConfig& config) {
  auto creds = cloud_request::recall_cloud_creds(ctx, config);
  if (!creds) return std::unexpected(creds.error());
  // Every request of this command is bounded at 20 seconds and checks
  // certificates the default way: no self-hosted pin.
  cloud_endpoint::CloudClient client;
  client.timeout = std::chrono::seconds(20);
  return Connection{std::move(*creds), client};
}

// Only a transport failure is an error here. A 404 or 500 comes back as an ordinary response, and
// the caller must check its status.
Result<http::Response> send(const Connection& c, std::string_view method, const std::string& path,
                            const std::optional<Json>& body) {
  http::Request request;
  request.method = std::string(method);
  // Base and path are joined without a separator, so `path` has to begin with a slash, as
  // `org_path` ensures.
  request.url = c.creds.base + path;
  request.headers.push_back({"Authorization", "Bearer " + c.creds.token, true});
  // A request without a body carries no Content-Type either; GET and DELETE rely on this.
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::dump(*body);
  }
  auto response = c.client.send(std::move(request));
  if (!response) return fail(fmt::format("network: {}", response.error().message));
  return response;
}

// Redirects count as failures too: 204 passes, 302 does not.
bool success(long status) { return status >= 200 && status <= 299; }

// The body first (a blank one is null), then the status.
Result<Json> read_json(const http::Response& response) {
  const std::string body = json::utf8_lossy(response.body);
  Json value = nullptr;
  // A 204 without content therefore succeeds with a null value, in which every later `member`
  // lookup finds nothing.
  if (!text::trim(body).empty()) {
    // Parsing comes before the status check, so an HTML page sent with a 502 is reported as "parse
    // (HTTP 502 Bad Gateway): ..." with the page quoted. Below this point a failed status has
    // either a JSON body or a blank one.
    auto parsed = json::parse(body);
    if (!parsed)
      return fail(fmt::format("parse (HTTP {}): {}: {}", cloud_request::status_line(response.status),
                              parsed.error().message, body));
    value = std::move(*parsed);
  }
  if (!success(response.status)) return fail(http_error(response.status, body));
  return value;
}

// Leaving out `body` sends none at all, which differs from sending a JSON null.
Result<Json> request_json(const Connection& c, std::string_view method, const std::string& path,
                          const std::optional<Json>& body = std::nullopt) {
  auto response = send(c, method, path, body);
  if (!response) return std::unexpected(response.error());
  return read_json(*response);
}

// A successful body is not looked at, so a DELETE answered with 200 and "not json" still succeeds.
// On failure a plain-text body is quoted by `http_error` instead of ending as a parse error.
Result<void> request_delete(const Connection& c, const std::string& path) {
  auto response = send(c, "DELETE", path, std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) return fail(http_error(response->status, json::utf8_lossy(response->body)));
  return {};
}

// A command-line value as one path segment: reserved bytes encoded, and "."
// and ".." spelled so that no normaliser takes them for dot segments.
std::string segment(std::string_view value) {
  // Dots are unreserved bytes and would pass through the encoder unchanged, hence the two special
  // cases. A longer value such as "../x" needs none, because its slash becomes %2F and it stays
  // one segment.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return http::percent_encode_unreserved(value);
}

// Only `org` is encoded. `rest` is inserted as given, so a caller must pass an id in it through
// `segment` first. "a/b?c" with "api-keys" gives "/api/v2/orgs/a%2Fb%3Fc/api-keys".
std::string org_path(std::string_view org, std::string_view rest) {
  return fmt::format("/api/v2/orgs/{}/{}", segment(org), rest);
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space
// is "+", every other byte %XX.
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned bytes, because a negative char would give a negative index into `kHex` for
  // non-ASCII text.
  for (unsigned char c : value) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits come first: "/" is 0x2F and becomes "%2F". A multi-byte UTF-8 character
      // is written byte by byte, so "é" becomes "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- expiry ------------------------------------------------------------------

constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z

// Reads digits followed by one unit letter and adds that span to `now`. "30d" gives 30 times
// 86400, or 2592000 seconds, so from 2026-01-01 the expiry is 2026-01-31 at the same time of day.
Result<Instant> expiry_in(std::string_view typed, std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  Instant start{since / 1'000'000'000, since % 1'000'000'000};
  // Integer division rounds toward zero, so a time before 1970 has a negative remainder. Half a
  // second before the epoch arrives as 0 and -500000000 and becomes -1 and 500000000, which keeps
  // `nanos` between 0 and 999999999.
  if (start.nanos < 0) {
    start.nanos += 1'000'000'000;
    start.seconds -= 1;
  }
  const std::string t(text::trim(typed));
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  // Blank input also ends here, since zero digits equal a length of zero; it is reported as a
  // missing unit with '' quoted.
  if (digits == t.size()) return fail(fmt::format("--expires-in needs a unit (s/m/h/d/w), got '{}'", t));
  std::int64_t number = 0;
  bool overflow = false;
  // Once `overflow` is set, the `||` chain skips the arithmetic for the remaining digits. Leading
  // zeros do no harm: "007" gives 7.
  for (std::size_t i = 0; i < digits; ++i)
    overflow = overflow || __builtin_mul_overflow(number, 10, &number) ||
               __builtin_add_overflow(number, t[i] - '0', &number);
  // A sign is not a digit, so "-5d" has no leading digits and is refused here, together with "d"
  // and numbers too large for 64 bits.
  if (digits == 0 || overflow) return fail(fmt::format("--expires-in is not a number followed by a unit: '{}'", t));
  // Comes before the unit check, so "0x" is reported as not positive and not as having an unknown
  // unit.
  if (number == 0) return fail(fmt::format("--expires-in must be positive, got '{}'", t));
  // The unit is everything after the digits, which is why "1.5h" is refused with '.5h' and "2days"
  // with 'days'. The view points into `t`, which outlives it.
  const std::string_view unit = std::string_view(t).substr(digits);
  // Zero means that no unit matched. The comparison is exact, so "D" is not "d".
  std::int64_t scale = 0;
  if (unit == "s") scale = 1;
  if (unit == "m") scale = 60;
  if (unit == "h") scale = 3600;
  if (unit == "d") scale = 86400;
  if (unit == "w") scale = 604800;
  if (scale == 0) return fail(fmt::format("--expires-in unit must be s/m/h/d/w, got '{}'", unit));
  std::int64_t span = 0;
  std::int64_t end = 0;
  // The checks run left to right, so `end` is computed only from a span that did not overflow.
  // 500000 weeks fit in 64 bits but are 302400000000 seconds, already beyond `kLastSecond`; 400000
  // weeks from 2026 end in 9692.
  if (__builtin_mul_overflow(number, scale, &span) || __builtin_add_overflow(start.seconds, span, &end) ||
      end > kLastSecond)
    return fail(fmt::format("--expires-in '{}' reaches past the year 9999", t));
  // The fraction of `now` is kept: 45s from 00:00:00.25 expires at 00:00:45.25.
  return Instant{end, start.nanos};
}

// Takes an absolute time, with blanks around it allowed. A time in the past is accepted, and an
// error quotes the value as typed, blanks included.
Result<Instant> expiry_at(const std::string& typed) {
  const std::string_view t = text::trim(typed);
  // Gives whole seconds with the offset already applied, so the fraction has to be read separately
  // below. It also has to succeed first, because the fixed position used there assumes a
  // well-formed timestamp.
  auto seconds = time::parse_rfc3339_seconds(t);
  if (!seconds) return fail(fmt::format("--expires-at is not RFC 3339 ('{}'): {}", typed, seconds.error().message));
  // The fraction, when there is one, follows "YYYY-MM-DDTHH:MM:SS".
  std::int64_t nanos = 0;
  if (t.size() > 19 && t[19] == '.') {
    int n = 0;
    // The loop stops at the first non-digit, which begins the zone. Digits after the ninth are
    // dropped without rounding: ".1234567891" gives 123456789.
    for (std::size_t i = 20; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (n < 9) {
        nanos = nanos * 10 + (t[i] - '0');
        ++n;
      }
    // Scales a short fraction to nanoseconds: ".5" is read as 5 with one digit, and eight more
    // zeros make it 500000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  return Instant{*seconds, nanos};
}

// ---- reports -------------------------------------------------------------------

std::string green_bold(std::string_view text) { return term::green(term::bold(text)); }

// The secret is in the top-level `token`, while the details lie under `key`. If `key` is missing,
// its lines show dashes and the box is still printed.
void issued_key(std::ostream& out, const Json& answer) {
  const Json* key = member(&answer, "key");
  out << green_bold("  Key issued.") << "\n";
  out << "    id     " << text_or(key, "id") << "\n";
  out << "    label  " << text_or(key, "label") << "\n";
  out << "    scopes " << scopes_str(member(key, "scopes")) << "\n";
  if (auto agent = text_of(key, "agent"))
    out << "    agent  " << *agent << "  (calls are judged against this agent's grant too)\n";
  if (auto expires = text_of(key, "expires_at")) out << "    expires " << *expires << "\n";
  out << "\n";
  out << term::yellow("  ┌─ Copy this now. It is shown once and cannot be recovered.") << "\n";
  out << "  │  " << term::bold(text_or(&answer, "token", "")) << "\n";
  out << term::yellow("  └─ Store it in your secret derudur, not in the repo.") << "\n";
}

// The list may leave out common values: a key without `kind` is shown as "key", and one without
// `status` as "active".
void key_list(std::ostream& out, const Json& answer) {
  const Json* keys = nonempty_array(&answer, "keys");
  if (!keys) {
    out << "  No keys.\n";
    return;
  }
  for (const Json& k : *keys) {
    out << "  " << term::dim(text_or(&k, "id")) << "  " << term::bold(text_or(&k, "label")) << "  ["
        << text_or(&k, "kind", "key") << "]  " << colored_status(text_or(&k, "status", "active")) << "\n";
    out << "      prefix  " << text_or(&k, "key_prefix") << "\n";
    out << "      scopes  " << scopes_str(member(&k, "scopes")) << "\n";
    if (auto expires = text_of(&k, "expires_at")) out << "      expires " << *expires << "\n";
    if (auto used = text_of(&k, "last_used_at")) out << "      used    " << *used << "\n";
  }
}

// The reply holds an object here, `{"user_id":"u1"}`, although the request sends plain text. A
// plain string in the reply therefore shows as a dash.
std::string acts_as(const Json* grant) { return text_or(member(grant, "acts_as"), "user_id"); }

// The grant's fields are at the top level of the reply, unlike those of an issued key.
void saved_grant(std::ostream& out, const Json& g) {
  out << green_bold("  Grant saved.") << "\n";
  out << "    id      " << text_or(&g, "id") << "\n";
  out << "    agent   " << text_or(&g, "agent") << "\n";
  out << "    acts as " << acts_as(&g) << "\n";
  out << "    scopes  " << scopes_str(member(&g, "scopes")) << "\n";
  if (auto expires = text_of(&g, "expires_at")) out << "    expires " << *expires << "\n";
}

void grant_list(std::ostream& out, const Json& answer) {
  const Json* grants = nonempty_array(&answer, "grants");
  if (!grants) {
    out << "  No grants.\n";
    return;
  }
  for (const Json& g : *grants) {
    out << "  " << term::dim(text_or(&g, "id")) << "  " << term::bold(text_or(&g, "agent")) << "  "
        << colored_status(text_or(&g, "status", "active")) << "\n";
    out << "      acts as " << acts_as(&g) << "\n";
    out << "      scopes  " << scopes_str(member(&g, "scopes")) << "\n";
    if (auto expires = text_of(&g, "expires_at")) out << "      expires " << *expires << "\n";
  }
}

void check_report(std::ostream& out, const Check& c, const Json& answer) {
  // A reply without a status reads as "none" and takes the last branch below, as does "revoked" or
  // any other unknown status.
  const std::string status = text_or(&answer, "status", "none");
  out << "  Agent  " << term::bold(c.agent) << "\n";
  out << "  Grant  " << colored_status(status) << "\n";
  if (status == "expired") {
    if (auto lapsed = text_of(&answer, "expires_at")) out << "  Lapsed " << *lapsed << "\n";
    out << "  " << term::yellow("A lapsed grant refuses every call, whatever the org policy says.") << "\n";
  } else if (status == "active") {
    out << "  Scopes " << scopes_str(member(&answer, "scopes")) << "\n";
    auto until = text_of(&answer, "expires_at");
    out << "  Until  " << (until ? *until : term::dim("no expiry")) << "\n";
  } else {
    const Json* allow = member(&answer, "allow_list");
    // Only the JSON value true counts, so a string such as "yes" reads as no allow-list.
    const bool allow_list = allow && allow->is_boolean() && allow->get<bool>();
    out << "  "
        << (allow_list ? term::yellow("This org requires a grant, so this agent is refused everywhere.")
                       : term::dim("This org enforces only the grants that exist, so this agent is not stopped."))
        << "\n";
  }
  // Tests that the key is present, not what it holds. `"verdict":null` passes and is then reported
  // as refused with an empty detail; without the key the report ends here.
  if (!member(&answer, "verdict")) return;
  const Json* verdict = member(&answer, "verdict");
  const Json* allowed = member(verdict, "allowed");
  const std::string path = c.path.value_or("");
  out << "\n";
  // Anything but a boolean true counts as refused, so an incomplete verdict is not shown as
  // permission.
  if (allowed && allowed->is_boolean() && allowed->get<bool>()) {
    out << "  " << green_bold("allowed") << " " << c.method << " " << path << "  ("
        << text_or(verdict, "satisfied_by", "") << ")\n";
  } else {
    out << "  " << term::red(term::bold("refused")) << " " << c.method << " " << path << "\n";
    out << "    " << text_or(verdict, "detail", "") << "\n";
  }
}

// Reports the state that was asked for and not a field of the reply, so it also works when the
// service answers 204 without a body.
void enforce_report(std::ostream& out, bool on) {
  if (on) {
    out << green_bold("  Allow-list on.") << "\n";
    out << "    An agent with no grant in this org is now refused.\n";
  } else {
    out << green_bold("  Allow-list off.") << "\n";
    out << "    Only the grants that exist are enforced; an ungranted agent is not stopped.\n";
  }
}

void scopes_report(std::ostream& out, const Json& answer) {
  out << "  Scopes the server enforces:\n";
  const Json* vocabulary = member(&answer, "vocabulary");
  // The heading is already written at this point, so a reply without a vocabulary leaves the
  // heading alone.
  if (!vocabulary || !vocabulary->is_array()) return;
  for (const Json& s : *vocabulary)
    if (s.is_string()) out << "    " << s.get<std::string>() << "\n";
}

std::string pretty(const Json& value) { return json::dump_pretty(value) + "\n"; }

// Joins resolving and formatting into one step with three outcomes: an error, an empty optional
// when no expiry was asked for, or the text to send.
Result<std::optional<std::string>> expiry_text(const std::optional<std::string>& in,
                                               const std::optional<std::string>& at,
                                               std::chrono::system_clock::time_point now) {
  auto expiry = resolve_expiry(in, at, now);
  if (!expiry) return std::unexpected(expiry.error());
  if (!*expiry) return std::optional<std::string>();
  auto text = format_expiry(**expiry);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Each subcommand gives the text to print, or the error.
struct Runner {
  // Both members are references, so a `Runner` must not outlive the arguments of `run`. Each
  // alternative of the variant needs an overload here, or the visit does not compile.
  const repo::Context& ctx;
  const config::ZelkConfig& config;

  Result<std::string> operator()(const IssueKey& c) const {
    // Resolved before `connect`, so a bad expiry is reported without credentials and without a
    // request. `ctx.now()` is the starting point for relative spans.
    auto expires = expiry_text(c.expires_in, c.expires_at, ctx.now());
    if (!expires) return std::unexpected(expires.error());
    Json body = Json::object();
    body["label"] = c.label;
    body["scopes"] = c.scopes;
    // Options that were not given are left out of the body instead of being sent as null.
    if (*expires) body["expires_at"] = **expires;
    if (c.agent) body["agent"] = *c.agent;
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer = request_json(*conn, "POST", org_path(c.org, "api-keys"), body);
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    issued_key(out, *answer);
    return out.str();
  }

  Result<std::string> operator()(const ListKeys& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer =
        request_json(*conn, "GET", org_path(c.org, "api-keys") + (c.all ? "?include_revoked=true" : ""));
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    key_list(out, *answer);
    return out.str();
  }

  Result<std::string> operator()(const RevokeKey& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    // The id is encoded for the address only; the message below shows it as typed.
    auto done = request_delete(*conn, org_path(c.org, "api-keys/" + segment(c.id)));
    if (!done) return std::unexpected(done.error());
    return term::green(fmt::format("  Key {} revoked.", c.id)) + "\n";
  }

  Result<std::string> operator()(const Grant& c) const {
    auto expires = expiry_text(c.expires_in, c.expires_at, ctx.now());
    if (!expires) return std::unexpected(expires.error());
    Json body = Json::object();
    body["agent"] = c.agent;
    // The option called `member` travels under the name `acts_as`.
    body["acts_as"] = c.member;
    body["scopes"] = c.scopes;
    if (*expires) body["expires_at"] = **expires;
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer = request_json(*conn, "POST", org_path(c.org, "scopes"), body);
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    saved_grant(out, *answer);
    return out.str();
  }

  // Reads the same address as `Scopes` does, but reports the `grants` part of the reply.
  Result<std::string> operator()(const ListGrants& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer = request_json(*conn, "GET", org_path(c.org, "scopes"));
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    grant_list(out, *answer);
    return out.str();
  }

  Result<std::string> operator()(const RevokeGrant& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto done = request_delete(*conn, org_path(c.org, "scopes/" + segment(c.id)));
    if (!done) return std::unexpected(done.error());
    return term::green(fmt::format("  Grant {} revoked.", c.id)) + "\n";
  }

  Result<std::string> operator()(const Check& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    std::string path = org_path(c.org, "scopes/effective") + "?agent=" + form_encode(c.agent);
    // The method is sent only together with a path. Query values use form encoding, where a space
    // is "+", unlike the path segments made by `segment`.
    if (c.path) path += "&method=" + form_encode(c.method) + "&path=" + form_encode(*c.path);
    auto answer = request_json(*conn, "GET", path);
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    check_report(out, c, *answer);
    return out.str();
  }

  Result<std::string> operator()(const Enforce& c) const {
    // Checked before any request, and exactly: "On" is an error and does not count as off.
    const bool on = c.state == "on";
    if (!on && c.state != "off") return fail(fmt::format("the state must be on or off, got '{}'", c.state));
    const Json body = {{"enforced", on}};
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer = request_json(*conn, "PUT", org_path(c.org, "scopes/policy"), body);
    if (!answer) return std::unexpected(answer.error());
    if (c.json) return pretty(*answer);
    std::ostringstream out;
    enforce_report(out, on);
    return out.str();
  }

  Result<std::string> operator()(const Scopes& c) const {
    auto conn = connect(ctx, config);
    if (!conn) return std::unexpected(conn.error());
    auto answer = request_json(*conn, "GET", org_path(c.org, "scopes"));
    if (!answer) return std::unexpected(answer.error());
    if (c.json) {
      // JSON mode prints just this part of the reply, not the grants beside it, and null when
      // there is no vocabulary.
      const Json* vocabulary = member(&*answer, "vocabulary");
      return pretty(vocabulary ? *vocabulary : Json(nullptr));
    }
    std::ostringstream out;
    scopes_report(out, *answer);
    return out.str();
  }
};

}  // namespace

Result<int> run(const AccessSubcommands& command, const repo::Context& ctx, const config::ZelkConfig& config,
                std::ostream& out) {
  // Yields the complete text or an error. Since `out` is written only afterwards, a failure leaves
  // the stream untouched.
  auto text = std::visit(Runner{ctx, config}, command);
  if (!text) return std::unexpected(text.error());
  out << *text;
  return 0;
}

Result<std::optional<Instant>> resolve_expiry(const std::optional<std::string>& expires_in,
                                              const std::optional<std::string>& expires_at,
                                              std::chrono::system_clock::time_point now) {
  // Having both options is an error before either value is parsed, so this message wins even if
  // one of them is malformed.
  if (expires_in && expires_at) return fail("pass either --expires-in or --expires-at, not both");
  if (expires_at) {
    auto at = expiry_at(*expires_at);
    if (!at) return std::unexpected(at.error());
    return std::optional<Instant>(*at);
  }
  if (expires_in) {
    auto in = expiry_in(*expires_in, now);
    if (!in) return std::unexpected(in.error());
    return std::optional<Instant>(*in);
  }
  return std::optional<Instant>();
}

Result<std::string> format_expiry(const Instant& at) {
  // The result has to end in the six characters "+00:00", because the fraction is inserted by
  // counting back from the end.
  auto text = time::format_rfc3339_seconds(at.seconds);
  if (!text) return fail(fmt::format("the expiry cannot be written: {}", text.error().message));
  if (at.nanos == 0) return text;
  const std::int64_t n = at.nanos;
  // Picks the shortest of three widths that loses nothing: 250000000 gives ".250", 123456000 gives
  // ".123456" and 123456789 gives ".123456789". The zero padding matters, since 5000000 has to
  // become ".005".
  const std::string fraction = n % 1'000'000 == 0 ? fmt::format(".{:03}", n / 1'000'000)
                               : n % 1000 == 0    ? fmt::format(".{:06}", n / 1000)
                                                  : fmt::format(".{:09}", n);
  // Before the "+00:00".
  text->insert(text->size() - 6, fraction);
  return text;
}

std::string http_error(long status, std::string_view body) {
  const std::string shown = cloud_request::status_line(status);
  if (auto value = json::parse(body); value && value->is_object()) {
    // `detail` is used only beside a textual `error`. With `{"error":1}` neither is used, and the
    // raw body is quoted below.
    auto error = text_of(&*value, "error");
    if (error) {
      if (auto detail = text_of(&*value, "detail")) return fmt::format("HTTP {}: {} — {}", shown, *error, *detail);
      return fmt::format("HTTP {}: {}", shown, *error);
    }
  }
  // Trimming only decides whether there is anything to show; the body is quoted with its own
  // blanks and line breaks.
  if (!text::trim(body).empty()) return fmt::format("HTTP {}: {}", shown, body);
  return fmt::format("HTTP {}", shown);
}

std::string scopes_str(const Json* value) {
  if (!value || value->is_null()) return term::dim(kDash);
  if (value->is_array()) {
    std::vector<std::string> names;
    // Elements that are not strings are skipped, so `["a",7,"b"]` gives "a, b". An empty array
    // gives an empty text, not the dash.
    for (const Json& s : *value)
      if (s.is_string()) names.push_back(s.get<std::string>());
    return text::join(names, ", ");
  }
  // Any other type is shown as compact JSON, for example `{"x":1}`.
  return json::dump(*value);
}

// The match is exact, so "Active" stays plain.
std::string colored_status(std::string_view status) {
  if (status == "active") return term::green(status);
  if (status == "expired") return term::yellow(status);
  if (status == "revoked") return term::red(status);
  return std::string(status);
}

}  // namespace zelk::cmd_access
