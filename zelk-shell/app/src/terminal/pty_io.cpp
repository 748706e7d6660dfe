#include "terminal/pty_io.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelk_shell::terminal {

using Clock = std::chrono::steady_clock;

SharedWriter::SharedWriter(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SharedWriter::~SharedWriter() {
  if (wake_ >= 0) ::close(wake_);
}

bool SharedWriter::write_some(std::unique_lock<std::mutex>&, std::string& error) {
  while (!queue_.empty()) {
    std::string& front = queue_.front();
    if (front.empty()) {
      queue_.pop_front();
      continue;
    }
    const ssize_t n = ::write(fd_, front.data(), front.size());
    if (n > 0) {
      front.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    error = n == 0 ? "write zero" : std::strerror(errno);
    queue_.clear();
    return false;
  }
  return true;
}

void SharedWriter::finish_turn(std::unique_lock<std::mutex>&) {
  busy_ = false;
  ++serving_;
  while (abandoned_.erase(serving_) > 0) ++serving_;
  turn_.notify_all();
}

WriteOutcome SharedWriter::write_bytes(std::string data, std::chrono::milliseconds budget) {
  const auto start = Clock::now();
  const auto deadline = start + budget;
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  auto my_turn = [&] { return serving_ == ticket && !busy_; };
  if (!turn_.wait_until(lock, deadline, my_turn)) {
    // Gone from the line: whoever is served past this ticket skips it.
    if (serving_ == ticket) {
      finish_turn(lock);
    } else {
      abandoned_.insert(ticket);
    }
    return {WriteStatus::timed_out, {}};
  }
  busy_ = true;

  // Waits until the fd takes bytes or the time is up; false when it is up.
  auto wait_writable = [&](Clock::time_point until) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      lock.unlock();
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      lock.lock();
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return true;  // the write reports the error
    }
  };

  std::string error;
  // What an earlier write left goes first; ours is only taken once it is
  // gone, so a write that times out here has written nothing.
  while (!queue_.empty()) {
    if (!write_some(lock, error)) {
      finish_turn(lock);
      return {WriteStatus::failed, error};
    }
    if (queue_.empty()) break;
    if (!wait_writable(deadline)) {
      finish_turn(lock);
      return {WriteStatus::timed_out, {}};
    }
  }
  const auto left = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(250));
  const auto write_deadline = Clock::now() + left;
  queue_.push_back(std::move(data));
  for (;;) {
    if (!write_some(lock, error)) {
      finish_turn(lock);
      return {WriteStatus::failed, error};
    }
    if (queue_.empty()) break;
    if (!wait_writable(write_deadline)) {
      // The rest stays queued in order; the reader writes it as the program
      // reads, and the next write waits for it.
      finish_turn(lock);
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);  // a full wake pipe already wakes the reader
      return {WriteStatus::timed_out, {}};
    }
  }
  finish_turn(lock);
  return {WriteStatus::written, {}};
}

bool SharedWriter::has_leftover() {
  std::lock_guard lock(mutex_);
  return !busy_ && !queue_.empty();
}

void SharedWriter::drain_leftover() {
  std::unique_lock lock(mutex_);
  if (busy_ || queue_.empty()) return;
  std::string error;
  (void)write_some(lock, error);  // a failed write is recorded in `error` for the writer to report
  if (queue_.empty()) turn_.notify_all();
}

void SharedWriter::clear_wake() {
  std::uint64_t v = 0;
  (void)!::read(wake_, &v, sizeof v);  // draining the wake pipe; an empty one is fine
}

}  // namespace zelk_shell::terminal
