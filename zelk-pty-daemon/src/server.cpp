#include "zelk_pty_daemon/server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/pty.hpp"
#include "zelk/uuid.hpp"
#include "zelk_shell_common/paths.hpp"

namespace zelk_pty_daemon::server {
namespace asio = boost::asio;
using boost::system::error_code;
using local = asio::local::stream_protocol;
using zelk::Result;
using asio::awaitable;
namespace ev = proto::event;

void append_scrollback(std::vector<char>& scrollback, const char* data, std::size_t size) {
  // Grown by doubling, but never past what a full scrollback and one more
  // chunk take (a vector reserves exactly what it is asked): a busy session
  // holds about 2 MiB, not the 4 MiB that doubling would reach.
  constexpr std::size_t most = kScrollbackHigh + kReadChunk;
  const std::size_t needed = scrollback.size() + size;
  if (needed > scrollback.capacity())
    scrollback.reserve(needed <= most ? std::min(most, std::max(needed, 2 * scrollback.capacity())) : needed);
  scrollback.insert(scrollback.end(), data, data + size);
  if (scrollback.size() > kScrollbackHigh) {
    scrollback.erase(scrollback.begin(), scrollback.end() - static_cast<std::ptrdiff_t>(kScrollbackKeep));
  }
}

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// ---- the broadcast of one session's events ----------------------------------
// Every subscriber sees every event sent after it joined, in order. Events are
// kept while some subscriber has not read them, at most kEventCapacity; a
// subscriber left further behind loses the oldest and learns how many.
class Broadcast {
 public:
  using Waiter = std::move_only_function<void()>;
  struct Item {
    enum class What { event, lagged, closed, none } what = What::none;
    std::shared_ptr<const proto::Event> event;
    std::uint64_t lost = 0;
  };

  // A new subscriber's cursor: the next event to be sent.
  std::uint64_t join(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    cursors_[id] = next_;
    return next_;
  }
  void leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    cursors_.erase(id);
    drop_read();
  }

  // Told of every whole ring of events a subscriber lost while it was not
  // reading at all (its stream stuck in a write); the rest of a loss is
  // reported by take() when it reads again.
  std::function<void(std::uint64_t lost)> on_lag;

  void send(std::shared_ptr<const proto::Event> event) {
    std::vector<Waiter> wake;
    std::vector<std::uint64_t> lags;
    {
      std::lock_guard lock(mutex_);
      if (cursors_.empty()) {
        ++next_;
        return;
      }
      ring_.push_back(std::move(event));
      ++next_;
      if (ring_.size() > kEventCapacity) {
        ring_.pop_front();
        for (auto& [id, cursor] : cursors_) {
          if (cursor + kEventCapacity <= oldest()) {
            lags.push_back(oldest() - cursor);
            cursor = oldest();
          }
        }
      }
      wake.swap(waiters_);
    }
    for (auto& w : wake) w();
    if (on_lag)
      for (std::uint64_t lost : lags) on_lag(lost);
  }

  void close() {
    std::vector<Waiter> wake;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake.swap(waiters_);
    }
    for (auto& w : wake) w();
  }

  Item take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return take_locked(id);
  }

  // Runs `wake` (once) as soon as take() for `id` would give something.
  void when_ready(std::uint64_t id, Waiter wake) {
    {
      std::lock_guard lock(mutex_);
      if (!ready_locked(id)) {
        waiters_.push_back(std::move(wake));
        return;
      }
    }
    wake();  // outside the lock: it may take it again
  }

 private:
  std::uint64_t oldest() const { return next_ - ring_.size(); }
  bool ready_locked(std::uint64_t id) const {
    auto it = cursors_.find(id);
    return closed_ || it == cursors_.end() || it->second != next_;
  }
  Item take_locked(std::uint64_t id) {
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return {Item::What::closed, nullptr, 0};
    std::uint64_t& cursor = it->second;
    if (cursor < oldest()) {
      const std::uint64_t lost = oldest() - cursor;
      cursor = oldest();
      return {Item::What::lagged, nullptr, lost};
    }
    if (cursor < next_) {
      Item item{Item::What::event, ring_[cursor - oldest()], 0};
      ++cursor;
      drop_read();
      return item;
    }
    if (closed_) return {Item::What::closed, nullptr, 0};
    return {};
  }
  // Forgets events every subscriber has read.
  void drop_read() {
    std::uint64_t least = next_;
    for (const auto& [id, c] : cursors_) least = std::min(least, c);
    while (!ring_.empty() && oldest() < least) ring_.pop_front();
  }

  std::mutex mutex_;
  std::deque<std::shared_ptr<const proto::Event>> ring_;
  std::uint64_t next_ = 0;  // sequence number of the next event sent
  std::map<std::uint64_t, std::uint64_t> cursors_;
  std::vector<Waiter> waiters_;
  bool closed_ = false;
};

