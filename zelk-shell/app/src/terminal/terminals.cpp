/*
 * Opens, writes to, resizes, closes and lists terminals over two routes: a pseudo-terminal owned
 * by this process, or a session held by the daemon. Local output goes from a reader thread through
 * a bounded queue to a pump task; daemon output arrives on a forwarding thread; both end in
 * pump_plain. Writing, resizing and closing look for the id among the daemon sessions first and
 * then among the local ones. The end of a terminal's output emits "pty-exit" but leaves its
 * registry entry in place until a close.
 */
#include "terminal/terminals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "terminal/pty_io.hpp"
#include "terminal/shell_integration.hpp"
#include "zelk/json.hpp"
#include "zelk/pty.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::terminal {

namespace {

constexpr std::size_t kReadChunk = 8192;
// With chunks of at most 8 KiB, 256 of them hold at most 2 MiB of unread output per terminal.
constexpr std::size_t kChannelChunks = 256;
constexpr std::size_t kBatch = 65536;

std::uint64_t idle_since(std::uint64_t now, const LastOutput& last) {
  const std::uint64_t at = last ? last->load() : 0;
  // A clock that was set back gives 0 instead of wrapping to a huge number: now 1000 with last
  // output at 1500 counts as not idle.
  return at > now ? 0 : now - at;
}

void emit_exit(const Host& host, const std::string& id) {
  // With no page listening the event has nobody to reach.
  if (host.events) (void)host.events->emit("pty-exit:" + id, nullptr);
}

void log_line(const Host& host, const std::string& line) {
  if (host.log) host.log(line);
}

// Between a local terminal's reader thread and its pump: at most 256 chunks
// wait; one pump task at a time drains them in order, so no worker is held
// while a terminal is quiet.
struct LocalOutput {
  std::mutex mutex;
  std::condition_variable space;
  std::deque<std::vector<std::uint8_t>> chunks;
  // Guarded by the mutex. True from the moment the reader decides to start a pump until that pump
  // finds the queue empty.
  bool pump_running = false;
  // Used without the lock, which works because only one pump task runs at a time and pump_running
  // is handed over under the mutex.
  PumpState pump;
};

void run_pump(const std::shared_ptr<LocalOutput>& out) {
  for (;;) {
    std::vector<std::uint8_t> batch;
    {
      std::lock_guard lock(out->mutex);
      // The empty test and the clearing of the flag share one lock. Were they apart, the reader
      // could add a chunk in between, see a pump still running, and leave that chunk with nobody
      // to drain it.
      if (out->chunks.empty()) {
        out->pump_running = false;
        return;
      }
      // Chunks are taken whole, so a batch may pass 64 KiB by just under one chunk: at 65535 bytes
      // another 8192 still fit in.
      while (!out->chunks.empty() && batch.size() < kBatch) {
        auto& c = out->chunks.front();
        batch.insert(batch.end(), c.begin(), c.end());
        out->chunks.pop_front();
      }
    }
    // Woken before the batch is pumped, so the reader can refill the queue while events are sent.
    out->space.notify_all();
    pump_plain(out->pump, batch);
  }
}

// Runs on a detached thread that nobody joins. Its shared pointers keep the descriptor, writer and
// queue alive after the registry entry is gone.
void reader_loop(std::shared_ptr<Host> host, std::string id, std::shared_ptr<zelk::fs::UniqueFd> master,
                 std::shared_ptr<SharedWriter> writer, std::shared_ptr<LocalOutput> out,
                 std::shared_ptr<zelk::pty::Child> child) {
  std::vector<std::uint8_t> buf(kReadChunk);
  const int fd = master->get();
  for (;;) {
    // POLLOUT is asked for only while input is left over; a terminal is writable most of the time,
    // and asking always would make poll return at once, over and over. The wake descriptor ends
    // the wait so that these flags are worked out afresh.
    pollfd p[2] = {{fd, static_cast<short>(POLLIN | (writer->has_leftover() ? POLLOUT : 0)), 0},
                   {writer->wake_fd(), POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) writer->clear_wake();
    if (p[0].revents & POLLOUT) writer->drain_leftover();
    // A hang-up also goes on to the read, so output still buffered is fetched before the loop
    // ends.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Both 0 and an error mean the end here: on Linux a master whose other side is fully closed
    // reports EIO, not 0.
    if (n <= 0) break;
    bool start_pump = false;
    {
      std::unique_lock lock(out->mutex);
      // With a full queue the reader stops reading, the kernel's buffer fills, and the program
      // blocks in its own writes. Fast output is thus slowed down, not lost or piled up in memory.
      out->space.wait(lock, [&] { return out->chunks.size() < kChannelChunks; });
      out->chunks.emplace_back(buf.begin(), buf.begin() + n);
      // Only the chunk that finds no pump running starts one; later chunks are picked up by that
      // task.
      if (!out->pump_running) start_pump = out->pump_running = true;
    }
    if (start_pump) host->rt().spawn([out] { run_pump(out); });
  }
  emit_exit(*host, id);
  // The terminal's program has closed it; collect its status so it does not
  // stay a zombie (a close collects it too, whichever comes first).
  zelk::pty::reap_in_background(child);
}

std::vector<std::string> env_list(const Host& host, const LaunchRecord& launch) {
  std::vector<std::pair<std::string, std::string>> vars(host.context.env.begin(), host.context.env.end());
  // Replaces the value in place if the name is there, so the later setting wins: first the host's
  // environment, then the two terminal variables, then the launch record, which can therefore
  // override TERM.
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : vars) {
      if (k == name) {
        v = value;
        return;
      }
    }
    vars.emplace_back(name, value);
  };
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  for (const auto& [k, v] : launch.env) set(k, v);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::expected<PtyHandle, std::string> open_local(const std::shared_ptr<Host>& host, PtyRegistry& registry,
                                                 const OpenArgs& args, const std::string& id,
                                                 const LaunchRecord& launch) {
  auto pair = zelk::pty::open(args.rows, args.cols);
  if (!pair) return std::unexpected(pair.error().message);
  std::string cwd;
  std::error_code ec;
  // A directory that is missing or not a directory falls back to HOME instead of failing the open.
  // The session below still records the directory that was asked for.
  if (args.cwd && std::filesystem::is_directory(*args.cwd, ec)) {
    cwd = *args.cwd;
  } else if (auto home = host->context.var("HOME")) {
    cwd = *home;
  }
  auto child = zelk::pty::spawn({launch.program, launch.args, env_list(*host, launch), cwd}, pair->slave.get());
  // Only the program keeps the terminal's other side open, so reading ends
  // once it and everything it started have closed it.
  pair->slave = zelk::fs::UniqueFd();
  if (!child) return std::unexpected(child.error().message);
  auto master = std::make_shared<zelk::fs::UniqueFd>(std::move(pair->master));
  const int flags = ::fcntl(master->get(), F_GETFL);
  // Without this flag, a read or write on the master could block the thread that polls it. The
  // program is already running by now, so this and later failures must hang it up before
  // returning.
  if (flags < 0 || ::fcntl(master->get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    zelk::pty::hangup_and_reap(*child);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  auto writer = std::make_shared<SharedWriter>(master->get());
  // Starts at the time of opening, so a terminal that has printed nothing is idle since then and
  // not since the epoch.
  auto last = std::make_shared<std::atomic<std::uint64_t>>(host->now_ms());
  auto out = std::make_shared<LocalOutput>();
  out->pump.id = id;
  out->pump.events = host->events;
  out->pump.replay = registry.replay;
  out->pump.recent = registry.recent;
  out->pump.last_output_ms = last;
  out->pump.now_ms = [host] { return host->now_ms(); };
  // Starting a thread can throw when the system has none to give; it is turned into an ordinary
  // error after the program is hung up.
  try {
    std::thread(reader_loop, host, id, master, writer, out, *child).detach();
  } catch (const std::system_error& e) {
    zelk::pty::hangup_and_reap(*child);
    return std::unexpected(std::string(e.what()));
  }
  PtySession session;
  session.cwd = args.cwd;
  session.label = args.label;
  session.writer = writer;
  session.last_output_ms = last;
  session.master = master;
  session.child = *child;
  // Shares just the flag with the pump. The reader thread keeps reading until the other side
  // closes, while pump_plain discards what it brings.
  session.stop_reader = [closed = out->pump.closed] { closed->store(true); };
  {
    std::lock_guard lock(registry.sessions_mutex);
    registry.sessions[id] = std::move(session);
  }
  return PtyHandle{id, false};
}

// Registers a forwarder under the id unless a concurrent open got there
// first; the loser's forwarder is stopped.
void register_daemon(PtyRegistry& registry, const std::string& id, const OpenArgs& args, Forwarding f) {
  std::lock_guard lock(registry.daemon_mutex);
  if (registry.daemon_sessions.contains(id)) {
    f.forwarder->abort();
    return;
  }
  registry.daemon_sessions[id] = DaemonPtySession{args.cwd, args.label, f.forwarder, f.last_output_ms};
}

// Lets another thread end a forwarding thread that is blocked on its connection. The mutex ties
// the aborted flag to the descriptor: an abort before attach makes attach fail, and one after it
// finds the descriptor to shut down.
class ThreadForwarder final : public Forwarder {
 public:
  void abort() override {
    std::lock_guard lock(mutex);
    aborted = true;
    // Shutting down wakes a blocked receive but does not close the descriptor, which still belongs
    // to the subscription.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  // The connection while it is read; false when aborted before.
  bool attach(int f) {
    std::lock_guard lock(mutex);
    if (aborted) return false;
    fd = f;
    return true;
  }
  bool is_aborted() {
    std::lock_guard lock(mutex);
    return aborted;
  }
  std::mutex mutex;
  bool aborted = false;
  int fd = -1;
};

}  // namespace

std::uint64_t Host::now_ms() const {
  const auto since = context.now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

LaunchRecord default_launch(const zelk::repo::Context& context) {
  LaunchRecord r;
  auto shell = context.var("SHELL");
  r.program = shell && zelk::json::is_valid_utf8(*shell) ? *shell : "/bin/zsh";
  return r;
}

// Returns before the subscription is made, so a failure to subscribe does not reach the caller as
// an error; it is logged and shown to the page as "pty-exit". The detached thread outlives this
// call and therefore holds everything it uses by shared pointer or copy.
Forwarding spawn_subscribe_loop(const std::shared_ptr<Host>& host, const std::string& id,
                                std::shared_ptr<ReplayMap> replay, std::shared_ptr<RecentMap> recent) {
  auto forwarder = std::make_shared<ThreadForwarder>();
  auto last = std::make_shared<std::atomic<std::uint64_t>>(host->now_ms());
  std::thread([host, id, forwarder, last, replay = std::move(replay), recent = std::move(recent)] {
    auto sub = daemon_client::subscribe(host->client, id);
    if (forwarder->is_aborted()) return;
    if (!sub) {
      log_line(*host, "[pty-daemon] plain subscribe failed: " + sub.error().display());
      emit_exit(*host, id);
      return;
    }
    // Catches an abort that came after the check above.
    if (!forwarder->attach(sub->get())) return;
    PumpState pump;
    pump.id = id;
    pump.events = host->events;
    pump.replay = replay;
    pump.recent = recent;
    pump.last_output_ms = last;
    pump.now_ms = [host] { return host->now_ms(); };
    for (;;) {
      auto event = daemon_client::recv_event(sub->get());
      // Tested before the error, because an abort's shutdown makes the receive fail too. A
      // terminal closed on purpose thus ends with no log line and no exit event.
      if (forwarder->is_aborted()) return;
      if (!event) {
        log_line(*host, "[pty-daemon] plain subscribe recv: " + event.error().display());
        break;
      }
      if (auto* bytes = std::get_if<daemon_client::proto::event::Bytes>(&*event)) {
        pump_plain(pump, bytes->data);
        continue;
      }
      break;  // exit
    }
    {
      std::lock_guard lock(forwarder->mutex);
      // Withdrawn before the subscription closes its descriptor, since the number may then be
      // reused and a later abort would shut down something unrelated.
      forwarder->fd = -1;
    }
    emit_exit(*host, id);
  }).detach();
  return {forwarder, last};
}

// Tries to reattach first, then settles what to launch, and last picks the daemon or the local
// route. The caller must use the id in the returned handle, which need not be the one it asked to
// reconnect to.
std::expected<PtyHandle, std::string> pty_open(const std::shared_ptr<Host>& host, PtyRegistry& registry,
                                               const OpenArgs& args) {
  const std::string repo_key = args.repo_root ? *args.repo_root : args.cwd.value_or("");

  // Only daemon sessions can be reattached. If the listing fails or lacks the id, control falls
  // through and a new terminal is opened, with reconnected false.
  if (args.reconnect_id && daemon_client::enabled(host->context)) {
    const std::string& rid = *args.reconnect_id;
    {
      std::lock_guard lock(registry.daemon_mutex);
      // Already forwarded here, so a second subscription, which would deliver the output twice, is
      // not made.
      if (registry.daemon_sessions.contains(rid)) return PtyHandle{rid, true};
    }
    auto listed = daemon_client::list_by_kind(host->client, daemon_client::proto::SessionKind::plain);
    if (listed) {
      for (const auto& info : *listed) {
        if (info.session_id != rid) continue;
        register_daemon(registry, rid, args, spawn_subscribe_loop(host, rid, registry.replay, registry.recent));
        return PtyHandle{rid, true};
      }
    }
  }

  LaunchRecord launch = host->resolve_launch ? host->resolve_launch(repo_key, args.profile) : default_launch(host->context);
  // The caller's shell and integration choice each override the launch record on their own; an
  // explicit false turns integration off even where the record has it on.
  if (args.shell) launch.program = *args.shell;
  if (args.shell_integration) launch.shell_integration = *args.shell_integration;

  // Names the integration files on both routes, but is the terminal's id only on the local one;
  // the daemon returns its own.
  const std::string id = zelk::uuid::v4();
  if (launch.shell_integration) {
    if (auto extras = shell_integration::prepare(host->context, launch.program, id)) {
      // Added at the end, so that on the local route, where env_list lets later entries win, these
      // values override the record's.
      launch.env.insert(launch.env.end(), extras->env.begin(), extras->env.end());
      extras->args.insert(extras->args.end(), launch.args.begin(), launch.args.end());
      launch.args = std::move(extras->args);
    }
  }

  if (daemon_client::enabled(host->context)) {
    daemon_client::proto::OpenReq req;
    req.agent_id = "terminal";
    req.repo_root = repo_key;
    req.bin = launch.program;
    req.args = launch.args;
    req.env = launch.env;
    req.cols = args.cols;
    req.rows = args.rows;
    req.session_kind = daemon_client::proto::SessionKind::plain;
    req.label = args.label;
    req.cwd = args.cwd;
    auto opened = daemon_client::open_session(host->client, std::move(req));
    // A daemon that is enabled but fails to open the session is an error; there is no fall back to
    // a local terminal.
    if (!opened) return std::unexpected("daemon open_session: " + opened.error().display());
    register_daemon(registry, *opened, args, spawn_subscribe_loop(host, *opened, registry.replay, registry.recent));
    return PtyHandle{*opened, false};
  }
  return open_local(host, registry, args, id, launch);
}

std::expected<void, std::string> pty_write(const Host& host, PtyRegistry& registry, const std::string& id,
                                           std::vector<std::uint8_t> data) {
  bool routed;
  {
    std::lock_guard lock(registry.daemon_mutex);
    // Only the lookup is done under the lock, so a slow daemon request does not hold up calls for
    // other terminals.
    routed = registry.daemon_sessions.contains(id);
  }
  if (routed) {
    auto r = daemon_client::write_session(host.client, id, data);
    if (!r) return std::unexpected(r.error().display());
    return {};
  }
  std::shared_ptr<SharedWriter> writer;
  {
    std::lock_guard lock(registry.sessions_mutex);
    auto it = registry.sessions.find(id);
    if (it == registry.sessions.end()) return std::unexpected("unknown pty " + id);
    // The shared pointer is copied so the write, which may wait until it times out, runs without
    // the lock. A close meanwhile can erase the entry while the writer stays alive.
    writer = it->second.writer;
  }
  auto outcome = writer->write_bytes(std::string(data.begin(), data.end()));
  switch (outcome.status) {
    case WriteStatus::written: return {};
    case WriteStatus::timed_out: return std::unexpected(std::string(kBusy));
    case WriteStatus::failed:
      return std::unexpected(
          fmt::format("This terminal's session has ended. Open a new one to keep going. ({})", outcome.error));
  }
  return {};
}

std::expected<void, std::string> pty_resize(const Host& host, PtyRegistry& registry, const std::string& id,
                                            std::uint16_t cols, std::uint16_t rows) {
  bool routed;
  {
    std::lock_guard lock(registry.daemon_mutex);
    routed = registry.daemon_sessions.contains(id);
  }
  if (routed) {
    auto r = daemon_client::resize_session(host.client, id, cols, rows);
    if (!r) return std::unexpected(r.error().display());
    return {};
  }
  std::lock_guard lock(registry.sessions_mutex);
  auto it = registry.sessions.find(id);
  if (it == registry.sessions.end()) return std::unexpected("unknown pty " + id);
  // The lock is still held here because the descriptor is reached through the map entry. Rows come
  // before columns in this call, the reverse of this function's parameters.
  auto r = zelk::pty::resize(it->second.master->get(), rows, cols);
  if (!r) return std::unexpected(r.error().message);
  return {};
}

void pty_close(const Host& host, PtyRegistry& registry, const std::string& id) {
  std::optional<DaemonPtySession> routed;
  {
    std::lock_guard lock(registry.daemon_mutex);
    auto it = registry.daemon_sessions.find(id);
    if (it != registry.daemon_sessions.end()) {
      // Moved out and erased under the lock, so later calls no longer route to it, and the daemon
      // request can run after the lock is released.
      routed = std::move(it->second);
      registry.daemon_sessions.erase(it);
    }
  }
  if (routed) {
    if (routed->forwarder) routed->forwarder->abort();
    (void)daemon_client::close_session(host.client, id);  // a session the daemon no longer holds is closed already
    registry.forget(id);
    return;
  }
  {
    std::lock_guard lock(registry.sessions_mutex);
    auto it = registry.sessions.find(id);
    if (it != registry.sessions.end()) {
      // The flag must be set before the forget below. pump_plain looks at it again under the
      // replay lock, so a batch in flight either finishes before the erase or sees the flag and
      // adds nothing to the ring.
      if (it->second.stop_reader) it->second.stop_reader();
      zelk::pty::hangup_and_reap(it->second.child);
      registry.sessions.erase(it);
    }
  }
  // Reached for an unknown id as well, which makes closing twice harmless.
  registry.forget(id);
}

std::vector<LivePlainPtySession> pty_list_alive_plain(const Host& host, PtyRegistry& registry) {
  const std::uint64_t now = host.now_ms();
  std::vector<LivePlainPtySession> out;
  std::set<std::string, std::less<>> listed;
  {
    std::lock_guard lock(registry.sessions_mutex);
    for (auto& [id, s] : registry.sessions) {
      // A program that has ended is left out of the list, but its entry stays until pty_close
      // removes it.
      if (s.child && s.child->try_reap()) continue;
      out.push_back({id, s.cwd, s.label, idle_since(now, s.last_output_ms)});
      listed.insert(id);
    }
  }
  {
    std::lock_guard lock(registry.daemon_mutex);
    for (auto& [id, s] : registry.daemon_sessions) {
      out.push_back({id, s.cwd, s.label, idle_since(now, s.last_output_ms)});
      listed.insert(id);
    }
  }
  auto daemon = daemon_client::list_by_kind(host.client, daemon_client::proto::SessionKind::plain);
  if (daemon) {
    for (const auto& info : *daemon) {
      // The daemon also reports sessions already listed from the registry. Those it alone knows
      // are added without an idle time, as this process has seen none of their output. If the
      // request fails, the list holds just the registry's own.
      if (listed.contains(info.session_id)) continue;
      out.push_back({info.session_id, info.cwd, info.label, std::nullopt});
    }
  }
  return out;
}

zelk::Json to_json(const LivePtySession& s) {
  zelk::Json out = zelk::Json::object();
  out["session_id"] = s.session_id;
  out["agent_id"] = s.agent_id;
  out["repo_root"] = s.repo_root;
  out["kind"] = s.kind;
  out["idle_ms"] = s.idle_ms ? zelk::Json(*s.idle_ms) : zelk::Json(nullptr);
  return out;
}

std::vector<LivePtySession> pty_list_alive(const Host& host, AgentPtyRegistry& agents) {
  const std::uint64_t now = host.now_ms();
  std::vector<LivePtySession> out;
  std::vector<std::pair<std::string, std::shared_ptr<AgentPtySession>>> local;
  {
    std::lock_guard lock(agents.sessions_mutex);
    // Copies the shared pointers so the children are checked without the lock, and a session
    // removed meanwhile stays valid for this loop.
    local.assign(agents.sessions.begin(), agents.sessions.end());
  }
  for (auto& [id, s] : local) {
    if (s->child && s->child->try_reap()) continue;
    out.push_back({id, s->agent_id, s->repo_root, "in_process", idle_since(now, s->last_activity_ms)});
  }
  std::set<std::string, std::less<>> listed;
  {
    std::lock_guard lock(agents.daemon_mutex);
    for (auto& [id, s] : agents.daemon_sessions) {
      out.push_back({id, s.agent_id, s.repo_root, "daemon", idle_since(now, s.last_activity_ms)});
      // Only daemon ids are remembered, as they are the ones the daemon's own listing below could
      // repeat.
      listed.insert(id);
    }
  }
  auto daemon = daemon_client::list_by_kind(host.client, daemon_client::proto::SessionKind::agent);
  if (daemon) {
    for (const auto& info : *daemon)
      if (!listed.contains(info.session_id)) out.push_back({info.session_id, info.agent_id, info.repo_root, "daemon", std::nullopt});
  }
  return out;
}

}  // namespace zelk_shell::terminal
