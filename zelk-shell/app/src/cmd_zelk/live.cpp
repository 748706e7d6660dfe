#include "cmd_zelk/live.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"
#include "zelk_cli/zelk_program.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk_shell::live {
namespace {
namespace stdfs = std::filesystem;

// A credentials file is a few hundred bytes.
constexpr std::size_t kMaxCredentialsBytes = std::size_t{1} << 20;

std::string trimmed(std::string_view s) { return std::string(zelk::text::trim_ascii(s)); }

pid_t wait_retry(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Splits a worker's standard error into lines for its tail. A line longer
// than the buffer is cut there and the rest starts the next one.
class LineSplitter {
 public:
  explicit LineSplitter(Tail& tail) : tail_(tail) {}
  void take(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        emit();
      } else {
        partial_.push_back(c);
        if (partial_.size() >= kLineBytes) emit();
      }
    }
  }
  void flush() {
    if (!partial_.empty()) emit();
  }

 private:
  void emit() {
    tail_.push(zelk::json::utf8_lossy(partial_));
    partial_.clear();
  }
  Tail& tail_;
  std::string partial_;
};

// Reads the worker's standard error into its tail and throws its standard
// output away, until both end or the registry asks it to finish: then what
// the pipes already hold is read and the reader stops, even when a process
// the worker left behind still holds them open.
void read_output(zelk::fs::UniqueFd err, zelk::fs::UniqueFd out, int wake, std::shared_ptr<Tail> tail) {
  LineSplitter lines(*tail);
  char buf[kLineBytes];
  // One read; false once the pipe ended or failed.
  auto pump = [&](zelk::fs::UniqueFd& fd, bool keep) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      if (keep) lines.take(std::string_view(buf, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    fd.reset();
    return false;
  };
  auto drain = [&](zelk::fs::UniqueFd& fd, bool keep) {
    while (fd) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        if (keep) lines.take(std::string_view(buf, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  };
  while (err || out) {
    pollfd fds[3];
    nfds_t n = 0;
    int i_err = -1, i_out = -1;
    if (err) { i_err = static_cast<int>(n); fds[n++] = {err.get(), POLLIN, 0}; }
    if (out) { i_out = static_cast<int>(n); fds[n++] = {out.get(), POLLIN, 0}; }
    const int i_wake = static_cast<int>(n);
    fds[n++] = {wake, POLLIN, 0};
    const int ready = ::poll(fds, n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[i_wake].revents != 0) {
      drain(err, true);
      drain(out, false);
      break;
    }
    if (i_err >= 0 && fds[i_err].revents != 0) pump(err, true);
    if (i_out >= 0 && fds[i_out].revents != 0) pump(out, false);
  }
  lines.flush();
}

// The global configuration object; an empty one when it is missing or
// cannot be read.
zelk::Json read_credentials(const zelk::repo::Context& context) {
  if (!context.home) return zelk::Json::object();
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxCredentialsBytes;
  auto text = zelk::fs::read_file(*context.home / ".zelk" / "credentials.json", options);
  if (!text) return zelk::Json::object();
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return zelk::Json::object();
  return std::move(*doc);
}

std::optional<std::string> stored_text(const zelk::Json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  std::string v = trimmed(it->get<std::string>());
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> env_text(const zelk::repo::Context& context, std::string_view name) {
  auto v = context.var(name);
  if (!v) return std::nullopt;
  std::string t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// ZELK_CLOUD_TOKEN; none when ZELK_CLOUD_URL is set without it (a stored
// token never travels to an address from the environment); else the stored one.
std::optional<std::string> cloud_token(const zelk::repo::Context& context, const zelk::Json& config) {
  if (auto t = env_text(context, "ZELK_CLOUD_TOKEN")) return t;
  if (env_text(context, "ZELK_CLOUD_URL")) return std::nullopt;
  return stored_text(config, "cloud_api_token");
}

std::string cloud_origin(const zelk::repo::Context& context, const zelk::Json& config) {
  std::string base = env_text(context, "ZELK_CLOUD_URL").value_or(stored_text(config, "cloud_url").value_or(std::string(kPublicOrigin)));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

zelk::Json to_json(const Status& s) {
  zelk::Json j = zelk::Json::object();
  j["running"] = s.running;
  j["pid"] = s.pid ? zelk::Json(*s.pid) : zelk::Json(nullptr);
  j["started_at"] = s.started_at ? zelk::Json(*s.started_at) : zelk::Json(nullptr);
  j["exit_code"] = s.exit_code ? zelk::Json(*s.exit_code) : zelk::Json(nullptr);
  j["last_error"] = s.last_error ? zelk::Json(*s.last_error) : zelk::Json(nullptr);
  return j;
}

void Tail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kTailLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> Tail::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

LiveExit exit_of(const std::vector<std::string>& tail, int wait_status) {
  LiveExit e;
  if (WIFEXITED(wait_status)) e.exit_code = WEXITSTATUS(wait_status);
  std::string text;
  const std::size_t from = tail.size() > 4 ? tail.size() - 4 : 0;
  for (std::size_t i = from; i < tail.size(); ++i) {
    if (i > from) text += '\n';
    text += tail[i];
  }
  if (text.empty())
    text = e.exit_code ? fmt::format("zelk live exited unexpectedly (code {})", *e.exit_code)
                       : std::string("zelk live exited unexpectedly (killed by signal)");
  e.last_error = std::move(text);
  return e;
}

Registry::~Registry() {
  std::lock_guard lock(processes_mutex_);
  for (auto& [root, p] : processes_) {
    ::kill(-p.pid, SIGKILL);
    int status = 0;
    // reaped after the kill; a child already reaped is no error
    (void)wait_retry(p.pid, &status, 0);
    finish(p);
  }
  processes_.clear();
}

void Registry::finish(Process& p) {
  if (p.wake_fd >= 0) {
    const char one = 1;
    // a full or closed wake pipe already wakes the reader
    (void)!::write(p.wake_fd, &one, 1);
  }
  if (p.reader.joinable()) p.reader.join();
  // Both ends stay open until the reader is done, so the wake-up never
  // meets a closed pipe.
  if (p.wake_fd >= 0) ::close(p.wake_fd);
  if (p.wake_read_fd >= 0) ::close(p.wake_read_fd);
  p.wake_fd = p.wake_read_fd = -1;
}

std::expected<std::optional<int>, std::string> Registry::poll_ended(Process& p) {
  // Looked at without reaping first: while the ended worker is not reaped
  // its id still names its group, so whatever it left running there can be
  // ended with it before the id is given back.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(fmt::format("failed to inspect zelk live: {}", zelk::fs::errno_text(errno)));
  if (info.si_pid == 0) return std::optional<int>();
  ::kill(-p.pid, SIGKILL);
  int status = 0;
  if (wait_retry(p.pid, &status, 0) < 0)
    return std::unexpected(fmt::format("failed to inspect zelk live: {}", zelk::fs::errno_text(errno)));
  finish(p);
  return std::optional<int>(status);
}

void Registry::record_exit(const std::string& root, const Process& p, int wait_status) {
  LiveExit e = exit_of(p.tail ? p.tail->lines() : std::vector<std::string>{}, wait_status);
  std::lock_guard lock(exits_mutex_);
  exits_[root] = std::move(e);
}

std::expected<Status, std::string> Registry::start(const zelk::repo::Context& context, const std::string& root,
                                                   bool collab) {
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected(fmt::format("repo root does not exist: {}", root));
  std::lock_guard lock(processes_mutex_);
  if (auto it = processes_.find(root); it != processes_.end()) {
    auto ended = poll_ended(it->second);
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return Status{true, static_cast<std::uint32_t>(it->second.pid), it->second.started_at, {}, {}};
    record_exit(root, it->second, **ended);
    processes_.erase(it);
  }

  zelk::proc::Command cmd;
  cmd.program = zelk_cli::resolve_runnable_zelk(zelk_cli::Env::for_program(context));
  cmd.args = {"live", "start"};
  if (collab) cmd.args.push_back("--collab");
  cmd.cwd = root;
  // A session of its own: the worker and whatever it starts form one group
  // that a stop kills together, and the caller's signals do not reach it.
  cmd.new_session = true;
  auto child = zelk::proc::spawn(cmd);
  if (!child) return std::unexpected(fmt::format("failed to spawn zelk live: {}", child.error().message));

  Process p;
  p.pid = child->pid();
  p.tail = std::make_shared<Tail>();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    ::kill(-p.pid, SIGKILL);
    int status = 0;
    // reaped after the kill; a child already reaped is no error
    (void)wait_retry(p.pid, &status, 0);
    return std::unexpected(fmt::format("failed to spawn zelk live: {}", zelk::fs::errno_text(err)));
  }
  zelk::fs::UniqueFd err = child->take_stderr(), out = child->take_stdout();
  set_nonblocking(err.get());
  set_nonblocking(out.get());
  p.wake_fd = wake[1];
  p.wake_read_fd = wake[0];
  p.reader = std::thread(read_output, std::move(err), std::move(out), wake[0], p.tail);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  p.started_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs));
  {
    std::lock_guard exits(exits_mutex_);
    exits_.erase(root);
  }
  Status s{true, static_cast<std::uint32_t>(p.pid), p.started_at, {}, {}};
  processes_.emplace(root, std::move(p));
  return s;
}

Status Registry::stop(const std::string& root) {
  std::lock_guard lock(processes_mutex_);
  if (auto it = processes_.find(root); it != processes_.end()) {
    ::kill(-it->second.pid, SIGKILL);
    int status = 0;
    // reaped after the kill; a child already reaped is no error
    (void)wait_retry(it->second.pid, &status, 0);
    finish(it->second);
    processes_.erase(it);
  }
  // No link under `.zelk` is followed: through a linked `.zelk` or
  // `.zelk/live` the name would reach a file elsewhere. Errors are ignored.
  (void)zelk::fs::remove_file(stdfs::path(root) / ".zelk" / "live" / "crdt_enabled");
  {
    std::lock_guard exits(exits_mutex_);
    exits_.erase(root);
  }
  return Status{};
}

std::expected<Status, std::string> Registry::status(const std::string& root) {
  std::lock_guard lock(processes_mutex_);
  if (auto it = processes_.find(root); it != processes_.end()) {
    auto ended = poll_ended(it->second);
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return Status{true, static_cast<std::uint32_t>(it->second.pid), it->second.started_at, {}, {}};
    record_exit(root, it->second, **ended);
    processes_.erase(it);
  }
  Status s;
  std::lock_guard exits(exits_mutex_);
  if (auto it = exits_.find(root); it != exits_.end()) {
    s.exit_code = it->second.exit_code;
    s.last_error = it->second.last_error;
  }
  return s;
}

// ---- presence ---------------------------------------------------------------

zelk::Json to_json(const PeersResult& r) {
  zelk::Json j = zelk::Json::object();
  j["available"] = r.available;
  j["reason"] = r.reason ? zelk::Json(*r.reason) : zelk::Json(nullptr);
  zelk::Json peers = zelk::Json::array();
  for (const Peer& p : r.peers) {
    zelk::Json e = zelk::Json::object();
    e["username"] = p.username;
    e["avatar"] = p.avatar ? zelk::Json(*p.avatar) : zelk::Json(nullptr);
    e["branch"] = p.branch;
    e["last_seen"] = p.last_seen;
    e["active_functions"] = p.active_functions;
    e["is_self"] = p.is_self;
    peers.push_back(std::move(e));
  }
  j["peers"] = std::move(peers);
  return j;
}

Peer peer_of(const zelk::Json& e, const std::string& self) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Peer p;
  p.username = text("username").value_or("?");
  p.avatar = text("avatar");
  p.branch = text("branch").value_or("");
  p.last_seen = text("last_seen").value_or("");
  if (e.is_object()) {
    if (auto it = e.find("active_functions"); it != e.end() && it->is_array())
      for (const auto& f : *it)
        if (f.is_string()) p.active_functions.push_back(f.get<std::string>());
  }
  p.is_self = !self.empty() && p.username == self;
  return p;
}

std::expected<PeersResult, std::string> peers(const zelk::repo::Context& context, const stdfs::path& root,
                                              std::chrono::milliseconds timeout) {
  const zelk::Json config = read_credentials(context);
  const auto token = cloud_token(context, config);
  if (!token) return PeersResult{false, "not signed in to Zelk Cloud — peer presence needs a cloud account", {}};
  const auto slug = zelk_repo_identity::remote_slug_for_repo(root);
  if (!slug) return PeersResult{false, "no GitHub origin remote — presence is keyed by owner/repo", {}};
  std::string self;
  if (auto it = config.find("cloud_user"); it != config.end() && it->is_string()) self = it->get<std::string>();

  zelk::http::Request req;
  req.url = cloud_origin(context, config) + "/api/v1/live/presence?repo=" + zelk::http::percent_encode_unreserved(*slug);
  req.headers.push_back({"Authorization", "Bearer " + *token, true});
  req.timeout = timeout;
  req.connect_timeout = std::min(timeout, req.connect_timeout);
  auto resp = zelk::http::send(req);
  if (!resp) return PeersResult{false, "cloud unreachable: " + resp.error().message, {}};
  if (resp->status < 200 || resp->status > 299)
    return PeersResult{false, "cloud presence returned " + zelk::http::status_text(resp->status), {}};
  auto body = zelk::json::parse(resp->body);
  if (!body) return std::unexpected("presence parse: " + body.error().message);
  PeersResult r{true, std::nullopt, {}};
  if (body->is_object())
    if (auto it = body->find("developers"); it != body->end() && it->is_array())
      for (const auto& e : *it) r.peers.push_back(peer_of(e, self));
  return r;
}

}  // namespace zelk_shell::live