// ---- sessions ---------------------------------------------------------------

struct Registry;

struct Session : std::enable_shared_from_this<Session> {
  Session(asio::io_context& io, zelk::fs::UniqueFd master_fd)
      : strand(asio::make_strand(io)), master(strand, master_fd.release()) {}

  std::string id;
  std::string agent_id;
  std::string repo_root;
  std::optional<std::string> label;
  std::optional<std::string> cwd;
  proto::SessionKind kind = proto::SessionKind::agent;

  asio::strand<asio::io_context::executor_type> strand;
  asio::posix::stream_descriptor master;  // every operation on it runs on `strand`
  std::shared_ptr<zelk::pty::Child> child;
  std::mutex child_mutex;

  std::mutex scrollback_mutex;
  std::vector<char> scrollback;
  Broadcast events;

  // Terminal input, written in request order without holding a worker.
  struct Pending {
    std::string data;
    std::size_t sent = 0;
    std::move_only_function<void(error_code)> done;
  };
  std::deque<Pending> writes;  // touched on `strand` only
  bool writing = false;
  bool ended = false;  // the output ended: writes fail at once (on `strand`)

  std::array<char, kReadChunk> buffer{};
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;

  std::shared_ptr<Session> find(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }
};

proto::SessionInfo session_info(const std::string& id, const Session& s) {
  return {id, s.agent_id, s.repo_root, s.kind, s.label, s.cwd};
}

std::string unknown(const std::string& id) { return "unknown session: " + id; }

// ---- the daemon -------------------------------------------------------------

struct Core {
  explicit Core(Options o) : options(std::move(o)), io(static_cast<int>(options.workers)) {}
  Options options;
  asio::io_context io;
  asio::thread_pool blocking{2};
  Registry registry;
  std::atomic<std::uint64_t> next_subscriber{1};
  // Every session made, for the shutdown of an in-process daemon: a waiting
  // subscriber is owned by its session's broadcast, which it keeps alive.
  std::mutex made_mutex;
  std::vector<std::weak_ptr<Session>> made;

  void close_all_streams() {
    std::vector<std::shared_ptr<Session>> alive;
    {
      std::lock_guard lock(made_mutex);
      for (auto& w : made)
        if (auto s = w.lock()) alive.push_back(std::move(s));
      made.clear();
    }
    for (auto& s : alive) s->events.close();
  }
  std::atomic<std::size_t> connections{0};

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  void start_write(const std::shared_ptr<Session>& s) {
    if (s->ended) {
      // Nobody will take these bytes any more: a program that left its
      // terminal full would otherwise keep its writers waiting for ever.
      while (!s->writes.empty()) {
        auto done = std::move(s->writes.front().done);
        s->writes.pop_front();
        done(make_error_code(boost::system::errc::io_error));
      }
    }
    if (s->writes.empty()) {
      s->writing = false;
      return;
    }
    s->writing = true;
    // One piece at a time, each finishing on `strand`: the end of the output
    // cancels the piece the terminal waits on, or the next piece sees it has
    // ended. A whole-buffer write could instead go on waiting between pieces
    // after the end, on a terminal whose other side is gone and which may
    // never say it has room again.
    auto& front = s->writes.front();
    s->master.async_write_some(asio::buffer(front.data) + front.sent,
                               asio::bind_executor(s->strand, [this, s](error_code ec, std::size_t n) {
                                 auto& front = s->writes.front();
                                 front.sent += n;
                                 if (!s->ended && (ec || front.sent == front.data.size())) {
                                   auto done = std::move(front.done);
                                   s->writes.pop_front();
                                   done(ec);
                                 }
                                 start_write(s);
                               }));
  }

