// The client side of the Agent Client Protocol.

#include "acp/acp_client/acp_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

// Runs an agent as a child process and exchanges one JSON message per line with it over pipes. Two
// detached reader threads turn its output into events on a shared Channel, while the session
// writes requests and takes events out on the caller's own thread. Each request gets a fresh id,
// and wait_for then handles events until the response with that id, a failure or the deadline.
// Calls therefore run one at a time, with session_new before prompt and shutdown last to reap the
// child.
extern char** environ;

namespace zelk::acp_client {

// An unbounded channel from the reader threads to the session. A send fails
// once the session (the receiver) is gone; a receive reports when every
// sender is gone and nothing is left.
class Channel {
 public:
  explicit Channel(int senders) : senders_(senders) {}

  // The result tells a reader thread whether to go on: after receiver_done the event is dropped
  // and false comes back.
  bool send(Event e) {
    std::lock_guard lock(mutex_);
    if (!receiver_) return false;
    queue_.push_back(std::move(e));
    ready_.notify_one();
    return true;
  }
  void sender_done() {
    std::lock_guard lock(mutex_);
    --senders_;
    ready_.notify_one();
  }
  // Called by both shutdown and the destructor, so it must stay harmless when repeated. Clearing
  // the queue frees events that nobody will take.
  void receiver_done() {
    std::lock_guard lock(mutex_);
    receiver_ = false;
    queue_.clear();
  }

  enum class Got { event, timeout, disconnected };
  // Queued events win over the end of the senders: with two events left and senders_ at 0, two
  // calls return event and only the third returns disconnected.
  Got recv(std::chrono::milliseconds wait, Event& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      return Got::event;
    }
    return senders_ == 0 ? Got::disconnected : Got::timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  // Reader threads that have not yet called sender_done; the starting count must equal the number
  // of threads started.
  int senders_;
  bool receiver_ = true;
};

namespace {

constexpr std::size_t kBuffer = 8192;
// A line of the agent longer than this is passed over unread.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  return true;
}

// Reads a pipe line by line; `take` gets each line (without "\n") and
// returns false to stop. Returns false when a line was not UTF-8 and
// `need_utf8`, true at end of input or a read error.
template <class Take>
void read_lines(int fd, bool need_utf8, Take&& take) {
  // Holds the unfinished line across reads. If a read brings "ab\ncd", "ab" is handed on at once
  // and "cd" waits here for its newline.
  std::string partial;
  bool discarding = false;
  char buf[kBuffer];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      // Without a newline nl is npos, and substr then yields the whole chunk.
      const std::string_view piece = chunk.substr(0, nl);
      if (!discarding) {
        // Checked before the append, so partial never grows past kMaxLine; a line of exactly that
        // length still passes.
        if (partial.size() + piece.size() > kMaxLine) {
          discarding = true;
          partial.clear();
        } else {
          partial.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      // This newline ends the overlong line, so the next one is read normally.
      if (discarding) {
        discarding = false;
        continue;
      }
      std::string line = std::move(partial);
      // A moved-from string has an unspecified value, so it is emptied explicitly before the next
      // line collects in it.
      partial.clear();
      // Bad UTF-8 ends the reading altogether rather than skipping the line; for standard output
      // the session then sees a closed event.
      if (need_utf8 && !json::is_valid_utf8(line)) return;
      if (!take(line)) return;
    }
  }
  // Input may end without a last newline; what was collected still counts as a line.
  if (!partial.empty() && !discarding) {
    if (need_utf8 && !json::is_valid_utf8(partial)) return;
    (void)take(partial);
  }
}

// Owns fd and shares the channel, so it can outlive the session. At the end it sends a default
// Event, whose kind is closed, so a waiting call learns of the end even while standard error is
// still open.
void read_stdout(int fd, std::shared_ptr<Channel> ch) {
  read_lines(fd, true, [&](const std::string& line) {
    auto e = event_of_stdout_line(line);
    if (!e) return true;
    const bool text = e->kind == Event::Kind::line;
    // A line of text that nobody takes is no reason to stop reading.
    return ch->send(std::move(*e)) || text;
  });
  ::close(fd);
  (void)ch->send(Event{});
  ch->sender_done();
}

// Lines are passed on as raw bytes with no UTF-8 check. The end of standard error sends no closed
// event, since responses come only over standard output.
void read_stderr(int fd, std::shared_ptr<Channel> ch) {
  read_lines(fd, false, [&](const std::string& line) {
    Event e;
    e.kind = Event::Kind::line;
    e.line = line;
    return ch->send(std::move(e));
  });
  ::close(fd);
  ch->sender_done();
}

Json frame(std::string_view method, std::uint64_t id, Json params) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["method"] = method;
  out["params"] = std::move(params);
  return out;
}

}  // namespace

