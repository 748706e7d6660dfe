// `zelk node serve`: checks, the node key, the listener and the banner.

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <thread>

#include "node/node_cmd/node_cmd.hpp"
#include "node/node_cmd/style.hpp"
#include "node/node_gateway/smart_http.hpp"
#include "node/node_mirror/mirror.hpp"
#include "node/node_store/node_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/httpd.hpp"
#include "zelk/time.hpp"
#include "zelk/version.hpp"

namespace zelk::node_cmd {

namespace stdfs = std::filesystem;

namespace {

// A listening address after parsing, with the facts serve needs to decide on exposure.
struct Address {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool v6 = false;
  bool loopback = false;
  // Puts the brackets back for IPv6: host "::1" with port 80 reads "[::1]:80". Without them the
  // port could not be told from the address.
  std::string shown() const { return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port); }
};

// Accepts a numeric address with a port and does no name lookup, so "localhost:80" is refused. The
// failures share one message, to which serve adds the flag and its value.
Result<Address> parse_addr(std::string_view text) {
  Address a;
  std::string_view host, port;
  if (text.starts_with("[")) {
    // In "[::1]:80" the mark is found at 4, so the host is the three characters from 1 and the
    // port starts at 6.
    auto close = text.find("]:");
    if (close == std::string_view::npos) return fail("invalid socket address syntax");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.v6 = true;
  } else {
    // Splits at the last colon. An IPv6 address without brackets therefore reaches the IPv4 parser
    // below and is refused.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address syntax");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Checked before std::stoul, which would accept a sign or leading space and throw on text
  // without digits. Five digits still allow 65536 to 99999, which the next test rejects.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return fail("invalid socket address syntax");
  unsigned long p = std::stoul(std::string(port));
  if (p > 65535) return fail("invalid socket address syntax");
  a.port = static_cast<std::uint16_t>(p);
  a.host = std::string(host);
  if (a.v6) {
    in6_addr addr{};
    if (inet_pton(AF_INET6, a.host.c_str(), &addr) != 1) return fail("invalid socket address syntax");
    a.loopback = IN6_IS_ADDR_LOOPBACK(&addr);
  } else {
    in_addr addr{};
    if (inet_pton(AF_INET, a.host.c_str(), &addr) != 1) return fail("invalid socket address syntax");
    a.loopback = (ntohl(addr.s_addr) >> 24) == 127;
  }
  return a;
}

}  // namespace

// Runs the cheap checks before it touches the disk or binds a port, then blocks until the server
// stops.
Result<void> serve(const Serve& s, const repo::Context& context, Streams streams) {
  bool c = streams.colour;
  if (auto ok = node_gateway::ensure_http_backend(context.var("PATH")); !ok) return ok;
  auto addr = parse_addr(s.addr);
  if (!addr) return fail("invalid --addr '" + s.addr + "': " + addr.error().message, Reason::usage);
  // Two separate consents for an address others can reach: one to bind it, then either tokens or
  // explicitly open access.
  if (!addr->loopback) {
    if (!s.allow_remote)
      return fail("refusing to bind non-loopback " + addr->shown() +
                  " without --allow-remote — pass --allow-remote (and --require-auth) once it is behind your own TLS.");
    if (!s.require_auth && !s.allow_anonymous)
      return fail("refusing to expose " + addr->shown() +
                  " without auth — pass --require-auth to gate push with capability tokens (recommended), or "
                  "--allow-anonymous to serve it open on a trusted network.");
  }
  stdfs::path root = node_store::resolve_data_dir(s.data_dir, context.var("HOME"));
  if (auto made = fs::create_directories(root, true); !made) return fail(made.error().message);
  // Used only to obtain the signing key, which the shared store below needs at construction
  // together with the access settings.
  node_store::NodeStore keyless(root);
  auto key = keyless.node_signing_key();
  if (!key) return std::unexpected(key.error());
  auto store = std::make_shared<const node_store::NodeStore>(root, *key, s.require_auth, s.public_read);

  // Shared by the log closure and the refresh thread so that their lines do not mix. Shared
  // ownership keeps it alive for closures that outlast this call.
  auto log_mutex = std::make_shared<std::mutex>();
  node_gateway::Services services;
  // Copies the clock instead of referring to the context, because the server and the detached
  // thread keep this closure.
  services.now = [clock = context.clock] { return time::unix_seconds(clock()); };
  services.log = [log_mutex, &err = streams.err](const std::string& line) {
    std::lock_guard lock(*log_mutex);
    err << line << '\n';
    err.flush();
  };
  services.path_var = context.var("PATH");
  services.version = std::string(zelk::kVersion);

  httpd::Options options;
  options.host = addr->host;
  options.port = addr->port;
  options.io_threads = 2;
  options.workers = 8;
  options.limits.body_too_large = "Failed to buffer the request body: length limit exceeded";
  auto server = httpd::Server::bind(options, node_gateway::router(store, services));
  if (!server) return fail("bind " + addr->shown() + ": " + server.error().message);
  // Bound before the banner, so a port of 0 is shown as the one chosen.
  Address bound = *addr;
  bound.port = (*server)->port();
  std::string where = bound.shown();

  auto& out = streams.out;
  out << style::cyan_bold(c, "◆") << " Zelk node serving " << style::dim(c, root.string()) << " on "
      << style::cyan(c, "http://" + where) << "\n";
  out << "  • node identity " << style::cyan(c, key->key_id())
      << style::dim(c, " · signs the tamper-evident ref-log on every push") << "\n";
  if (s.require_auth) {
    std::string mode = s.public_read ? "push requires a capability token; clone/fetch is public"
                                     : "push and clone/fetch require a capability token";
    out << "  • auth " << style::green_bold(c, "ON") << style::dim(c, " · " + mode + " · mint one with `zelk node token`")
        << "\n";
  } else {
    out << "  • auth " << style::yellow_bold(c, "OFF") << style::dim(c, " · anyone who can reach this port can push")
        << "\n";
  }
  auto repos = store->list();
  if (repos.empty()) {
    out << "  • no repos yet — " << style::bold(c, "git push") << " to a repo id to create one:\n";
    out << style::dim(c, "    git push http://" + where + "/<repo-id> <branch>") << "\n";
  } else {
    out << "  • " << repos.size() << " repo(s) hosted:\n";
    auto mirrors = node_mirror::all_mirrors(*store);
    for (const auto& r : repos) {
      auto m = mirrors.find(r);
      out << "    → " << r;
      if (m != mirrors.end()) out << style::dim(c, " · mirror of " + node_mirror::redact(m->second.upstream));
      out << "\n";
    }
  }
  // Decided once at start. It stays empty without mirrors, so a first mirror added later gets no
  // refresh thread until the node is started again.
  std::optional<std::uint64_t> refresh;
  if (s.mirror_interval && *s.mirror_interval > 0 && !node_mirror::all_mirrors(*store).empty()) {
    out << "  • mirrors refresh every " << style::cyan(c, std::to_string(*s.mirror_interval) + "s") << "\n";
    refresh = *s.mirror_interval;
  }
  // Someone reading through a pipe must see the banner before this call blocks in wait.
  out.flush();
  (*server)->start();
  if (refresh) {
    // The one background task: each refresh one interval after the last one ended.
    node_mirror::Env env;
    env.now = services.now;
    env.path_var = services.path_var;
    env.warn = services.log;
    // Holds the store by shared pointer, so it stays valid after serve returns. The output stream
    // is held by reference and must live as long as the thread.
    std::thread([store, env, interval = *refresh, log = services.log, &out, c, log_mutex] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(interval));
        for (const auto& [id, r] : node_mirror::sync_all(*store, env)) {
          if (!r) {
            // This closure takes log_mutex itself. The mutex is not recursive, so the lock may be
            // taken only in the other branch; around both it would deadlock.
            log("zelk node: mirror " + id + " refresh failed: " + r.error().message);
          } else if (!r->changes.empty()) {
            std::lock_guard lock(*log_mutex);
            out << style::cyan(c, "◆") << " mirror " << id << " refreshed — " << r->changes.size() << " ref change(s)\n";
            out.flush();
          }
        }
      }
    }).detach();
  }
  (*server)->wait();
  return {};
}

}  // namespace zelk::node_cmd