  // Queues bytes for the session's terminal; `done` runs once they are all taken.
  void write_to(const std::shared_ptr<Session>& s, std::string data, std::move_only_function<void(error_code)> done) {
    asio::post(s->strand, [this, s, data = std::move(data), done = std::move(done)]() mutable {
      s->writes.push_back({std::move(data), 0, std::move(done)});
      if (!s->writing) start_write(s);
    });
  }

  void read_more(const std::shared_ptr<Session>& s) {
    s->master.async_read_some(asio::buffer(s->buffer), asio::bind_executor(s->strand, [this, s](error_code ec, std::size_t n) {
                                if (ec || n == 0) {
                                  end_of_output(s);
                                  return;
                                }
                                {
                                  // The event goes out under the scrollback lock: a subscriber
                                  // that copies the scrollback under it then sees each chunk in
                                  // exactly one of the replay and the live events.
                                  std::lock_guard lock(s->scrollback_mutex);
                                  append_scrollback(s->scrollback, s->buffer.data(), n);
                                  s->events.send(std::make_shared<const proto::Event>(
                                      ev::Bytes{s->id, proto::Bytes(s->buffer.begin(), s->buffer.begin() + n)}));
                                }
                                read_more(s);
                              }));
  }

  void end_of_output(const std::shared_ptr<Session>& s) {
    s->ended = true;
    error_code ignored;
    s->master.cancel(ignored);  // a write still waiting for room ends now
    s->events.send(std::make_shared<const proto::Event>(ev::Exit{s->id}));
    s->events.close();
    {
      std::lock_guard lock(registry.mutex);
      auto it = registry.sessions.find(s->id);
      if (it != registry.sessions.end() && it->second == s) registry.sessions.erase(it);
    }
    std::lock_guard lock(s->child_mutex);
    zelk::pty::reap_in_background(s->child);
  }

  std::vector<std::string> child_env(const proto::OpenReq& o) const {
    std::vector<std::pair<std::string, std::string>> env;
    auto set = [&](std::string name, std::string value) {
      for (auto& [n, v] : env) {
        if (n == name) {
          v = std::move(value);
          return;
        }
      }
      env.emplace_back(std::move(name), std::move(value));
    };
    for (const auto& entry : options.environ) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    set("TERM", "xterm-256color");
    set("COLORTERM", "truecolor");
    for (const auto& [n, v] : o.env) set(n, v);
    std::vector<std::string> out;
    out.reserve(env.size());
    for (auto& [n, v] : env) out.push_back(n + "=" + v);
    return out;
  }

  proto::Response open_session(const proto::OpenReq& o) {
    auto pair = zelk::pty::open(o.rows, o.cols);
    if (!pair) return proto::resp::Err{pair.error().message};
    const auto where = zelk_shell_common::safe_spawn_dir(o.cwd ? *o.cwd : o.repo_root, options.home);
    if (where.warning) log(*where.warning);
    zelk::pty::Launch launch{o.bin, o.args, child_env(o), where.dir};
    auto child = zelk::pty::spawn(launch, pair->slave.get());
    if (!child) return proto::resp::Err{fmt::format("spawn {}: {}", o.bin, child.error().message)};
    pair->slave.reset();
    const int flags = ::fcntl(pair->master.get(), F_GETFL);
    ::fcntl(pair->master.get(), F_SETFL, flags | O_NONBLOCK);
    auto s = std::make_shared<Session>(io, std::move(pair->master));
    s->id = zelk::uuid::v4();
    s->agent_id = o.agent_id;
    s->repo_root = o.repo_root;
    s->label = o.label;
    s->cwd = o.cwd;
    s->kind = o.session_kind;
    s->child = std::move(*child);
    s->events.on_lag = [this, id = s->id](std::uint64_t lost) {
      log(fmt::format("[pty-daemon] subscriber lagged, dropped {} events for {}", lost, id));
    };
    {
      std::lock_guard lock(made_mutex);
      std::erase_if(made, [](const std::weak_ptr<Session>& w) { return w.expired(); });
      made.push_back(s);
    }
    {
      std::lock_guard lock(registry.mutex);
      registry.sessions[s->id] = s;
    }
    asio::post(s->strand, [this, s] { read_more(s); });
    return proto::resp::Opened{s->id};
  }

