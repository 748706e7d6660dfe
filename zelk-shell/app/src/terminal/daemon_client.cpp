#include "terminal/daemon_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::terminal::daemon_client {

using Clock = std::chrono::steady_clock;

namespace {

DaemonError io(std::string text) { return {ErrorKind::io, std::move(text)}; }
DaemonError protocol(std::string text) { return {ErrorKind::protocol, std::move(text)}; }

// Starts are serialised in this process: a caller that waited for another's
// start finds the daemon listening and starts nothing.
std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

// The peer must be our own user: anyone else holding the socket path would
// be sent our environment.
DResult<void> check_peer(int fd, const std::string& path) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(io(std::strerror(errno)));
  if (cred.uid != ::getuid())
    return std::unexpected(io(fmt::format("refusing {}: served by uid {}, not ours ({})", path, cred.uid, ::getuid())));
  return {};
}

std::optional<zelk::fs::UniqueFd> try_connect(const std::string& path) {
  auto fd = proto::connect(path);
  if (!fd) return std::nullopt;
  return zelk::fs::UniqueFd(*fd);
}

DResult<void> wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(io("timed out"));
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return std::unexpected(io(std::strerror(errno)));
  }
}

DResult<void> write_all(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline) {
  while (!bytes.empty()) {
    if (deadline) {
      if (auto w = wait_fd(fd, POLLOUT, *deadline); !w) return w;
    }
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return std::unexpected(io("write zero"));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(io(std::strerror(errno)));
  }
  return {};
}

DResult<void> read_exact(int fd, char* out, std::size_t size, std::optional<Clock::time_point> deadline) {
  std::size_t got = 0;
  while (got < size) {
    if (deadline) {
      if (auto w = wait_fd(fd, POLLIN, *deadline); !w) return w;
    }
    const ssize_t n = ::recv(fd, out + got, size - got, deadline ? MSG_DONTWAIT : 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return std::unexpected(io("early eof"));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(io(std::strerror(errno)));
  }
  return {};
}

DResult<std::string> recv_frame(int fd, std::optional<Clock::time_point> deadline) {
  unsigned char header[4];
  if (auto r = read_exact(fd, reinterpret_cast<char*>(header), 4, deadline); !r) return std::unexpected(r.error());
  const std::uint32_t length = proto::frame_length(header);
  if (length > proto::kMaxFrame) return std::unexpected(protocol("frame too large"));
  std::string body(length, '\0');
  if (length > 0) {
    if (auto r = read_exact(fd, body.data(), length, deadline); !r) return std::unexpected(r.error());
  }
  return body;
}

std::string opt_debug(const std::optional<std::string>& v) { return v ? fmt::format("Some(\"{}\")", *v) : "None"; }

DaemonError unexpected_answer(const proto::Response& r) {
  if (auto* err = std::get_if<proto::resp::Err>(&r)) return {ErrorKind::server, err->message};
  return protocol("unexpected response: " + debug_form(r));
}

// One request on a fresh connection and its answer, within the time-out.
DResult<proto::Response> exchange(const Client& client, const proto::Request& request) {
  auto fd = connect_or_spawn(client);
  if (!fd) return std::unexpected(fd.error());
  const auto deadline = Clock::now() + client.exchange_timeout;
  if (auto s = send(fd->get(), request, deadline); !s) return std::unexpected(s.error());
  return recv_response(fd->get(), deadline);
}

template <class T>
DResult<T> expect(DResult<proto::Response> answer) {
  if (!answer) return std::unexpected(answer.error());
  if (auto* v = std::get_if<T>(&*answer)) return std::move(*v);
  return std::unexpected(unexpected_answer(*answer));
}

}  // namespace

std::string DaemonError::display() const {
  switch (kind) {
    case ErrorKind::io: return "io: " + detail;
    case ErrorKind::protocol: return "protocol: " + detail;
    case ErrorKind::server: return "server: " + detail;
  }
  return detail;
}

Client Client::for_program(zelk::repo::Context context) {
  Client c;
  c.context = std::move(context);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) c.exe_dir = exe.parent_path();
  return c;
}

bool enabled(const zelk::repo::Context& context) {
  auto v = context.var("ZELK_USE_PTY_DAEMON");
  if (!v || !zelk::json::is_valid_utf8(*v)) return false;
  return *v == "1" || *v == "on" || *v == "yes" || *v == "true";
}

