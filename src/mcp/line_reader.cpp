#include "mcp/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zelk::mcp {

namespace {

// A held line buffer larger than this is given back once its line has ended,
// so one big request does not keep the memory for the rest of the session.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

}  // namespace

void LineReader::end_line(std::string_view tail, const Sink& sink) {
  if (discarding_ || partial_.size() + tail.size() > max_) {
    sink({}, true);
  } else if (partial_.empty()) {
    sink(tail, false);  // a whole line inside one read: no copy
  } else {
    partial_.append(tail);
    sink(partial_, false);
  }
  discarding_ = false;
  partial_.clear();
  if (partial_.capacity() > kKeptCapacity) std::string().swap(partial_);
}

void LineReader::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (discarding_) return;
      if (partial_.size() + bytes.size() > max_) {
        // Over the cap before its end: drop what is held and skip the rest.
        discarding_ = true;
        std::string().swap(partial_);
        return;
      }
      partial_.append(bytes);
      return;
    }
    end_line(bytes.substr(0, nl), sink);
    bytes.remove_prefix(nl + 1);
  }
}

void LineReader::finish(const Sink& sink) {
  if (discarding_ || !partial_.empty()) end_line({}, sink);
}

void pump_lines(int in_fd, int wake_fd, const std::function<bool()>& stopped, const LineReader::Sink& sink,
                std::size_t max_bytes) {
  LineReader lines(max_bytes);
  char chunk[65536];
  while (!stopped()) {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(in_fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (got == 0) {
      lines.finish(sink);
      return;
    }
    lines.feed(std::string_view(chunk, static_cast<std::size_t>(got)), sink);
  }
}

LineThread::LineThread(int in_fd, std::function<bool()> stopped, LineReader::Sink sink, std::function<void()> ended) {
  // Without a pipe the reader still ends with its input or at the stop flag.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this, in_fd, stopped = std::move(stopped), sink = std::move(sink), ended = std::move(ended)] {
    pump_lines(in_fd, wake_[0], stopped, sink);
    ended();
  });
}

void LineThread::stop(const std::function<void()>& raise_stop) {
  if (!thread_.joinable()) return;
  if (wake_[1] >= 0) {
    // A full pipe already wakes the reader, so a short write needs no check.
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
  }
  raise_stop();
  thread_.join();
}

LineThread::~LineThread() {
  if (thread_.joinable()) thread_.join();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

}  // namespace zelk::mcp
