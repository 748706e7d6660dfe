/*
 * Carries out the commands that tie this machine to a team server: register, login, adding a
 * repository, status, joining and ping. They send their requests through Host, print one line per
 * outcome and return a process exit code. Two stores are shared: the session file and the global
 * configuration, which later commands read to find the address, token and organisation. Commands
 * that create a session settle its path before the first request, then write the session, then the
 * configuration. Joining also checks the host's fingerprint before the invite code and password
 * are sent.
 */
#include "cloud/team_host/team_host.hpp"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/server_credentials/server_credentials.hpp"
#include "cloud/team_host/checkout.hpp"
#include "cloud/team_host/join_token.hpp"
#include "cloud/version_contract/version_contract.hpp"
#include "config/config.hpp"
#include "zelk/paint.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/version.hpp"

namespace zelk::team_host {

namespace {

using term::Paint;

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;

// Requests of mothership mode, join and ping: 30 seconds, as a client with
// default settings has.
constexpr milliseconds kHostTimeout{30000};

Paint paint_of(const Setup& s) { return Paint{s.colour}; }

// One request of these commands: a JSON body when given, a bearer token when
// given (never shown in a failure), the time-out and the certificate rule.
struct Host {
  milliseconds timeout = kHostTimeout;
  // When set, it goes into every request made through this Host, so a fingerprint check and the
  // join that follows are held to the same certificate.
  std::optional<std::string> pin;
  std::string* record_peer_cert = nullptr;  // trust on first use: the certificate seen goes here

