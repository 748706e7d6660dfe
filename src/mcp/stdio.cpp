// The line loop of the server. A reader thread reads ahead so that a
// cancellation can reach a request before or while it runs; the requests
// themselves run one at a time, in order, on the calling thread.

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
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mcp/process_services.hpp"
#include "mcp/server.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

struct Pending {
  RpcRequest request;
  std::atomic<bool> cancelled{false};
};

class Loop {
 public:
  Loop(const McpContext& ctx, int in_fd, int out_fd, const ToolServices& services)
      : ctx_(ctx), in_fd_(in_fd), out_fd_(out_fd), server_(ctx) {
    server_.set_services(services);
  }

  int run() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    std::thread reader([this] { read_lines(); });
    serve();
    if (wake_[1] >= 0) {
      char c = 'x';
      (void)!::write(wake_[1], &c, 1);
    }
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    reader.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    return 0;
  }

 private:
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
      }
      server_.set_cancel_flag(&next->cancelled);
      Json reply = server_.handle_request(next->request);
      server_.set_cancel_flag(nullptr);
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
        return;
      }
    }
    if (running_ && running_->request.id && *running_->request.id == *id) running_->cancelled = true;
  }

  void take_line(std::string_view line) {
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
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(p));
    ready_.notify_one();
  }

  void read_lines() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) break;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(in_fd_, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (got == 0) {
        if (!buf.empty()) take_line(buf);
        buf.clear();
        break;
      }
      buf.append(chunk, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (;;) {
        std::size_t nl = buf.find('\n', start);
        if (nl == std::string::npos) break;
        take_line(std::string_view(buf).substr(start, nl - start));
        start = nl + 1;
      }
      buf.erase(0, start);
    }
    std::lock_guard lock(mutex_);
    input_done_ = true;
    ready_.notify_all();
  }

  const McpContext& ctx_;
  int in_fd_;
  int out_fd_;
  McpServer server_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable ready_;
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

int serve_process_stdio(const McpContext& context) {
  ::signal(SIGPIPE, SIG_IGN);
  // Private copies of the protocol streams; 0 becomes /dev/null and 1 becomes
  // standard error, so children and in-process printing never touch them.
  int in = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0) return 1;
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::close(devnull);
  }
  ::dup2(2, 1);
  const ProcessServices own(context);
  int rc = run_stdio(context, in, out, own.services());
  ::close(in);
  ::close(out);
  return rc;
}

}  // namespace zelk::mcp