  proto::Response close_session(const std::string& id) {
    std::lock_guard lock(registry.mutex);
    auto it = registry.sessions.find(id);
    if (it == registry.sessions.end()) return proto::resp::Err{unknown(id)};
    auto s = std::move(it->second);
    registry.sessions.erase(it);
    std::lock_guard child_lock(s->child_mutex);
    zelk::pty::hangup_and_reap(s->child);
    return proto::resp::Ok{};
  }

  std::vector<proto::SessionInfo> infos(std::optional<proto::SessionKind> only) {
    std::lock_guard lock(registry.mutex);
    std::vector<proto::SessionInfo> out;
    for (const auto& [id, s] : registry.sessions) {
      if (!only || s->kind == *only) out.push_back(session_info(id, *s));
    }
    return out;
  }

  // Opens the session on the pool for blocking work (a fork may take a
  // while) and resumes with the answer. Not a coroutine itself: the request
  // travels in a shared pointer, never as a coroutine argument.
  awaitable<proto::Response> open_on_pool(std::shared_ptr<const proto::OpenReq> open) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(proto::Response)>(
        [this, open](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          asio::post(blocking, [this, open, h] {
            auto r = std::make_shared<proto::Response>(open_session(*open));
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, r] { std::move (*h)(std::move(*r)); });
          });
        },
        asio::use_awaitable);
  }

  // Resumes once the terminal has taken all of `data`, after the writes queued before it.
  awaitable<std::tuple<error_code>> write_async(std::shared_ptr<Session> s, std::shared_ptr<std::string> data) {
    return asio::async_initiate<decltype(tuple_awaitable), void(error_code)>(
        [this, s, data](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          write_to(s, std::move(*data), [h](error_code ec) {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h, ec] { std::move (*h)(ec); });
          });
        },
        tuple_awaitable);
  }

  // Resumes once the subscriber `me` has something to take.
  static awaitable<void> ready(std::shared_ptr<Session> s, std::uint64_t me) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [s, me](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          s->events.when_ready(me, [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h] { std::move (*h)(); });
          });
        },
        asio::use_awaitable);
  }

  awaitable<proto::Response> handle(const proto::Request& request) {
    namespace rq = proto::req;
    namespace rs = proto::resp;
    if (std::holds_alternative<rq::Ping>(request)) co_return rs::Pong{};
    if (auto* o = std::get_if<rq::Open>(&request)) {
      auto open = std::make_shared<const proto::OpenReq>(o->open);
      auto answer = co_await open_on_pool(open);
      co_return answer;
    }
    if (auto* w = std::get_if<rq::Write>(&request)) {
      auto s = registry.find(w->session_id);
      if (!s) co_return rs::Err{unknown(w->session_id)};
      if (w->data.empty()) co_return rs::Ok{};
      auto data = std::make_shared<std::string>(w->data.begin(), w->data.end());
      auto [ec] = co_await write_async(s, data);
      if (ec) co_return rs::Err{ec.message()};
      co_return rs::Ok{};
    }
    if (auto* r = std::get_if<rq::Resize>(&request)) {
      auto s = registry.find(r->session_id);
      if (!s) co_return rs::Err{unknown(r->session_id)};
      if (auto done = zelk::pty::resize(s->master.native_handle(), r->rows, r->cols); !done)
        co_return rs::Err{done.error().message};
      co_return rs::Ok{};
    }
    if (auto* c = std::get_if<rq::Close>(&request)) co_return close_session(c->session_id);
    if (std::holds_alternative<rq::List>(request)) {
      std::lock_guard lock(registry.mutex);
      rs::Sessions out;
      for (const auto& [id, s] : registry.sessions) out.ids.push_back(id);
      co_return out;
    }
    if (std::holds_alternative<rq::ListDetailed>(request)) co_return rs::SessionsDetailed{infos(std::nullopt)};
    if (auto* k = std::get_if<rq::ListByKind>(&request)) co_return rs::SessionsDetailed{infos(k->session_kind)};
    if (std::holds_alternative<rq::PreRelaunch>(request)) {
      std::lock_guard lock(registry.mutex);
      co_return rs::PreRelaunchAck{registry.sessions.size()};
    }
    co_return rs::Err{"subscribe is answered by the connection"};
  }

  // Writes one frame; the error's text, or nothing.
  // (GCC 12 destroys temporaries of a co_await expression twice: every
  // coroutine here takes its arguments from named locals of its caller.)
  static awaitable<std::optional<std::string>> write_frame(local::socket& socket, const std::string& body) {
    const std::string bytes = proto::frame(body);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), tuple_awaitable);
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  awaitable<std::optional<std::string>> subscribe(local::socket& socket, const std::string& id) {
    auto s = registry.find(id);
    std::string replay;
    const std::uint64_t me = next_subscriber++;
    if (s) {
      std::lock_guard lock(s->scrollback_mutex);
      s->events.join(me);
      const std::size_t keep = std::min(s->scrollback.size(), kScrollbackKeep);
      replay.assign(s->scrollback.end() - static_cast<std::ptrdiff_t>(keep), s->scrollback.end());
    }
    if (!s) {
      const std::string refused = proto::encode(proto::Response{proto::resp::Err{unknown(id)}});
      std::optional<std::string> err = co_await write_frame(socket, refused);
      co_return err;
    }
    struct Leave {
      std::shared_ptr<Session> s;
      std::uint64_t me;
      ~Leave() { s->events.leave(me); }
    } leave{s, me};
    const std::string subscribed = proto::encode(proto::Response{proto::resp::Subscribed{id}});
    std::optional<std::string> err = co_await write_frame(socket, subscribed);
    if (err) co_return err;
    if (!replay.empty()) {
      std::string body = proto::encode(proto::Event{ev::Bytes{id, proto::Bytes(replay.begin(), replay.end())}});
      replay = std::string();
      err = co_await write_frame(socket, body);
      if (err) co_return err;
    }
    while (true) {
      auto item = s->events.take(me);
      using What = Broadcast::Item::What;
      if (item.what == What::none) {
        co_await ready(s, me);
        continue;
      }
      if (item.what == What::closed) co_return std::nullopt;
      if (item.what == What::lagged) {
        log(fmt::format("[pty-daemon] subscriber lagged, dropped {} events for {}", item.lost, id));
        continue;
      }
      const std::string body = proto::encode(*item.event);
      err = co_await write_frame(socket, body);
      if (err) co_return err;
      if (auto* exit = std::get_if<ev::Exit>(item.event.get()); exit && exit->session_id == id) co_return std::nullopt;
    }
  }

  // One connection: requests answered in order until the peer closes, or a
  // subscription. The error's text when it ended by one.
  awaitable<std::optional<std::string>> serve_conn(local::socket& socket) {
    while (true) {
      unsigned char header[4];
      auto [ec, got] = co_await asio::async_read(socket, asio::buffer(header, 4), tuple_awaitable);
      if (ec == asio::error::eof) co_return std::nullopt;  // between frames or within a header
      if (ec) co_return ec.message();
      const std::uint32_t length = proto::frame_length(header);
      if (length > proto::kMaxFrame) co_return "frame too large";
      std::string body(length, '\0');
      if (length > 0) {
        auto [bec, n] = co_await asio::async_read(socket, asio::buffer(body), tuple_awaitable);
        if (bec == asio::error::eof) co_return "early eof";
        if (bec) co_return bec.message();
      }
      auto request = proto::decode_request(body);
      body = std::string();
      if (!request) co_return request.error().message;
      if (auto* sub = std::get_if<proto::req::Subscribe>(&*request)) {
        const std::string id = sub->session_id;
        std::optional<std::string> err = co_await subscribe(socket, id);
        co_return err;
      }
      const proto::Request& asked = *request;
      proto::Response response = co_await handle(asked);
      const std::string answer = proto::encode(response);
      std::optional<std::string> err = co_await write_frame(socket, answer);
      if (err) co_return err;
    }
  }

  awaitable<void> run_conn(local::socket socket) {
    struct Count {
      std::atomic<std::size_t>& n;
      ~Count() { --n; }
    } count{connections};
    std::optional<std::string> err = co_await serve_conn(socket);
    if (err) log("[pty-daemon] conn: " + *err);
    error_code ignored;
    socket.close(ignored);
  }

  // Accepts until a fatal error; accept failures are logged and retried.
  awaitable<void> accept_loop(local::acceptor& acceptor) {
    asio::steady_timer pause(io);
    while (true) {
      // At the cap, connections wait in the listen queue until one ends: the
      // daemon keeps descriptors for its sessions instead of running out.
      while (connections.load() >= options.max_connections) {
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(tuple_awaitable);
      }
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec) {
        log("[pty-daemon] accept: " + ec.message());
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(tuple_awaitable);
        continue;
      }
      // Only the daemon's own user may drive it: another user's peer is
      // closed before a byte of it is read.
      struct ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        continue;
      }
      ++connections;
      asio::co_spawn(io, run_conn(std::move(socket)), asio::detached);
    }
  }
};

