/*
 * Serves git's smart HTTP protocol by running `git http-backend` as a child process for each git
 * request and turning its CGI output into an HTTP response. git_cgi splits the path into repo id
 * and remainder, checks the capability token where the store's settings ask for one, and hands the
 * rest to the backend. A push is wrapped in further steps: the ref-log lock is taken, refs are
 * snapshotted before and after, the differences are appended to the log, and a bridge repository
 * is then forwarded. The router shares one store and one set of services among its catch-all
 * handlers.
 */
#include "node/node_gateway/smart_http.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>

#include "node/node_auth/auth.hpp"
#include "node/node_bridge/bridge.hpp"
#include "node/node_mirror/mirror.hpp"
#include "node/node_report/report.hpp"
#include "node/node_reflog/reflog.hpp"
#include "node/node_tokens/tokens.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::node_gateway {

namespace stdfs = std::filesystem;
using httpd::Response;

namespace {

// Sent with each 401 because git asks for credentials and retries only when it is challenged.
constexpr const char* kBasicChallenge = "Basic realm=\"zelk\", charset=\"UTF-8\"";

Response text(unsigned status, std::string body) { return Response::text(status, std::move(body)); }

Response unauthorized(std::string body) {
  return text(401, std::move(body)).with_header("www-authenticate", kBasicChallenge);
}

// Accepts tab and 0x20 to 0x7e, so CR, LF and NUL are refused; so are bytes above 0x7e, whether
// char is signed or not. An empty value passes.
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// A rest path git may be handed: no "." or ".." segment, no backslash, NUL
// or percent escape (git does not decode them, and a decoded one could climb).
bool safe_rest(std::string_view rest) {
  if (rest.find('\\') != std::string_view::npos || rest.find('\0') != std::string_view::npos ||
      rest.find('%') != std::string_view::npos)
    return false;
  // Each pass checks one segment and drops it with its slash: "a/../b" passes "a" and is refused
  // at "..". Empty segments are accepted, so an empty rest passes too.
  while (true) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Returns nothing when the request may go on, otherwise the response to send. Missing or
// unverifiable credentials give 401, a genuine token that does not fit gives 403, and a failure to
// read the key or the ledger gives 500.
std::optional<Response> authorize(const node_store::NodeStore& store, const Services& services,
                                  const std::string& repo, std::string_view cap, const httpd::Request& request) {
  // Holds a key read from the store so that the reference taken below stays valid until the
  // function ends; it stays empty when the store already holds its key in memory.
  std::optional<zelk_attestation::SigningKey> loaded;
  if (!store.held_key()) {
    auto key = store.node_signing_key();
    if (!key) return text(500, "node key: " + key.error().message);
    loaded = *key;
  }
  const zelk_attestation::SigningKey& key = store.held_key() ? *store.held_key() : *loaded;
  auto header = request.header("authorization");
  if (!header || !visible_ascii(*header)) return unauthorized("authentication required");
  auto token_text = node_auth::token_from_authorization(*header);
  if (!token_text) return unauthorized("authentication required");
  auto token = node_auth::CapabilityToken::parse_and_verify(*token_text, key.verifying_key());
  if (!token) return unauthorized("invalid token: " + token.error().message);
  std::int64_t now = services.now();
  // An exp of 0 means no expiry. A token with exp 1000 is accepted at 999 and refused at 1000.
  if (token->exp != 0 && now >= token->exp)
    return text(403, "token expired at " + std::to_string(token->exp) + " (now " + std::to_string(now) + ")");
  if (token->repo_id != "*" && token->repo_id != repo)
    return text(403, "token is scoped to repo '" + token->repo_id + "', not '" + repo + "'");
  if (!token->has_cap(cap))
    return text(403, "token does not grant '" + std::string(cap) + "' on repo '" + repo + "'");
  // Revocation is not part of the signed token, so it is looked up in the ledger by an id derived
  // from the token text.
  std::string id = node_tokens::token_id(*token_text);
  auto revoked = node_tokens::is_revoked(store.root(), id);
  // A ledger that cannot be read refuses the request, since a revoked token could otherwise get
  // through.
  if (!revoked) return text(500, revoked.error().message);
  if (*revoked) return text(403, "this token has been revoked");
  // Stamped only after all the checks pass, so refused attempts do not show as last use in the
  // token listing.
  node_tokens::touch_used(store.root(), id, now);
  return std::nullopt;
}

// The parts of a request that reach the child. An unset optional means the header was absent or
// held characters that git_cgi would not pass on.
struct CgiRequest {
  std::string method;
  std::string path_info;
  std::string query;
  std::optional<std::string> content_type, content_encoding, git_protocol;
  std::string body;
};

// Runs one backend process to completion, with the request body on its stdin. Spawn failures,
// timeouts and non-zero exits become errors; an HTTP error reported by git itself is a normal
// result carrying that status.
Result<Response> run_http_backend(const node_store::NodeStore& store, const Services& services, CgiRequest cgi) {
  proc::Command cmd;
  auto git = proc::which("git", services.path_var);
  cmd.program = git ? git->string() : std::string("git");
  cmd.args = {"http-backend"};
  // GIT_HTTP_EXPORT_ALL lets the backend serve repositories that have no git-daemon-export-ok
  // file.
  cmd.env = {{"GIT_PROJECT_ROOT", store.root().string()},
             {"GIT_HTTP_EXPORT_ALL", "1"},
             {"REQUEST_METHOD", cgi.method},
             {"PATH_INFO", cgi.path_info},
             {"QUERY_STRING", cgi.query},
             {"CONTENT_LENGTH", std::to_string(cgi.body.size())},
             {"CONTENT_TYPE", cgi.content_type},
             {"HTTP_CONTENT_ENCODING", cgi.content_encoding},
             {"GIT_PROTOCOL", cgi.git_protocol},
             // Only what the request names reaches the child: no user is
             // named, so a push needs http.receivepack on the repository.
             {"REMOTE_USER", std::nullopt},
             {"REMOTE_ADDR", std::nullopt}};
  // A generous bound so a wedged child cannot hold a worker for ever.
  cmd.timeout = std::chrono::minutes(10);
  // Must come after the environment is built, because CONTENT_LENGTH is taken from the body's size
  // and the move gives the body away.
  cmd.stdin_data = std::move(cgi.body);
  auto out = proc::run(cmd);
  if (!out) return fail("spawn: " + out.error().message);
  if (out->timed_out) return fail("exited -1: timed out");
  if (out->exit_code != 0)
    return fail("exited " + std::to_string(out->exit_code) + ": " + std::string(::zelk::text::trim_ascii(json::utf8_lossy(out->err))));
  return parse_cgi_output(out->out);
}

std::string short_id(const std::string& id) { return id.substr(0, std::min<std::size_t>(8, id.size())); }

Response serve_reflog(const node_store::NodeStore& store, const std::string& repo, std::string_view route) {
  while (!route.empty() && route.back() == '/') route.remove_suffix(1);
  // Trailing slashes are already gone, so "reflog/" is served like "reflog".
  if (route != "reflog") return text(404, "unknown zelk route");
  auto path = store.repo_path(repo);
  if (!path) return text(400, "invalid repo id");
  if (!store.exists(repo)) return text(404, "no such repo");
  auto bytes = fs::read_file(node_reflog::log_path(*path));
  Response r;
  r.status = 200;
  r.headers.emplace_back("content-type", "application/x-ndjson");
  // A repository with no log file yet answers 200 with an empty body; any other read failure is a
  // 500.
  if (bytes) r.body = std::move(*bytes);
  else if (bytes.error().reason != Reason::not_found) return text(500, "read ref-log: " + bytes.error().message);
  return r;
}

}  // namespace

// Splits CGI output at the first blank line into headers and body, looking for CRLF line ends
// first and then bare LF. Output with no blank line is treated as all body with status 200.
Result<Response> parse_cgi_output(std::string_view output) {
  std::string_view head, body;
  if (auto at = output.find("\r\n\r\n"); at != std::string_view::npos) {
    head = output.substr(0, at);
    body = output.substr(at + 4);
  } else if (auto lf = output.find("\n\n"); lf != std::string_view::npos) {
    head = output.substr(0, lf);
    body = output.substr(lf + 2);
  } else {
    body = output;
  }
  Response r;
  r.status = 200;
  std::string head_text = json::utf8_lossy(head);
  std::string_view rest = head_text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    auto colon = line.find(':');
    // Lines without a colon are skipped rather than failing the response.
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view name = ::zelk::text::trim_ascii(line.substr(0, colon)), value = ::zelk::text::trim_ascii(line.substr(colon + 1));
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Status is a CGI field that sets the response code and is not forwarded as a header: "Status:
    // 404 Not Found" gives the word "404" and so the code 404.
    if (lower == "status") {
      std::string_view word = value.substr(0, value.find_first_of(" \t"));
      // std::from_chars does not accept a leading plus sign, so it is removed first.
      if (!word.empty() && word.front() == '+') word.remove_prefix(1);
      unsigned code = 0;
      auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
      // The whole word must be a number. "99" parses but lies outside 100 to 999 and gives 200,
      // while "4x4" leaves the status as it was.
      if (ec == std::errc() && p == word.data() + word.size() && !word.empty() && code <= 65535)
        r.status = code >= 100 && code <= 999 ? code : 200;
      continue;
    }
    bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return c > 0x20 && c < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' && c != '"';
    });
    // One bad header fails the whole response, which git_cgi reports as a 500, instead of being
    // dropped silently.
    if (!name_ok || !visible_ascii(value)) return fail("build response: invalid header " + std::string(name));
    r.headers.emplace_back(std::string(name), std::string(value));
  }
  r.body = std::string(body);
  return r;
}

