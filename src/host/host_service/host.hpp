#pragma once
// The team host ("mothership"): one process that keeps the team's accounts,
// organisations, repositories and tokens in `~/.zelk/mothership.db` and
// answers the team's programs over HTTPS (or plain HTTP when asked), with the
// operations the `zelk host` subcommands use to run it in the background,
// stop it and report on it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_db/host_db.hpp"
#include "zelk/error.hpp"
#include "zelk/httpd.hpp"
#include "zelk/repo.hpp"

namespace zelk::host {

// ---- state files ----

// The host's state directory: $HOME/.zelk, or .zelk below the working
// directory when HOME is unset or not UTF-8.
struct Paths {
  std::filesystem::path dir;
  std::filesystem::path db() const { return dir / "mothership.db"; }
  std::filesystem::path pid() const { return dir / "mothership.pid"; }
  std::filesystem::path cert() const { return dir / "mothership_cert.pem"; }
  std::filesystem::path key() const { return dir / "mothership_key.pem"; }
  std::filesystem::path fingerprint() const { return dir / "mothership_fingerprint"; }
  std::filesystem::path secret() const { return dir / "mothership_secret"; }
  std::filesystem::path log() const { return dir / "mothership.log"; }
};
Paths dirs_path(const repo::Context& ctx);
// Creates the state directory (mode 0700 when it is new).
Result<void> make_state_dir(const Paths& paths);

// The PID of the running host: the process that holds the lock on the PID
// file. A file nobody holds is stale, whatever process its number names now.
std::optional<pid_t> read_running_pid(const Paths& paths);

// ---- tokens ----

struct JwtClaims {
  std::string sub;    // the user's id
  std::string login;  // the user's name
  std::int64_t exp = 0;
  std::int64_t iat = 0;
};
constexpr std::int64_t kSessionSeconds = 2'592'000;  // 30 days
constexpr std::int64_t kSessionLeeway = 60;

// An HS256 session token for the user, issued at `now` (seconds).
std::string create_jwt(std::string_view secret, const std::string& user_id, const std::string& username,
                       std::int64_t now);
// The claims of a token that HS256 with `secret` signed and that has not
// expired at `now` (with the leeway); none for anything else.
std::optional<JwtClaims> verify_jwt(std::string_view secret, std::string_view token, std::int64_t now);

// "zelk_" and 48 lower-case hex digits of 24 random bytes.
std::string generate_api_token();
// SHA-256 of the token's bytes, 64 lower-case hex digits.
std::string hash_api_token(std::string_view token);

// ---- passwords (bcrypt $2b$) ----

constexpr int kBcryptCost = 12;
Result<std::string> hash_password(std::string_view password, int cost);
// True on a match, false on a mismatch; an error when the stored text is no
// bcrypt hash.
Result<bool> verify_password(std::string_view password, std::string_view stored);

// ---- TLS certificate and signing secret ----

struct TlsMaterial {
  std::string cert_pem;
  std::string key_pem;
  std::string fingerprint;  // SHA-256 of the DER, "AB:CD:..." (95 characters)
};
// The stored certificate, key and fingerprint when all three are readable
// and not empty; otherwise a new self-signed P-256 certificate, written
// before it is answered (the key through the atomic writer, mode 0600).
Result<TlsMaterial> load_or_create_tls_cert(const Paths& paths);
// The fingerprint text of a PEM certificate.
Result<std::string> fingerprint_of_pem(std::string_view cert_pem);
// The stored secret when it holds at least 32 bytes after trimming, else a
// new one of 64 hex digits (stored with mode 0600; a failed store is not fatal).
std::string load_or_create_jwt_secret(const Paths& paths);

// ---- join tokens ----

struct JoinToken {
  std::string url;
  std::string code;
  std::string fp;
  // Compact JSON {"url","code","fp"} in unpadded URL-safe base64.
  std::string encode() const;
  static std::optional<JoinToken> decode(std::string_view text);
};

// ---- the service ----

struct MothershipState {
  std::mutex db_mutex;
  std::unique_ptr<host_db::Connection> db;
  std::string jwt_secret;
  Paths paths;
  // Whole seconds since the epoch, for tokens.
  std::function<std::int64_t()> now_seconds;
  int bcrypt_cost = kBcryptCost;
};

struct TokenAuth {
  std::string user_id;
  std::string org_id;
};

// An authenticated route's handler: the request and its caller.
using ApiHandler = std::function<httpd::Response(httpd::Request&, const TokenAuth&)>;

// The routes under /api/v1: each passes the authentication layer first.
class ApiRoutes {
 public:
  ApiRoutes& add(std::string method, std::string pattern, ApiHandler handler);
  struct Route {
    std::string method;
    std::string pattern;
    ApiHandler handler;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Adds further authenticated routes (the live API) beside the core ones.
using RouteHook = std::function<void(ApiRoutes&, const std::shared_ptr<MothershipState>&)>;

// The whole application: CORS outermost, the public routes, and /api/v1
// behind the authentication layer. A path under /api/v1 that names no route
// is 404 without authentication.
httpd::Router build_app(const std::shared_ptr<MothershipState>& state, const RouteHook& more_routes = {});

// The caller of a request, or none (every refusal is the same 401).
std::optional<TokenAuth> authenticate(MothershipState& state, const httpd::Request& request);

// First run: the administrator "mothership", the "team" organisation, its API
// token and an invite code, all in one transaction, the credentials printed
// on `err` once it committed; later runs: a fresh invite code. The caller
// holds the database lock.
std::optional<std::string> auto_provision_if_needed(host_db::Connection& db, int bcrypt_cost, std::ostream& err);

struct StartOptions {
  std::uint16_t port = 7700;
  bool tunnel = false;
  bool no_tls = false;
};

struct Output {
  std::ostream& out;
  std::ostream& err;
  bool colour = false;
};

// A host that is bound and has printed its banner, not serving yet. It holds
// the PID-file lock for as long as it lives and removes the file when dropped.
class Mothership {
 public:
  struct Impl;
  explicit Mothership(std::unique_ptr<Impl> impl);
  ~Mothership();
  std::uint16_t port() const;
  const std::shared_ptr<MothershipState>& state() const;
  void start();
  void stop();
  void wait();

 private:
  std::unique_ptr<Impl> impl_;
};

// Start-up up to the banner: state directory, PID-file lock (a second host
// is refused with the "already running" message), database, secret,
// provisioning, router, bind, banner.
Result<std::unique_ptr<Mothership>> open_mothership(const repo::Context& ctx, const StartOptions& options,
                                                    const Output& output, const RouteHook& more_routes = {});
// open_mothership, then serve until the process ends.
Result<void> start_mothership(const repo::Context& ctx, const StartOptions& options, const Output& output);

// The machine's outward IPv4 address, or "localhost".
std::string detect_local_ip();

// ---- daemon control ----

// Starts `program host start --foreground --port N [--tunnel] [--no-tls]` in
// the background with its output appended to the log (0600), and returns once
// the child holds the PID-file lock (or has ended, which is an error).
Result<void> daemonize(const repo::Context& ctx, const std::filesystem::path& program, const StartOptions& options,
                       const Output& output);
// Signals the running host, never a process that merely reuses a stale PID.
bool stop_daemon(const repo::Context& ctx, const Output& output);
void daemon_status(const repo::Context& ctx, const Output& output);

}  // namespace zelk::host
