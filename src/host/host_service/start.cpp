// Start-up of the host: the PID-file lock, the database, the secret, first-run
// provisioning, the router, the listener and the banner.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "host/host_service/host.hpp"
#include "host/host_service/live_routes.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::host {

namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
  text = text::trim_ascii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value == 0 ||
      value > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return static_cast<pid_t>(value);
}

// The running host holds an exclusive flock on its PID file for as long as it
// lives; the lock, not the number in the file, says whether a host runs.
class PidLock {
 public:
  static Result<PidLock> take(const Paths& paths) {
    const std::string path = paths.pid().string();
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int fd = fs::open_retry(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
      // A status check holds a shared lock for an instant; only a lock that
      // stays held means another host.
      bool locked = false;
      int e = 0;
      for (int tries = 0; tries < 50 && !locked; ++tries) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        e = errno;
        if (!locked && e != EWOULDBLOCK) break;
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!locked) {
        ::close(fd);
        if (e != EWOULDBLOCK) return fail("cannot lock " + path + ": " + std::strerror(e));
        const auto pid = read_running_pid(paths);
        return fail("Mothership is already running (PID " + (pid ? std::to_string(*pid) : std::string("?")) +
                        "). Use `zelk host stop` first.",
                    Reason::exists);
      }
      // A host that was ending may have removed the file between the open
      // and the lock; then the lock is on a name nobody sees, so try again.
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        const std::string text = std::to_string(::getpid());
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
          // The lock still keeps a second host out; the number is for people.
        }
        return PidLock(fd, paths.pid());
      }
      ::close(fd);
    }
    return fail("cannot lock " + path + ": it keeps being replaced");
  }
  PidLock(PidLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  PidLock& operator=(PidLock&&) = delete;
  ~PidLock() {
    if (fd_ < 0) return;
    // Removed while still locked, so no other host can have taken it meanwhile.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    ::close(fd_);
  }

 private:
  PidLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

std::string green_bold(bool on, std::string_view t) {
  return on ? "\x1b[1;32m" + std::string(t) + "\x1b[0m" : std::string(t);
}

void print_banner(const Output& o, bool tls, std::uint16_t port, const Paths& paths, const std::string& fingerprint,
                  const std::optional<std::string>& join) {
  auto& out = o.out;
  out << "\n";
  out << "  " << green_bold(o.colour, "Zelk Mothership v0.10.0 online") << (tls ? " (TLS encrypted)" : "") << "\n";
  out << "  Listening on 0.0.0.0:" << port << "\n";
  out << "  Database: " << paths.db().string() << "\n";
  if (tls) out << "  Fingerprint: " << fingerprint << "\n";
  else out << "  WARNING: No encryption. Use TLS for internet.\n";
  out << "\n";
  if (join) {
    out << "  Peers join with:\n\n    zelk join " << *join << "\n\n";
  } else if (tls) {
    out << "  Generate a join token: zelk host invite\n\n";
  }
  out.flush();
}

// Starts bore or cloudflared when one is installed; its output is not read.
void spawn_tunnel(const repo::Context& ctx, std::uint16_t port, bool tls, std::ostream& err) {
  const std::string local = std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(port);
  const auto path_var = ctx.var("PATH");
  if (auto bore = proc::which("bore", path_var)) {
    err << "  Tunnel: starting bore...\n";
    proc::Command c;
    c.program = bore->string();
    c.args = {"local", std::to_string(port), "--to", "bore.pub"};
    if (auto child = proc::spawn(c, true)) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return;
    }
  }
  if (auto cf = proc::which("cloudflared", path_var)) {
    err << "  Tunnel: starting cloudflared...\n";
    proc::Command c;
    c.program = cf->string();
    c.args = {"tunnel", "--url", local};
    if (auto child = proc::spawn(c, true)) std::this_thread::sleep_for(std::chrono::seconds(4));
  }
}

}  // namespace