bool id_matches(const Json& id, std::uint64_t n) {
  // Must come before the signed test, which is also true for unsigned numbers and would read large
  // ones as int64. A number such as 3.0 is a float, passes both tests by and is refused below.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() == n;
  if (id.is_number_integer()) {
    const auto v = id.get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) == n;
  }
  if (!id.is_string()) return false;
  std::string_view s = id.get_ref<const std::string&>();
  // Just one sign is dropped: "+003" becomes "003" and reads as 3, while "+" alone becomes empty
  // and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit that would overflow. The maximum ends in ...1615: with v at
    // 1844674407370955161, a next digit of 5 still fits, while 6 lowers the bound to ...160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  return v == n;
}

// The order of the tests decides the kind: JSON or not, then object, then the presence of an id,
// and only without an id the method name.
std::optional<Event> event_of_stdout_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (blank(line)) return std::nullopt;
  auto value = json::parse(line);
  Event e;
  if (!value) {
    e.kind = Event::Kind::line;
    e.line = "(non-json stdout) " + std::string(line);
    return e;
  }
  const Json& v = *value;
  // Valid JSON that is no object, such as 42 or an array, is dropped without even becoming a text
  // line.
  if (!v.is_object()) return std::nullopt;
  auto method = v.find("method");
  const bool has_method = method != v.end();
  if (auto id = v.find("id"); id != v.end()) {
    // A line with both a method and an id is the agent's own request, never
    // the answer to one of ours.
    if (has_method) {
      e.kind = Event::Kind::request;
      e.value = v;
      return e;
    }
    // The id is kept as it came, even null; id_matches later refuses what cannot be one of ours.
    e.kind = Event::Kind::response;
    e.id = *id;
    if (auto r = v.find("result"); r != v.end()) e.result = *r;
    if (auto r = v.find("error"); r != v.end()) e.error = *r;
    return e;
  }
  // An update without params is still delivered, with a null value.
  if (has_method && method->is_string() && *method == "session/update") {
    e.kind = Event::Kind::update;
    if (auto p = v.find("params"); p != v.end()) e.value = *p;
    return e;
  }
  return std::nullopt;
}

AcpSession::AcpSession(pid_t pid, int stdin_fd, std::shared_ptr<Channel> events)
    : pid_(pid), stdin_fd_(stdin_fd), events_(std::move(events)) {}

