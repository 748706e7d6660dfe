// The line loop of the server. A reader thread reads ahead so that a
// cancellation, or the end of the input, can reach a request before or while
// it runs; the requests themselves run one at a time, in order, on the
// calling thread.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mcp/line_reader.hpp"
#include "mcp/process_services.hpp"
#include "mcp/server.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

struct Pending {
  RpcRequest request;
  // The client cancelled it: it gets no reply.
  std::atomic<bool> cancelled{false};
  // What waiting tools watch: set by a cancellation and by the end of the
  // input, which stops a wait but still lets the call answer.
  std::atomic<bool> stop{false};
  // A reply the reader has already decided (an over-long line); the request
  // is then not handled.
  std::optional<Json> reply;
};

// The JSON-RPC answer to a line that cannot be read as a request. Its id
// cannot be known, so it is null.
Json parse_error() {
  Json err = Json::object();
  err["code"] = -32700;
  err["message"] = "Parse error";
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = nullptr;
  out["error"] = std::move(err);
  return out;
}

// Requests read ahead of the one running; past this the reader waits.
constexpr std::size_t kMaxQueued = 1024;

class Loop {
 public:
  Loop(const McpContext& ctx, int in_fd, int out_fd, const ToolServices& services)
      : ctx_(ctx), in_fd_(in_fd), out_fd_(out_fd), server_(ctx) {
    server_.set_services(services);
  }

  int run() {
    LineThread reader(
        in_fd_,
        [this] {
          std::lock_guard lock(mutex_);
          return stop_;
        },
        [this](std::string_view line, bool too_long) { take_line(line, too_long); }, [this] { input_ended(); });
    serve();
    reader.stop([this] {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      room_.notify_all();
    });
    return 0;
  }

 private:
  // Diagnostics are best effort: a closed standard error must not stop the
  // replies, so a failed write is not acted on.
  void diag(std::string_view text) { (void)fs::write_all(ctx_.err_fd, std::string(text) + "\n"); }

  void serve() {
    for (;;) {
      std::shared_ptr<Pending> next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || input_done_; });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
        running_ = next;
        room_.notify_one();
      }
      Json reply;
      if (next->reply) {
        reply = std::move(*next->reply);
      } else {
        server_.set_cancel_flag(&next->stop);
        reply = server_.handle_request(next->request);
        server_.set_cancel_flag(nullptr);
      }
      {
        std::lock_guard lock(mutex_);
        running_.reset();
      }
      // A cancelled request gets no reply: the client has already forgotten
      // its id and would report a late answer as an unknown message.
      if (next->cancelled.load()) continue;
      std::string line;
      try {
        line = json::dump(reply);
      } catch (const std::exception& e) {
        diag(fmt::format("MCP serialize error: {}", e.what()));
        continue;
      }
      line += '\n';
      if (!fs::write_all(out_fd_, line)) {
        diag(fmt::format("MCP write error: {}", std::strerror(errno)));
        return;
      }
    }
  }

  void cancel(const Json& params) {
    if (!params.is_object()) return;
    auto id = params.find("requestId");
    if (id == params.end() || id->is_null()) return;
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if ((*it)->request.id && *(*it)->request.id == *id) {
        queue_.erase(it);
        room_.notify_one();
        return;
      }
    }
    if (running_ && running_->request.id && *running_->request.id == *id) {
      running_->cancelled = true;
      running_->stop = true;
    }
  }

  // The end of the input: the client is going away, so every call in flight
  // stops waiting. Calls still answer, for a client that reads on after
  // closing its side; requests that wait on nothing are not affected.
  void input_ended() {
    std::lock_guard lock(mutex_);
    for (auto& p : queue_) p->stop = true;
    if (running_) running_->stop = true;
    input_done_ = true;
    ready_.notify_all();
  }

  // The reader holds back while the queue is full, so a client that sends
  // faster than the tools answer waits on its pipe instead of filling memory.
  void enqueue(std::shared_ptr<Pending> p) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kMaxQueued || stop_; });
    if (stop_) return;
    queue_.push_back(std::move(p));
    ready_.notify_one();
  }

  void take_line(std::string_view line, bool too_long) {
    if (too_long) {
      // Nothing of the line was kept; the client still learns it was not read.
      diag(fmt::format("MCP: dropping a line longer than {} bytes", kMaxLineBytes));
      auto p = std::make_shared<Pending>();
      p->reply = parse_error();
      enqueue(std::move(p));
      return;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool blank = true;
    for (char c : line)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') blank = false;
    if (blank) return;
    // A line that is not UTF-8 is dropped like any other unreadable line:
    // one bad byte from a client must not end the server.
    if (!json::is_valid_utf8(line)) {
      diag("MCP: dropping unparseable line");
      return;
    }
    auto req = parse_request(line);
    if (!req) {
      diag("MCP: dropping unparseable line");
      return;
    }
    if (!req->id) {
      if (req->method == "notifications/cancelled") cancel(req->params ? *req->params : Json(nullptr));
      return;
    }
    auto p = std::make_shared<Pending>();
    p->request = std::move(*req);
    enqueue(std::move(p));
  }

  const McpContext& ctx_;
  int in_fd_;
  int out_fd_;
  McpServer server_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::shared_ptr<Pending> running_;
  bool input_done_ = false;
  bool stop_ = false;
};

}  // namespace

int run_stdio(const McpContext& context, int in_fd, int out_fd, const ToolServices& services) {
  Loop loop(context, in_fd, out_fd, services);
  return loop.run();
}

std::optional<ProtocolStreams> take_protocol_streams() {
  ::signal(SIGPIPE, SIG_IGN);
  const int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return std::nullopt;
  }
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::close(devnull);
  }
  ::dup2(2, 1);
  return ProtocolStreams{in, out};
}

int serve_process_stdio(const McpContext& context) {
  const auto streams = take_protocol_streams();
  if (!streams) return 1;
  const ProcessServices own(context);
  int rc = run_stdio(context, streams->in, streams->out, own.services());
  ::close(streams->in);
  ::close(streams->out);
  return rc;
}

}  // namespace zelk::mcp