std::optional<pid_t> read_running_pid(const Paths& paths) {
  const std::string path = paths.pid().string();
  const int fd = fs::open_retry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> pid;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // Held: a host is running. It writes its number right after locking,
    // so an empty read is retried briefly.
    for (int attempt = 0; attempt < 50 && !pid; ++attempt) {
      char buf[32] = {};
      const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      if (n > 0) pid = parse_pid(std::string_view(buf, static_cast<std::size_t>(n)));
      if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ::close(fd);
  return pid;
}

struct Mothership::Impl {
  PidLock pid_lock;
  std::shared_ptr<MothershipState> state;
  std::unique_ptr<httpd::Server> server;
};

Mothership::Mothership(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mothership::~Mothership() {
  if (impl_ && impl_->server) impl_->server->stop();
}
std::uint16_t Mothership::port() const { return impl_->server->port(); }
const std::shared_ptr<MothershipState>& Mothership::state() const { return impl_->state; }
void Mothership::start() { impl_->server->start(); }
void Mothership::stop() { impl_->server->stop(); }
void Mothership::wait() { impl_->server->wait(); }

Result<std::unique_ptr<Mothership>> open_mothership(const repo::Context& ctx, const StartOptions& options,
                                                    const Output& output, const RouteHook& more_routes) {
  const Paths paths = dirs_path(ctx);
  // The directory first, so even a first start has its PID file and lock.
  if (auto made = make_state_dir(paths); !made) return std::unexpected(made.error());
  auto pid_lock = PidLock::take(paths);
  if (!pid_lock) return std::unexpected(pid_lock.error());

  auto db = host_db::init_db(paths.db(), ctx.clock);
  if (!db) return std::unexpected(db.error());
  auto state = std::make_shared<MothershipState>();
  state->db = std::move(*db);
  state->jwt_secret = load_or_create_jwt_secret(paths);
  state->paths = paths;
  state->now_seconds = [clock = ctx.clock] {
    return time::unix_seconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock()));
  };
  std::optional<std::string> invite;
  {
    std::lock_guard lock(state->db_mutex);
    invite = auto_provision_if_needed(*state->db, state->bcrypt_cost, output.err);
  }
  httpd::Router app = build_app(state, more_routes);

  httpd::Options server_options;
  server_options.host = "0.0.0.0";
  server_options.port = options.port;
  server_options.io_threads = 2;
  // bcrypt is capped well below this, so sign-ins leave workers for the rest.
  server_options.workers = 32;
  // Bodies up to 2 MiB; headers 8 KiB, a request within 30 s, 60 s idle
  // keep-alive and 1,024 connections are the server's own bounds.
  server_options.limits.max_body_bytes = 2 * 1024 * 1024;
  server_options.limits.body_too_large = "Failed to buffer the request body: length limit exceeded";
  std::string fingerprint;
  if (!options.no_tls) {
    auto material = load_or_create_tls_cert(paths);
    if (!material) return std::unexpected(material.error());
    fingerprint = material->fingerprint;
    // The server loads what is on disk now, as a restart would.
    auto cert = fs::read_file(paths.cert(), {.max_bytes = 1 << 20});
    if (!cert) return fail("failed to read from file `" + paths.cert().string() + "`");
    auto key = fs::read_file(paths.key(), {.max_bytes = 1 << 20});
    if (!key) return fail("failed to read from file `" + paths.key().string() + "`");
    server_options.tls = httpd::Tls{*cert, *key};
  }
  // Bound before the banner, so a port of 0 is shown as the one chosen and a
  // port in use is reported before anything is printed.
  auto server = httpd::Server::bind(server_options, std::move(app));
  if (!server) return std::unexpected(server.error());
  const std::uint16_t port = (*server)->port();

  std::optional<std::string> join;
  if (invite) {
    const std::string url =
        std::string(options.no_tls ? "http" : "https") + "://" + detect_local_ip() + ":" + std::to_string(port);
    join = JoinToken{url, *invite, fingerprint}.encode();
  }
  print_banner(output, !options.no_tls, port, paths, fingerprint, join);
  if (options.tunnel) spawn_tunnel(ctx, port, !options.no_tls, output.err);

  auto impl = std::make_unique<Mothership::Impl>(Mothership::Impl{std::move(*pid_lock), state, std::move(*server)});
  return std::make_unique<Mothership>(std::move(impl));
}

Result<void> start_mothership(const repo::Context& ctx, const StartOptions& options, const Output& output) {
  auto host = open_mothership(ctx, options, output, add_live_routes);
  if (!host) return std::unexpected(host.error());
  (*host)->start();
  (*host)->wait();
  return {};
}

}  // namespace zelk::host