// The source is left with no descriptor and no channel, so its destructor neither closes the
// agent's input nor tells the readers that the session is gone. spawn relies on this when it
// returns its local session.
AcpSession::AcpSession(AcpSession&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      events_(std::move(o.events_)),
      session_id_(std::move(o.session_id_)),
      next_id_(o.next_id_),
      reaped_(o.reaped_) {}

// Does not wait for the child or signal it; that is the work of shutdown.
AcpSession::~AcpSession() {
  close_stdin();
  if (events_) events_->receiver_done();
}

// Setting -1 makes a repeated call harmless, where a second close could hit a reused descriptor
// number, and makes write_frame refuse further frames.
void AcpSession::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

Result<AcpSession> AcpSession::spawn(const std::string& program, const std::vector<std::string>& args) {
  auto spawn_error = [&](int err) { return fail(fmt::format("spawn {}: {}", program, fs::errno_text(err))); };
  // A C string ends at its first NUL, so a name or argument containing one would reach the system
  // cut short.
  if (program.empty() || program.find('\0') != std::string::npos) return spawn_error(ENOENT);
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return spawn_error(EINVAL);
  // The pointers borrow from program and args, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Named from the child's side: it reads from in and writes to out and err. O_CLOEXEC keeps the
  // original ends out of the agent; if it held in_write itself, closing our end would never give
  // it end of input.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return spawn_error(errno);
  fs::UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return spawn_error(errno);
  fs::UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return spawn_error(errno);
  fs::UniqueFd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // Its own process group, so that a shutdown that kills reaches whatever
  // the agent started; default signal handling and an empty mask.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  // Ignored and blocked signals survive an exec, so without this reset a caller that ignores
  // SIGPIPE would pass that on to the agent.
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // Looks the name up in PATH when it has no slash. The error is the return value, not errno.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return spawn_error(rc);

  // One sender for each of the two threads started below.
  auto channel = std::make_shared<Channel>(2);
  AcpSession session(pid, in_write.release(), channel);
  // Released because the reader threads close these descriptors themselves.
  const int out_fd = out_read.release();
  const int err_fd = err_read.release();
  // The threads end with their pipe, or at their first event once the
  // session is gone; nobody waits for them.
  std::thread(read_stdout, out_fd, channel).detach();
  std::thread(read_stderr, err_fd, channel).detach();
  return session;
}

// The newline ends the frame for the agent. With SIGPIPE ignored in this process, writing to an
// agent that closed its input gives the error "write: Broken pipe".
Result<void> AcpSession::write_frame(const Json& f) {
  if (stdin_fd_ < 0) return fail("stdin closed");
  std::string line = json::dump(f);
  line += '\n';
  if (!fs::write_all(stdin_fd_, line)) return fail(fmt::format("write: {}", fs::errno_text(errno)));
  return {};
}

// The id is used up even if the write then fails, so no later request can be confused with it.
Json AcpSession::request(std::string_view method, Json params, std::uint64_t& id) {
  id = next_id_++;
  return frame(method, id, std::move(params));
}

// The message must contain an id, as every request event does; it is echoed unchanged, so a text
// id goes back as text.
void AcpSession::answer_agent_request(const Json& message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = message["id"];
  std::string method;
  if (auto m = message.find("method"); m != message.end() && m->is_string()) method = m->get<std::string>();
  if (method == "session/request_permission") {
    Json outcome = Json::object();
    outcome["outcome"] = "cancelled";
    Json result = Json::object();
    result["outcome"] = std::move(outcome);
    out["result"] = std::move(result);
  } else {
    Json err = Json::object();
    err["code"] = -32601;
    err["message"] = "Method not found: " + method;
    out["error"] = std::move(err);
  }
  // An agent that cannot take the answer fails its own request; the call
  // that waits finds out through the agent's output.
  (void)write_frame(out);
}

Result<Json> AcpSession::wait_for(std::uint64_t id, std::chrono::milliseconds timeout, const UpdateFn* on_update) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline) return fail(fmt::format("timeout waiting for response id={}", id));
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and spin; the extra
    // millisecond prevents that.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                      std::chrono::milliseconds(1);
    Event e;
    switch (events_->recv(std::min(left, std::chrono::milliseconds(250)), e)) {
      case Channel::Got::timeout:
        continue;
      case Channel::Got::disconnected:
        return fail("event channel disconnected");
      case Channel::Got::event:
        break;
    }
    switch (e.kind) {
      case Event::Kind::response:
        // A response to another id is dropped, for example the late answer to a call that timed
        // out earlier.
        if (!id_matches(e.id, id)) continue;
        // The error is looked at first, so it wins when a response has both; with neither, the
        // caller gets a null value.
        if (e.error) return fail(fmt::format("agent error: {}", json::dump(*e.error)));
        return e.result ? std::move(*e.result) : Json(nullptr);
      case Event::Kind::request:
        answer_agent_request(e.value);
        continue;
      case Event::Kind::update:
        // Runs on the caller's thread with the channel unlocked; the time it takes counts against
        // the deadline. The params are not checked against session_id_.
        if (on_update) (*on_update)(e.value);
        continue;
      case Event::Kind::line:
        continue;
      // Taking this event uses it up: a later wait ends by time-out, or as disconnected once
      // standard error has ended too.
      case Event::Kind::closed:
        return fail("agent stdout closed before response");
    }
  }
}