// ~/.zelk/run: made 0700 when missing; an existing one must be our own real
// directory, and is narrowed to 0700.
Result<void> prepare_run_dir(const std::string& zelk_dir, const std::string& run) {
  for (const std::string& dir : {zelk_dir, run}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return zelk::fail(fmt::format("create {}: {}", dir, std::strerror(errno)));
  }
  struct stat st{};
  if (::lstat(run.c_str(), &st) != 0) return zelk::fail(fmt::format("{}: {}", run, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return zelk::fail(fmt::format("{} is not a directory", run));
  if (st.st_uid != ::geteuid()) return zelk::fail(fmt::format("{} belongs to another user", run));
  if ((st.st_mode & 0777) != 0700 && ::chmod(run.c_str(), 0700) != 0)
    return zelk::fail(fmt::format("chmod {}: {}", run, std::strerror(errno)));
  return {};
}

}  // namespace

struct Daemon::Impl {
  Core core;
  zelk::fs::UniqueFd lock;
  std::unique_ptr<local::acceptor> acceptor;
  std::string socket;
  std::vector<std::thread> threads;

  explicit Impl(Options o) : core{std::move(o)} {}

  Result<void> setup() {
    const auto& home = core.options.home;
    auto path = proto::socket_path(home);
    if (!path) return zelk::fail("no HOME");
    socket = *path;
    auto zdir = zelk_shell_common::zelk_dir(home, std::nullopt);
    if (!zdir) return zelk::fail("no HOME");
    if (auto r = prepare_run_dir(*zdir, *proto::run_dir(home)); !r) return r;
    // A second daemon would take the socket over and strand the first one's
    // sessions: the lock tells it someone serves already, before it touches anything.
    const std::string lock_path = *proto::lock_path(home);
    lock = zelk::fs::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return zelk::fail(fmt::format("open {}: {}", lock_path, std::strerror(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return zelk::fail(fmt::format("another daemon is serving {}", socket));
      return zelk::fail(fmt::format("lock {}: {}", lock_path, std::strerror(errno)));
    }
    ::unlink(socket.c_str());
    error_code ec;
    acceptor = std::make_unique<local::acceptor>(core.io);
    acceptor->open(local(), ec);
    if (!ec) acceptor->bind(local::endpoint(socket), ec);
    if (ec) return zelk::fail(ec.message());
    // The directory is 0700 already; the socket itself is the owner's only too.
    if (::chmod(socket.c_str(), 0600) != 0) return zelk::fail(fmt::format("chmod {}: {}", socket, std::strerror(errno)));
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return zelk::fail(ec.message());
    core.log("[pty-daemon] listening at " + socket);
    if (auto pid = proto::pid_path(home)) {
      // Best effort: without a pid file the daemon serves all the same.
      if (auto written = zelk::fs::write_bytes(*pid, std::to_string(::getpid())); !written) {
      }
    }
    return {};
  }

  void run() {
    asio::co_spawn(core.io, core.accept_loop(*acceptor), asio::detached);
    for (std::size_t i = 0; i < core.options.workers; ++i) threads.emplace_back([this] { core.io.run(); });
  }

  ~Impl() {
    core.close_all_streams();
    core.io.stop();
    for (auto& t : threads) t.join();
    core.blocking.join();
  }
};

Daemon::Daemon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Daemon::~Daemon() = default;
const std::string& Daemon::socket() const { return impl_->socket; }

Result<std::unique_ptr<Daemon>> Daemon::start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto r = impl->setup(); !r) return std::unexpected(r.error());
  impl->run();
  return std::unique_ptr<Daemon>(new Daemon(std::move(impl)));
}

Result<void> serve_forever(const Options& options) {
  auto daemon = Daemon::start(options);
  if (!daemon) return std::unexpected(daemon.error());
  // The accept loop never ends by itself; the process ends by a signal.
  while (true) ::pause();
}

}  // namespace zelk_pty_daemon::server