  // An error result means that no response came back. A refusal by the server arrives as a normal
  // response, so callers test the status themselves, usually with success().
  Result<http::Response> send(std::string method, std::string url, const std::optional<Json>& body = std::nullopt,
                              const std::optional<std::string>& bearer = std::nullopt) const {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.timeout = timeout;
    // Connecting gets at most 10 seconds of the whole: a 30 second time-out allows 10 for it, a 10
    // second one allows all 10.
    r.connect_timeout = std::min(timeout, milliseconds(10000));
    r.pinned_cert_sha256 = pin;
    r.record_peer_cert = record_peer_cert;
    r.headers.push_back({"Accept", "application/json"});
    if (body) {
      r.headers.push_back({"Content-Type", "application/json"});
      r.body = json::dump(*body);
    }
    if (bearer) r.headers.push_back({"Authorization", "Bearer " + *bearer, true});
    return http::send(r);
  }
};

// Serves the commands that take the pin from what is already configured. The two join commands
// build their Host by hand instead, because their pin comes from an argument, a token or the
// certificate just seen.
Host cloud_host(const Setup& s, const config::ZelkConfig& config, milliseconds timeout) {
  cloud_endpoint::CloudClient client = cloud_endpoint::cloud_http_client(config, s.context);
  return Host{timeout, client.pinned_cert_sha256, nullptr};
}

bool success(const http::Response& r) { return r.status >= 200 && r.status <= 299; }

// A body that is not JSON counts as null.
Json body_json(const http::Response& r) {
  // Turning a parse failure into null lets callers go straight on to member_text, which then gives
  // empty texts, instead of handling a second kind of error.
  auto v = json::parse(r.body);
  return v ? *v : Json(nullptr);
}

// A member that is missing or not a string counts as the empty text.
std::string member_text(const Json& j, std::string_view key) {
  return json::string_member(j, key).value_or("");
}

Json credentials_body(std::string_view username, std::string_view password) {
  Json b = Json::object();
  b["username"] = username;
  b["password"] = password;
  return b;
}

// "AB:CD:...": how openssl and most tools show a certificate's SHA-256.
std::string colon_form(std::string_view hex) {
  std::string out;
  // Steps through the digits in pairs and raises a to f to upper case, so "ab01" becomes "AB:01".
  // The 64 digits of a SHA-256 give 95 characters: 64 digits and 31 colons.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!out.empty()) out.push_back(':');
    for (char c : hex.substr(i, 2)) out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Returns 1, the exit code of a failed command, so that a caller can print and leave in one
// statement.
int cross(const Setup& s, const std::string& message) {
  s.out << paint_of(s).cross() << " " << message << "\n";
  return 1;
}

// Where the session goes; none (with its "✗" line) without a home directory,
// so nothing is sent to a server whose answer could not be kept.
std::optional<stdfs::path> session_file(const Setup& s) {
  auto path = server_credentials::file_path(s.context);
  if (!path) {
    cross(s, "Cannot keep the server session: " + path.error().message + " (set HOME)");
    return std::nullopt;
  }
  return *path;
}

// Prints its own failure line, so a caller that gets false only has to return 1 and should not
// report again.
bool write_session(const Setup& s, const stdfs::path& path, const Json& value) {
  if (auto written = server_credentials::write(path, value); !written) {
    cross(s, fmt::format("Could not write {}: {}", path.string(), written.error().message));
    return false;
  }
  return true;
}

// The global configuration changed under its lock; a failed save is the
// command's failure, naming the file.
bool save_config(const Setup& s, const std::function<void(config::ZelkConfig&)>& change) {
  auto saved = config::ConfigDerudur::update(s.context, change);
  if (saved) return true;
  // Looking up the path can fail as well, perhaps for the same reason as the save, so the message
  // has a general wording to fall back on.
  auto path = config::ConfigDerudur::get_config_path(s.context);
  cross(s, fmt::format("Could not save {}: {}", path ? path->string() : std::string("the global configuration"),
                       saved.error().message));
  return false;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// The build line of a reachable server: its card's version, and a note when
// it and this program's drift apart. `label` carries the spacing of the report.
void build_line(const Setup& s, const Host& host, const std::string& base, std::string_view label) {
  // The line is an extra: with no answer, a body that is not JSON or a card without a version it
  // is left out, and the calling report goes on unchanged. The response's status is not looked at,
  // only its body.
  auto card = host.send("GET", base + "/.well-known/agent-card.json");
  if (!card) return;
  auto body = json::parse(card->body);
  if (!body) return;
  auto version = version_contract::card_version(*body);
  if (!version) return;
  const Paint p = paint_of(s);
  // A note exists only when the two versions differ enough for the contract to mention it; the
  // version is then highlighted with the note in brackets, otherwise it is plain green.
  if (auto note = version_contract::drift_note(kVersion, *version)) {
    s.out << fmt::format("  {} {}{} {}\n", p.dot(), label, p.wrap("1;33", *version), p.dim("(" + *note + ")"));
  } else {
    s.out << fmt::format("  {} {}{}\n", p.dot(), label, p.green(*version));
  }
}

}  // namespace

int server_register(const Setup& s, const std::string& url, const std::string& username,
                    const std::string& password) {
  const Paint p = paint_of(s);
  s.out << fmt::format("{} Registering on {}...\n", p.bold("🔐"), p.cyan(url));
  auto file = session_file(s);
  if (!file) return 1;
  // The configuration as it stands before this command changes it; cloud_host needs it to build
  // the client whose pin the request uses.
  const Host host = cloud_host(s, config::ConfigDerudur::load(s.context), milliseconds(10000));
  auto r = host.send("POST", url + "/auth/register", credentials_body(username, password));
  if (!r) return cross(s, fmt::format("Could not connect to {}: {}", url, r.error().message));
  // Tested before the general check, which would also catch 409 but could only name the status and
  // not the cause.
  if (r->status == 409) return cross(s, fmt::format("Username '{}' already exists on this server", username));
  if (!success(*r)) return cross(s, fmt::format("Registration failed ({})", http::status_text(r->status)));
  const Json answer = body_json(*r);
  // Builds a complete new session, so whatever the file held before is replaced, a fingerprint
  // included: the last member is nullopt. server_login edits the stored session instead.
  server_credentials::Session session{url, member_text(answer, "jwt"), member_text(answer, "api_token"),
                                      member_text(answer, "org_slug"), username, std::nullopt};
  if (!write_session(s, *file, session.to_json())) return 1;
  // Saved after the session, so a failed session write leaves the configuration as it was. If this
  // save fails, the new session file stays on disk and the command still returns 1.
  if (!save_config(s, [&](config::ZelkConfig& c) {
        c.cloud_url = url;
        c.cloud_api_token = session.api_token;
      })) {
    return 1;
  }
  s.out << fmt::format("{} Registered as {} on {}\n", p.tick(), p.cyan(username), url);
  s.out << fmt::format("  {} Org: {}\n", p.dot(), p.cyan(session.org_slug));
  s.out << fmt::format("  {} API token stored — all zelk commands will use this server\n", p.dot());
  return 0;
}

int server_login(const Setup& s, const std::string& url, const std::string& username, const std::string& password) {
  const Paint p = paint_of(s);
  s.out << fmt::format("{} Logging in to {}...\n", p.bold("🔐"), p.cyan(url));
  auto file = session_file(s);
  if (!file) return 1;
  const Host host = cloud_host(s, config::ConfigDerudur::load(s.context), milliseconds(10000));
  auto r = host.send("POST", url + "/auth/login", credentials_body(username, password));
  if (!r) return cross(s, fmt::format("Could not connect to {}: {}", url, r.error().message));
  if (r->status == 401) return cross(s, "Invalid username or password");
  if (!success(*r)) return cross(s, fmt::format("Login failed ({})", http::status_text(r->status)));
  const Json answer = body_json(*r);
  // Login starts from the stored session because it sets only the address, the jwt and the user
  // name; other members, such as org_slug, remain. A file whose content is not an object is
  // treated as an empty session.
  Json session = server_credentials::read(*file);
  if (!session.is_object()) session = Json::object();
  // A pin belongs to the host it was verified for; a login elsewhere drops it.
  if (json::string_member(session, "cloud_url") != url) session.erase("tls_fingerprint");
  session["cloud_url"] = url;
  session["jwt"] = member_text(answer, "jwt");
  session["username"] = username;
  if (!write_session(s, *file, session)) return 1;
  if (!save_config(s, [&](config::ZelkConfig& c) { c.cloud_url = url; })) return 1;
  s.out << fmt::format("{} Logged in as {} on {}\n", p.tick(), p.cyan(username), url);
  return 0;
}

int server_add_repo(const Setup& s, const std::string& repo_name) {
  const Paint p = paint_of(s);
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  const std::string url = config.cloud_url.value_or("");
  const std::string token = config.cloud_api_token.value_or("");
  // Ends before any request with exit code 0, as does the missing organisation below; a request
  // that fails or is refused returns 1.
  if (url.empty() || token.empty()) {
    s.out << fmt::format("{} Not connected to a server. Run {} first.\n", p.cross(), p.cyan("zelk server register"));
    return 0;
  }
  // The organisation is kept in the session file and not in the configuration, so this command
  // needs both stores filled.
  const std::string org = json::string_member(server_credentials::read(s.context), "org_slug").value_or("");
  if (org.empty()) {
    s.out << fmt::format("{} No org configured. Run {} first.\n", p.cross(), p.cyan("zelk server register"));
    return 0;
  }
  Json body = Json::object();
  body["repo_name"] = repo_name;
  const Host host = cloud_host(s, config, milliseconds(10000));
  // The slug comes from a file: encoded, it stays one path segment.
  auto r = host.send("POST", fmt::format("{}/api/v1/orgs/{}/repos", url, http::percent_encode_unreserved(org)), body,
                     token);
  if (!r) return cross(s, fmt::format("Could not connect: {}", r.error().message));
  if (!success(*r)) return cross(s, fmt::format("Failed to register repo ({})", http::status_text(r->status)));
  s.out << fmt::format("{} Repository '{}' registered on server\n", p.tick(), p.cyan(repo_name));
  return 0;
}

int server_status(const Setup& s) {
  const Paint p = paint_of(s);
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  const std::string url = config.cloud_url.value_or("");
  // Having no server is a valid answer to a status question, so it returns 0; a server that cannot
  // be reached or answers outside 200 to 299 returns 1.
  if (url.empty()) {
    s.out << fmt::format("{} Not connected to any server. Run {} first.\n", p.blue("ℹ️"),
                         p.cyan("zelk server register"));
    return 0;
  }
  s.out << fmt::format("{} Checking connection to {}...\n", p.bold("🔍"), p.cyan(url));
  const Host host = cloud_host(s, config, milliseconds(10000));
  auto r = host.send("GET", url + "/health");
  if (!r) return cross(s, fmt::format("Cannot reach server: {}", r.error().message));
  if (!success(*r)) return cross(s, fmt::format("Server responded with status {}", http::status_text(r->status)));
  s.out << fmt::format("{} Server is online\n", p.tick());
  s.out << fmt::format("  {} URL: {}\n", p.dot(), p.cyan(url));
  build_line(s, host, url, "Build: ");
  // User and organisation come from the local session file, not from the server. Each line is left
  // out when its member is missing, so they show what was stored at the last login or join.
  const Json session = server_credentials::read(s.context);
  if (auto user = json::string_member(session, "username")) {
    s.out << fmt::format("  {} User: {}\n", p.dot(), p.cyan(*user));
  }
  if (auto org = json::string_member(session, "org_slug")) {
    s.out << fmt::format("  {} Org: {}\n", p.dot(), p.cyan(*org));
  }
  return 0;
}

namespace {

// The join request of mothership mode and of `zelk join`; the texts of its
// failures differ between the two.
struct JoinTexts {
  // Gets the message of the transport error and returns the whole line to print. It is a function
  // because that message is known only once the request has failed, while the other text is fixed
  // beforehand.
  std::function<std::string(const std::string&)> transport;
  std::string not_found;
};

// What the host hands out for a successful join, on its way from send_join to store_join. A member
// missing from the answer is an empty string here.
struct Joined {
  std::string jwt, api_token, org_slug;
};

// Every path to nullopt has already printed its line, so callers just return 1. Nothing is stored
// here: a failed join leaves the session file and the configuration untouched.
std::optional<Joined> send_join(const Setup& s, const Host& host, const std::string& url, const std::string& code,
                                const std::string& username, const std::string& password, const JoinTexts& texts) {
  Json body = Json::object();
  body["code"] = code;
  body["username"] = username;
  body["password"] = password;
  auto r = host.send("POST", url + "/auth/join", body);
  if (!r) {
    cross(s, texts.transport(r.error().message));
    return std::nullopt;
  }
  // The server answers 401 when the user name already exists with another password and 404 when
  // the invite code is not accepted. Both have to come before the general status check to get
  // their own text.
  if (r->status == 401) {
    cross(s, fmt::format("Wrong password for existing user '{}'", username));
    return std::nullopt;
  }
  if (r->status == 404) {
    cross(s, texts.not_found);
    return std::nullopt;
  }
  if (!success(*r)) {
    cross(s, fmt::format("Join failed ({})", http::status_text(r->status)));
    return std::nullopt;
  }
  const Json answer = body_json(*r);
  return Joined{member_text(answer, "jwt"), member_text(answer, "api_token"), member_text(answer, "org_slug")};
}

// Stores a successful join: the session (with the pin the join verified) and
// the configuration that points every cloud command at the host.
bool store_join(const Setup& s, const stdfs::path& file, const std::string& url, const std::string& username,
                const Joined& joined, const std::optional<std::string>& pinned, bool trust_pinned) {
  // The pin is stored in the session file, while the configuration only gets the switch below.
  // Writing the session first means the configuration does not point at the new host unless its
  // session is on disk.
  server_credentials::Session session{url, joined.jwt, joined.api_token, joined.org_slug, username, pinned};
  if (!write_session(s, file, session.to_json())) return false;
  return save_config(s, [&](config::ZelkConfig& c) {
    c.cloud_url = url;
    c.cloud_api_token = joined.api_token;
    // Only ever switched on here: a join without trust_pinned leaves an earlier true in place and
    // does not reset it.
    if (trust_pinned) c.accept_self_signed = true;
  });
}

}  // namespace

// Runs in a fixed order: options, session path, fingerprint, join, storing. Each step returns on
// failure, so the invite code and password are not sent after a fingerprint mismatch, and nothing
// is written before the host has accepted the join.
int mothership_connect(const Setup& s, const MothershipConnect& a) {
  const Paint p = paint_of(s);
  // Usage errors go to the error stream, unlike cross(), which writes to the normal output. Both
  // give exit code 1.
  auto missing = [&](std::string_view message) {
    s.err << message << "\n";
    return 1;
  };
  // The four options are dereferenced without another test further down, so these checks must stay
  // ahead of the first use. With several missing, only the first is reported.
  if (!a.url) return missing("--code requires a mothership URL");
  if (!a.code) return missing("mothership connect requires --code");
  if (!a.username) return missing("mothership connect requires --username");
  if (!a.password) return missing("mothership connect requires --password");
  const std::string& url = *a.url;
  s.out << fmt::format("{} Joining mothership at {}...\n", p.bold("🔗"), p.cyan(url));
  auto file = session_file(s);
  if (!file) return 1;
  const bool https = is_https(url);
  Host host;
  std::optional<std::string> pinned;  // the fingerprint text stored for later requests
  if (a.fingerprint) {
    if (https) {
      // Set before the request to /fingerprint, so that this connection is already held to the
      // expected certificate. The same Host then sends the join.
      host.pin = cloud_endpoint::pin_from_text(*a.fingerprint);
      if (!host.pin) return cross(s, fmt::format("--fingerprint is not a SHA-256 fingerprint: {}", *a.fingerprint));
    }
    s.out << fmt::format("  {} Verifying TLS fingerprint...\n", p.bold("🔒"));
    auto r = host.send("GET", url + "/fingerprint");
    if (!r || !success(*r)) return cross(s, "Could not verify fingerprint — connection failed");
    const std::string reported = member_text(body_json(*r), "fingerprint");
    // Compares the texts exactly as written, with no folding of case or separators: "AB:01" and
    // "ab:01" count as a mismatch. A missing or non-text member reads as empty and fails against
    // any non-empty fingerprint.
    if (reported != *a.fingerprint) {
      s.out << fmt::format("{} TLS fingerprint MISMATCH!\n", p.cross());
      s.out << fmt::format("  Expected: {}\n", p.cyan(*a.fingerprint));
      s.out << fmt::format("  Got:      {}\n", p.red(reported));
      s.out << "\n  This could indicate a man-in-the-middle attack.\n";
      s.out << "  Verify the fingerprint with the mothership operator.\n";
      return 1;
    }
    s.out << fmt::format("  {} Fingerprint verified\n", p.tick());
    // Plain http presents no certificate, so there is nothing to hold later requests to; pinned
    // stays empty and accept_self_signed is not switched on.
    if (https) pinned = *a.fingerprint;
  } else if (https && a.accept_self_signed) {
    // Trust on first use: the certificate presented now is shown and pinned,
    // and the join itself must meet the same one.
    std::string seen;
    // Host holds a bare pointer to this local string, which must therefore live until the request
    // is done.
    host.record_peer_cert = &seen;
    auto r = host.send("GET", url + "/fingerprint");
    // Just a transport error counts here. The request is made for the certificate shown during the
    // handshake, so the status and body of the answer play no part.
    if (!r) return cross(s, fmt::format("Could not connect to {}: {}", url, r.error().message));
    // A SHA-256 is 32 bytes, so 64 hex digits; any other length, such as an empty text when
    // nothing was recorded, cannot serve as a pin.
    if (seen.size() != 64) return cross(s, fmt::format("Could not read the certificate of {}", url));
    // The same fingerprint is kept in two forms: with colons for the user and the session file, as
    // bare hex in host.pin for the join below.
    pinned = colon_form(seen);
    s.out << fmt::format("  {} Certificate presented: {}\n", p.bold("🔒"), p.cyan(*pinned));
    s.out << fmt::format("  {} Pinned: later requests trust only this certificate\n", p.arrow());
    // Cleared because seen ends with this block while host goes on to send the join; the pointer
    // would otherwise dangle. The pin on the next line is a copy and outlives it.
    host.record_peer_cert = nullptr;
    host.pin = seen;
  } else if (https) {
    s.out << fmt::format("  {} Self-signed cert detected. Use {} or {} to connect securely.\n", p.yellow("⚠"),
                         p.cyan("--fingerprint <fp>"), p.cyan("--accept-self-signed"));
  }
  JoinTexts texts{[&](const std::string& e) { return fmt::format("Could not connect to {}: {}", url, e); },
                  "Invalid or expired invite code"};
  auto joined = send_join(s, host, url, *a.code, *a.username, *a.password, texts);
  if (!joined) return 1;
  // A pin exists only after one of the two https branches above has settled on a certificate, so
  // its presence also decides whether the configuration accepts a self-signed one.
  if (!store_join(s, *file, url, *a.username, *joined, pinned, pinned.has_value())) return 1;
  s.out << fmt::format("{} Connected to mothership!\n", p.tick());
  s.out << fmt::format("  {} URL: {}\n", p.dot(), p.cyan(url));
  s.out << fmt::format("  {} User: {}\n", p.dot(), p.cyan(*a.username));
  s.out << fmt::format("  {} Org: {}\n", p.dot(), p.cyan(joined->org_slug));
  s.out << fmt::format("\n  All {} and {} commands now go through this mothership.\n", p.cyan("zelk live"),
                       p.cyan("zelk msg"));
  return 0;
}

// Runs the same decoder as join(), so both agree on what is valid. It checks the form alone and
// asks no server whether the code still works.
bool join_token_valid(const std::string& token) { return JoinToken::decode(token).has_value(); }

// Does what mothership_connect does, but takes address, invite code and fingerprint from the
// token. The token is decoded and the password checked before the first request, so a call that
// lacks either touches neither the network nor the disk.
int join(const Setup& s, const JoinArgs& a) {
  const Paint p = paint_of(s);
  auto token = JoinToken::decode(a.token);
  if (!token) {
    s.err << fmt::format("{} Invalid join token. Get a new one from the mothership operator.\n", p.cross());
    return 1;
  }
  const std::string& url = token->url;
  s.out << fmt::format("{} Joining mothership at {}...\n", p.bold("🔗"), p.cyan(url));
  if (!a.password) {
    return cross(s, fmt::format("A password is needed: give {} (or {} to read it from standard input)",
                                p.cyan("--password"), p.cyan("--password -")));
  }
  auto file = session_file(s);
  if (!file) return 1;
  const bool https = is_https(url);
  Host host;
  std::optional<std::string> pinned;
  // An empty fp means that the host had no TLS when it made the token, so there is nothing to pin.
  if (https && !token->fp.empty()) {
    host.pin = cloud_endpoint::pin_from_text(token->fp);
    if (!host.pin) return cross(s, "The join token's fingerprint is not a SHA-256 fingerprint");
    // Keeps the token's own spelling for the session file, while host.pin holds the form that
    // pin_from_text made of it.
    pinned = token->fp;
  }
  // Depends on the fingerprint alone and not on https: a token that carries one is always compared
  // with what the host reports, again as exact text.
  if (!token->fp.empty()) {
    auto r = host.send("GET", url + "/fingerprint");
    if (!r || !success(*r)) return cross(s, fmt::format("Could not reach mothership at {}", url));
    const std::string reported = member_text(body_json(*r), "fingerprint");
    if (reported != token->fp) {
      s.out << fmt::format("{} TLS fingerprint MISMATCH — possible attack!\n", p.cross());
      s.out << fmt::format("  Expected: {}\n", p.cyan(token->fp));
      s.out << fmt::format("  Got:      {}\n", p.red(reported));
      return 1;
    }
    s.out << fmt::format("  {} TLS fingerprint verified\n", p.tick());
  }
  JoinTexts texts{[](const std::string& e) { return fmt::format("Could not reach mothership: {}", e); },
                  "Invite code expired or invalid. Ask for a new join token."};
  auto joined = send_join(s, host, url, token->code, a.username, *a.password, texts);
  if (!joined) return 1;
  if (!store_join(s, *file, url, a.username, *joined, pinned, https)) return 1;
  s.out << fmt::format("\n  {} Joined mothership!\n", p.tick());
  s.out << fmt::format("  {} User: {}\n", p.dot(), p.cyan(a.username));
  s.out << fmt::format("  {} Team: {}\n", p.dot(), p.cyan(joined->org_slug));
  s.out << fmt::format("  {} URL:  {}\n", p.dot(), p.cyan(url));
  s.out << fmt::format("\n  All {} and {} commands now sync through this mothership.\n\n", p.cyan("zelk live"),
                       p.cyan("zelk msg"));
  return 0;
}

namespace {

// Falls back to 0 for a body that is not an object, a missing member or a value that is no
// integer, so a server that leaves a counter out is shown as having nothing pending.
std::int64_t count_of(const Json& j, std::string_view key) {
  if (!j.is_object()) return 0;
  auto it = j.find(std::string(key));
  if (it == j.end()) return 0;
  return json::int64_of(*it).value_or(0);
}

std::string text_or_unknown(const Json& j, std::string_view key) {
  return json::string_member(j, key).value_or("?");
}

}  // namespace

// The health request alone decides the exit code. Presence and heartbeat come after it as extras:
// when one fails or its body cannot be parsed, its part of the report is left out and the result
// is still 0.
int ping(const Setup& s) {
  const Paint p = paint_of(s);
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  // Address and token as every cloud call takes them: an address from
  // ZELK_CLOUD_URL is never sent the stored token.
  const std::optional<std::string> base = cloud_endpoint::origin(s.context, config.cloud_url);
  if (!base || base->empty()) {
    s.out << fmt::format("{} Not connected to any mothership or server.\n", p.cross());
    s.out << fmt::format("  Run {} to join a team, or {} to start hosting.\n", p.cyan("zelk join <token>"),
                         p.cyan("zelk host start"));
    return 1;
  }
  const std::string& url = *base;
  const std::optional<std::string> token = cloud_endpoint::token(s.context, config.cloud_api_token);
  const Host host = cloud_host(s, config, kHostTimeout);
  // Spans the whole first request, including the connection set-up, and is read from the context's
  // clock. The later requests are not part of the latency shown.
  const auto start = s.context.now();
  auto health = host.send("GET", url + "/health");
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(s.context.now() - start).count();
  // The difference can be negative if that clock is set back during the request; -5 is then shown
  // as 0.
  const long long ms = elapsed < 0 ? 0 : static_cast<long long>(elapsed);
  if (!health) {
    s.out << fmt::format("\n  {} Mothership unreachable ({}ms)\n", p.cross(), ms);
    s.out << fmt::format("  {} URL: {}\n", p.dot(), url);
    s.out << fmt::format("  {} Error: {}\n\n", p.dot(), p.red(health.error().message));
    return 1;
  }
  if (!success(*health)) {
    s.out << fmt::format("{} Mothership responded with {}\n", p.cross(), http::status_text(health->status));
    s.out << fmt::format("  {} URL: {}\n", p.dot(), url);
    return 1;
  }
  s.out << fmt::format("\n  {} Mothership is reachable\n", p.tick());
  s.out << fmt::format("  {} URL:     {}\n", p.dot(), p.cyan(url));
  s.out << fmt::format("  {} Latency: {}\n", p.dot(), p.green(std::to_string(ms)) + "ms");
  s.out << fmt::format("  {} Mode:    {}\n", p.dot(), p.cyan(is_https(url) ? "TLS" : "HTTP"));
  build_line(s, host, url, "Build:   ");
  // The requests below need a bearer token. Without one the report ends after the build line and
  // still counts as a success.
  if (token && !token->empty()) {
    if (auto presence = host.send("GET", url + "/api/v1/live/presence", std::nullopt, *token)) {
      if (auto body = json::parse(presence->body)) {
        std::uint64_t total = 0;
        // find is called only on an object, and is_object() is tested again before the iterator is
        // used. Only an unsigned integer is taken: 3 gives 3, while -3 or "3" leaves the total at
        // 0.
        if (auto it = body->is_object() ? body->find("total_active") : body->end();
            body->is_object() && it != body->end() && it->is_number_unsigned()) {
          total = it->get<std::uint64_t>();
        }
        s.out << fmt::format("  {} Online:  {} peer(s)\n", p.dot(), p.wrap("1;32", std::to_string(total)));
        if (body->is_object()) {
          // The total above and this list are read independently, so either can appear without the
          // other. An entry that lacks a name, branch or repository shows "?" in its place.
          if (auto devs = body->find("developers"); devs != body->end() && devs->is_array()) {
            for (const Json& d : *devs) {
              s.out << fmt::format("    {} {} on {} ({})\n", p.arrow(), p.cyan(text_or_unknown(d, "username")),
                                   p.yellow(text_or_unknown(d, "branch")), p.dim(text_or_unknown(d, "repo")));
            }
          }
        }
      }
    }
    Json beat = Json::object();
    // The heartbeat tells the server where this user is working, judged by the current directory.
    // Outside a repository it still goes out, with "local" and "unknown" as the two values.
    beat["repo_full_name"] = repo_name(s.context.cwd);
    beat["branch"] = current_branch(s.context.cwd);
    if (auto heartbeat = host.send("POST", url + "/api/v1/live/heartbeat", beat, *token)) {
      if (auto body = json::parse(heartbeat->body)) {
        const std::int64_t impacts = count_of(*body, "pending_impacts");
        const std::int64_t unread = count_of(*body, "unread_messages");
        const std::int64_t pending = count_of(*body, "sync_pending");
        // The heading appears only if at least one line will follow it. With 0 impacts, 2 unread
        // and 0 to pull it prints the heading and the unread line; negative counts are treated
        // like 0.
        if (impacts > 0 || unread > 0 || pending > 0) {
          s.out << fmt::format("\n  {} Pending:\n", p.bold("📬"));
          if (impacts > 0) s.out << fmt::format("    {} {} impact alert(s)\n", p.arrow(), p.red(std::to_string(impacts)));
          if (unread > 0) {
            s.out << fmt::format("    {} {} unread message(s)\n", p.arrow(), p.yellow(std::to_string(unread)));
          }
          if (pending > 0) {
            s.out << fmt::format("    {} {} function(s) to pull\n", p.arrow(), p.blue(std::to_string(pending)));
          }
        }
      }
    }
  }
  s.out << "\n";
  return 0;
}

}  // namespace zelk::team_host