// Updates that arrive during this wait are discarded.
Result<Json> AcpSession::await_response(std::uint64_t id, std::chrono::milliseconds timeout) {
  return wait_for(id, timeout, nullptr);
}

Result<Json> AcpSession::initialize(std::chrono::milliseconds timeout) {
  // Offers no capabilities, in keeping with answer_agent_request, which refuses such calls.
  Json caps = Json::object();
  caps["fs"] = Json::object();
  caps["terminal"] = false;
  Json params = Json::object();
  params["protocolVersion"] = 1;
  params["clientCapabilities"] = std::move(caps);
  std::uint64_t id = 0;
  if (auto w = write_frame(request("initialize", std::move(params), id)); !w) return std::unexpected(w.error());
  return await_response(id, timeout);
}

Result<std::string> AcpSession::session_new(std::chrono::milliseconds timeout, std::string_view cwd) {
  Json params = Json::object();
  // A path may hold any bytes, but JSON text must be UTF-8.
  params["cwd"] = json::utf8_lossy(cwd);
  params["mcpServers"] = Json::array();
  std::uint64_t id = 0;
  if (auto w = write_frame(request("session/new", std::move(params), id)); !w) return std::unexpected(w.error());
  auto result = await_response(id, timeout);
  if (!result) return std::unexpected(result.error());
  if (result->is_object()) {
    if (auto s = result->find("sessionId"); s != result->end() && s->is_string()) {
      // Stored only on success, so a failed call leaves an earlier session id in place.
      session_id_ = s->get<std::string>();
      return *session_id_;
    }
  }
  return fail(fmt::format("session/new result missing sessionId: {}", json::dump(*result)));
}

Result<Json> AcpSession::prompt(std::string_view text, std::chrono::milliseconds timeout, const UpdateFn& on_update) {
  // Checked before request, so a refused prompt writes nothing and uses no id.
  if (!session_id_) return fail("no session — call session_new first");
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = text;
  Json params = Json::object();
  params["sessionId"] = *session_id_;
  params["prompt"] = Json::array({std::move(block)});
  std::uint64_t id = 0;
  if (auto w = write_frame(request("session/prompt", std::move(params), id)); !w) return std::unexpected(w.error());
  return wait_for(id, timeout, &on_update);
}

// Closing the input first is the agent's cue to end. The exit status is not judged: an agent that
// ends in time counts as success whatever its code.
Result<void> AcpSession::shutdown(std::chrono::milliseconds timeout) {
  close_stdin();
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  Result<void> outcome;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      outcome = fail(fmt::format("wait: {}", fs::errno_text(errno)));
      break;
    }
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    // Tested after waitpid, so an agent that has already ended succeeds even with a zero time-out.
    // Until it is reaped its pid cannot be reused, so the signals reach the right process; the
    // second kill covers an agent that left its group.
    if (clock::now() >= deadline) {
      // The whole group: a wrapper script's children go with it.
      (void)::kill(-pid_, SIGKILL);
      (void)::kill(pid_, SIGKILL);
      // A killed child ends at once; reap it so that no zombie is left.
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      outcome = fail("agent did not exit; killed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (events_) events_->receiver_done();
  return outcome;
}

}  // namespace zelk::acp_client