std::optional<std::string> socket_path(const Client& client) { return proto::socket_path(client.context.var("HOME")); }
std::optional<std::string> pid_path(const Client& client) { return proto::pid_path(client.context.var("HOME")); }

std::vector<std::pair<std::string, std::string>> merge_env(const zelk::repo::Context& context,
                                                           const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : context.env) {
    if (name == "TERM" || name == "COLORTERM") continue;
    if (!zelk::json::is_valid_utf8(name) || !zelk::json::is_valid_utf8(value)) continue;
    out.emplace_back(name, value);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

DResult<void> spawn_daemon_binary(const Client& client) {
  std::optional<std::string> program;
  if (client.exe_dir) {
    std::error_code ec;
    auto beside = *client.exe_dir / "zelk-pty-daemon";
    if (std::filesystem::is_regular_file(beside, ec)) program = beside.string();
  }
  if (!program) {
    if (auto found = zelk::proc::which("zelk-pty-daemon", client.context.var("PATH"))) program = found->string();
  }
  if (!program) return std::unexpected(io("zelk-pty-daemon binary not found alongside zelk-shell"));

  int log = -1;
  if (auto home = client.context.var("HOME")) {
    auto dir = std::filesystem::path(*home) / ".zelk" / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    log = ::open((dir / "pty-daemon.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // Everything the child needs is made before fork; after it only
  // async-signal-safe calls. The daemon is started by a short-lived middle
  // child, so init adopts it and it never lingers here as a zombie.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : client.context.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = *program;
  char* argv[] = {path.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (log >= 0) ::close(log);
    if (null_fd >= 0) ::close(null_fd);
    return std::unexpected(io(std::strerror(err)));
  }
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      const int out = log >= 0 ? log : null_fd;
      if (null_fd >= 0) ::dup2(null_fd, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::execve(argv[0], argv, envp.data());
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);  // the parent reads a short report as a failed start
      ::_exit(127);
    }
    ::_exit(0);
  }
  const int fork_err = errno;
  ::close(report[1]);
  if (log >= 0) ::close(log);
  if (null_fd >= 0) ::close(null_fd);
  if (middle < 0) {
    ::close(report[0]);
    return std::unexpected(io(std::strerror(fork_err)));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return std::unexpected(io(std::strerror(err)));
  return {};
}

DResult<zelk::fs::UniqueFd> connect_or_spawn(const Client& client) {
  auto path = socket_path(client);
  if (!path) return std::unexpected(protocol("no HOME"));
  auto checked = [&](zelk::fs::UniqueFd fd) -> DResult<zelk::fs::UniqueFd> {
    if (auto ok = check_peer(fd.get(), *path); !ok) return std::unexpected(ok.error());
    return fd;
  };
  if (auto fd = try_connect(*path)) return checked(std::move(*fd));
  std::lock_guard lock(start_mutex());
  if (auto fd = try_connect(*path)) return checked(std::move(*fd));
  if (auto spawned = spawn_daemon_binary(client); !spawned) return std::unexpected(spawned.error());
  for (int i = 0; i < client.start_attempts; ++i) {
    std::this_thread::sleep_for(client.start_poll);
    if (auto fd = try_connect(*path)) return checked(std::move(*fd));
  }
  return std::unexpected(protocol(fmt::format("daemon failed to bind {}", *path)));
}

DResult<void> send(int fd, const proto::Request& request, Clock::time_point deadline) {
  return write_all(fd, proto::frame(proto::encode(request)), deadline);
}

DResult<proto::Response> recv_response(int fd, Clock::time_point deadline) {
  auto body = recv_frame(fd, deadline);
  if (!body) return std::unexpected(body.error());
  auto r = proto::decode_response(*body);
  if (!r) return std::unexpected(protocol(r.error().message));
  return std::move(*r);
}

DResult<proto::Event> recv_event(int fd) {
  auto body = recv_frame(fd, std::nullopt);
  if (!body) return std::unexpected(body.error());
  auto e = proto::decode_event(*body);
  if (!e) return std::unexpected(protocol(e.error().message));
  return std::move(*e);
}

std::string debug_form(const proto::Response& response) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, proto::resp::Pong>) return "Pong";
        else if constexpr (std::is_same_v<T, proto::resp::Opened>) return fmt::format("Opened {{ session_id: \"{}\" }}", r.session_id);
        else if constexpr (std::is_same_v<T, proto::resp::Ok>) return "Ok";
        else if constexpr (std::is_same_v<T, proto::resp::Sessions>) return fmt::format("Sessions {{ ids: [{}] }}", fmt::join(r.ids, ", "));
        else if constexpr (std::is_same_v<T, proto::resp::SessionsDetailed>) {
          std::vector<std::string> items;
          for (const auto& s : r.sessions)
            items.push_back(fmt::format("SessionInfo {{ session_id: \"{}\", agent_id: \"{}\", repo_root: \"{}\", kind: {}, label: {}, cwd: {} }}",
                                        s.session_id, s.agent_id, s.repo_root, s.kind == proto::SessionKind::plain ? "Plain" : "Agent",
                                        opt_debug(s.label), opt_debug(s.cwd)));
          return fmt::format("SessionsDetailed {{ sessions: [{}] }}", fmt::join(items, ", "));
        } else if constexpr (std::is_same_v<T, proto::resp::PreRelaunchAck>) return fmt::format("PreRelaunchAck {{ count: {} }}", r.count);
        else if constexpr (std::is_same_v<T, proto::resp::Subscribed>) return fmt::format("Subscribed {{ session_id: \"{}\" }}", r.session_id);
        else return fmt::format("Err {{ message: \"{}\" }}", r.message);
      },
      response);
}