// Asks git for its own program directory and looks for the backend there, so a missing piece is
// reported with a clear message rather than as a failed request.
Result<void> ensure_http_backend(const std::optional<std::string>& path_var) {
  proc::Command cmd;
  auto git = proc::which("git", path_var);
  cmd.program = git ? git->string() : std::string("git");
  cmd.args = {"--exec-path"};
  cmd.timeout = std::chrono::seconds(60);
  auto out = proc::run(cmd);
  if (!out) return fail("git not found on PATH: " + out.error().message);
  if (!out->success()) return fail("`git --exec-path` failed — is git installed?");
  std::string dir(::zelk::text::trim_ascii(json::utf8_lossy(out->out)));
  std::error_code ec;
  // symlink_status does not follow links, so a backend installed as a symlink counts as found by
  // the link itself.
  auto status = stdfs::symlink_status(stdfs::path(dir) / "git-http-backend", ec);
  if (ec || !stdfs::exists(status))
    return fail("git-http-backend not found (looked in " + dir +
                ") — the node needs git's smart-HTTP backend, which ships with a standard git install");
  return {};
}

// Handles one request from path to response. The order matters: the id and path are checked before
// they name anything on disk for git, the token before the repository is opened or created, and
// the ref-log lock is taken before git runs.
Response git_cgi(const node_store::NodeStore& store, const Services& services, httpd::Request& request) {
  std::string_view path = request.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The router binds /healthz for GET only; this answers other methods that arrive through the
  // catch-all.
  if (path == "healthz") return text(200, "ok");
  auto slash = path.find('/');
  std::string repo(path.substr(0, slash));
  std::string rest(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
  // "/demo.git/info/refs" and "/demo/info/refs" both give repo "demo" and rest "info/refs". The
  // suffix is put back when PATH_INFO is built.
  if (repo.ends_with(".git")) repo.resize(repo.size() - 4);
  if (!node_store::valid_repo_id(repo)) return text(400, "invalid repo id");
  if (rest.starts_with("zelk/")) return serve_reflog(store, repo, std::string_view(rest).substr(5));
  if (!safe_rest(rest)) return text(400, "invalid path");

  // A push arrives as two requests, the ref advertisement and then the pack upload. Both count as
  // push, so a client lacking the capability is refused before it sends objects.
  bool push = rest == "git-receive-pack" ||
              (rest == "info/refs" && request.query.find("service=git-receive-pack") != std::string::npos);
  // public_read lifts the token requirement for reads alone; a push still needs one while
  // require_auth is on.
  if (store.require_auth() && (push || !store.public_read())) {
    if (auto refused = authorize(store, services, repo, push ? "push" : "read", request)) return *refused;
  }
  auto repo_dir = store.repo_path(repo);
  if (!repo_dir) return text(400, "invalid repo id");
  if (push && node_mirror::is_mirror(*repo_dir)) {
    std::string upstream = "its upstream";
    // The upstream is redacted because this text goes back to the client. If the mirror's settings
    // cannot be read, the generic wording stays.
    if (auto config = node_mirror::read(*repo_dir); config && *config) upstream = node_mirror::redact((*config)->upstream);
    return text(403, repo + " is a mirror of " + upstream +
                         " — it follows that repository, so a push here would be overwritten by the next sync. Push to " +
                         upstream + " instead, or run `zelk node mirror remove " + repo + "` to make this an ordinary repo.");
  }
  // Optional so that it is held only for a push and can be released before the function ends;
  // early returns release it through its destructor.
  std::optional<fs::FileLock> held;
  node_store::RefSnapshot before;
  if (push) {
    // A push goes through open_or_init where a read of an absent repository gets 404, so the first
    // push can create it.
    auto made = store.open_or_init(repo);
    if (!made) return text(500, made.error().message);
    // Held from the before-snapshot through the ref-log append, so two
    // pushes never record the same seq.
    auto lock = node_reflog::lock(*repo_dir);
    if (!lock) return text(500, lock.error().message);
    held.emplace(std::move(*lock));
    if (auto snap = store.snapshot_refs(repo)) before = std::move(*snap);
  } else if (!store.exists(repo)) {
    return text(404, "no such repo");
  }

  CgiRequest cgi;
  cgi.method = request.method;
  cgi.path_info = "/" + repo + ".git/" + rest;
  cgi.query = request.query;
  // A header with characters outside visible ASCII is treated as absent, so it never reaches the
  // child's environment.
  auto pick = [&](std::string_view name) -> std::optional<std::string> {
    auto v = request.header(name);
    if (v && visible_ascii(*v)) return v;
    return std::nullopt;
  };
  cgi.content_type = pick("content-type");
  cgi.content_encoding = pick("content-encoding");
  cgi.git_protocol = pick("git-protocol");
  cgi.body = std::move(request.body);
  auto answer = run_http_backend(store, services, std::move(cgi));
  if (!answer) return text(500, "git http-backend: " + answer.error().message);

  // By now git has accepted the request, so failures in this block are logged and the client still
  // gets git's answer. The advertisement request passes through here as well, but appends nothing
  // when no ref changed.
  if (push && answer->status >= 200 && answer->status <= 299) {
    if (auto fixed = store.fixup_head(repo); !fixed)
      services.log("zelk node: HEAD repair failed for " + repo + ": " + fixed.error().message);
    auto after = store.snapshot_refs(repo);
    if (!after) {
      services.log("zelk node: ref-log snapshot failed for " + repo + ": " + after.error().message);
    } else if (auto changes = node_store::diff_ref_snapshots(before, *after); !changes.empty()) {
      auto key = store.node_signing_key();
      if (!key) {
        services.log("zelk node: ref-log skipped for " + repo + ": " + key.error().message);
      } else {
        auto added = node_reflog::append_changes(*repo_dir, repo, changes, services.now(), *key);
        if (!added) {
          services.log("zelk node: ref-log append failed for " + repo + ": " + added.error().message);
        } else {
          for (const auto& e : *added)
            services.log("zelk node: ref-log " + repo + " " + e.ref + " " + short_id(e.old_id) + "→" +
                         short_id(e.new_id));
        }
      }
    }
  }
  // Only the request that carried the objects forwards: the advertisement
  // before it would forward the state before the push.
  if (push && rest == "git-receive-pack" && answer->status >= 200 && answer->status <= 299 &&
      node_bridge::is_bridge(*repo_dir) && services.forward) {
    // Released first so that the forward does not run while this request still holds the ref-log
    // lock.
    held.reset();
    services.forward(repo);
  }
  return std::move(*answer);
}

httpd::Router router(std::shared_ptr<const node_store::NodeStore> store, Services services) {
  httpd::Router r;
  r.get("/healthz", [](httpd::Request&) { return text(200, "ok"); });
  node_report::add_read_routes(r, store, {services.now, services.version});
  if (!services.forward) {
    // Captures copies of the fields because services is moved from further down. The shared store
    // pointer, copied again into the detached thread, keeps the store alive until the forward
    // finishes.
    services.forward = [store, now = services.now, path = services.path_var, log = services.log](const std::string& repo) {
      node_bridge::Env env{now, path, log};
      // Forwards of one repository queue on its bridge lock; nobody waits for them.
      std::thread([store, repo, env] { node_bridge::forward_after_push(*store, repo, env); }).detach();
    };
  }
  // Must follow the uses of services above, since the move empties it. The handlers share this one
  // copy, which lives as long as any of them.
  auto shared = std::make_shared<Services>(std::move(services));
  for (const char* method : {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    r.add(method, "/{*path}", [store, shared](httpd::Request& q) { return git_cgi(*store, *shared, q); });
  }
  return r;
}

}  // namespace zelk::node_gateway