DResult<std::string> open_session(const Client& client, proto::OpenReq request) {
  auto fd = connect_or_spawn(client);
  if (!fd) return std::unexpected(fd.error());
  request.env = merge_env(client.context, request.env);
  const auto deadline = Clock::now() + client.exchange_timeout;
  if (auto s = send(fd->get(), proto::req::Open{std::move(request)}, deadline); !s) return std::unexpected(s.error());
  auto opened = expect<proto::resp::Opened>(recv_response(fd->get(), deadline));
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->session_id);
}

DResult<void> write_session(const Client& client, const std::string& id, const std::vector<std::uint8_t>& data) {
  auto fd = connect_or_spawn(client);
  if (!fd) return std::unexpected(fd.error());
  // Pieces in order on one connection, each answered before the next goes,
  // so every frame stays far below the daemon's limit.
  const std::size_t piece = std::max<std::size_t>(client.write_piece, 1);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, data.size() - at);
    proto::req::Write w{id, proto::Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + n))};
    const auto deadline = Clock::now() + client.exchange_timeout;
    if (auto s = send(fd->get(), w, deadline); !s) return std::unexpected(s.error());
    if (auto ok = expect<proto::resp::Ok>(recv_response(fd->get(), deadline)); !ok) return std::unexpected(ok.error());
    at += n;
  } while (at < data.size());
  return {};
}

DResult<void> resize_session(const Client& client, const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  auto ok = expect<proto::resp::Ok>(exchange(client, proto::req::Resize{id, cols, rows}));
  if (!ok) return std::unexpected(ok.error());
  return {};
}

DResult<void> close_session(const Client& client, const std::string& id) {
  auto ok = expect<proto::resp::Ok>(exchange(client, proto::req::Close{id}));
  if (!ok) return std::unexpected(ok.error());
  return {};
}

DResult<std::vector<proto::SessionInfo>> list_by_kind(const Client& client, proto::SessionKind kind) {
  auto r = expect<proto::resp::SessionsDetailed>(exchange(client, proto::req::ListByKind{kind}));
  if (!r) return std::unexpected(r.error());
  return std::move(r->sessions);
}

DResult<std::uint64_t> pre_relaunch(const Client& client) {
  auto r = expect<proto::resp::PreRelaunchAck>(exchange(client, proto::req::PreRelaunch{}));
  if (!r) return std::unexpected(r.error());
  return r->count;
}

DResult<proto::Response> ping(const Client& client) { return exchange(client, proto::req::Ping{}); }

DResult<zelk::fs::UniqueFd> subscribe(const Client& client, const std::string& id) {
  auto fd = connect_or_spawn(client);
  if (!fd) return std::unexpected(fd.error());
  const auto deadline = Clock::now() + client.exchange_timeout;
  if (auto s = send(fd->get(), proto::req::Subscribe{id}, deadline); !s) return std::unexpected(s.error());
  auto r = expect<proto::resp::Subscribed>(recv_response(fd->get(), deadline));
  if (!r) return std::unexpected(r.error());
  return std::move(*fd);
}

}  // namespace zelk_shell::terminal::daemon_client
