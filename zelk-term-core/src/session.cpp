/*
 * Runs a program on a pseudo-terminal and delivers its output as events. A detached thread in
 * read_loop owns all reading: it polls the terminal, looks for prompt marks and pushes events into
 * a bounded Channel that Events drains. Input goes the other way through Shared, where
 * PtySession::write sends what fits and leaves the rest for the reader thread. One eventfd, held
 * by both Shared and Channel, interrupts the poll when input is waiting or the receiver has gone.
 */
#include "zelk_term_core/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <thread>

#include "zelk/pty.hpp"
#include "zelk_term_core/scanner.hpp"

namespace zelk_term_core::session {

// The mutex guards the queue and both flags. A full sender and an empty receiver wait on the same
// condition variable, so every change notifies all waiters.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PtyEvent> queue;
  bool sender_done = false;
  bool receiver_gone = false;
  // The reader's wake-up, so a dropped receiver ends it without waiting for
  // more output.
  std::shared_ptr<zelk::fs::UniqueFd> wake;

  // Waits while full; false once the receiver is gone.
  bool send(PtyEvent event) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return receiver_gone || queue.size() < kEventCapacity; });
    // Tested again because the wait also ends when the receiver leaves; the event is then dropped
    // even if there is room.
    if (receiver_gone) return false;
    queue.push_back(std::move(event));
    changed.notify_all();
    return true;
  }
  void close_sender() {
    std::lock_guard lock(mutex);
    sender_done = true;
    changed.notify_all();
  }
};

Events::~Events() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    // The flag is set before the eventfd is written, so the woken reader is sure to see it. The
    // notification releases a reader blocked in send on a full queue.
    channel_->receiver_gone = true;
    channel_->queue.clear();
    channel_->changed.notify_all();
  }
  if (channel_->wake) {
    const std::uint64_t one = 1;
    (void)!::write(channel_->wake->get(), &one, sizeof one);  // a full wake pipe already wakes the reader
  }
}

// An empty result means either that the time ran out or that the sender finished; closed() tells
// the two apart.
std::optional<PtyEvent> Events::recv_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait_for(lock, wait, [&] { return !channel_->queue.empty() || channel_->sender_done; });
  if (channel_->queue.empty()) return std::nullopt;
  PtyEvent e = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  // Wakes a sender waiting for the slot just freed.
  channel_->changed.notify_all();
  return e;
}

bool Events::closed() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->sender_done && channel_->queue.empty();
}

// State held jointly by the session and the reader thread, which may outlive the session. The
// mutex guards pending and failed.
struct Shared {
  zelk::fs::UniqueFd master;  // non-blocking
  std::shared_ptr<zelk::fs::UniqueFd> wake =
      std::make_shared<zelk::fs::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::shared_ptr<zelk::pty::Child> child;
  std::mutex mutex;
  std::string pending;
  std::optional<std::string> failed;

  // Writes what the terminal takes now; the rest waits for the reader.
  void flush_locked() {
    // Call with the mutex held. A short write removes only what was taken: 4096 of 10000 bytes
    // leaves 5904 in pending, in order.
    while (!pending.empty() && !failed) {
      const ssize_t n = ::write(master.get(), pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        // The failure is permanent. Clearing pending also stops read_loop from asking for POLLOUT
        // on a terminal that can't be written.
        failed = n == 0 ? "write zero" : std::strerror(errno);
        pending.clear();
      }
    }
  }
};

namespace {

zelk::Error pty_error(std::string message) { return zelk::Error{"pty setup: " + message}; }
zelk::Error io_error(std::string message) { return zelk::Error{"terminal io: " + message}; }

// Gathers the OSC 133 marks of one chunk; read_loop empties the list before feeding the next. Only
// the first character of the second part selects the mark.
class MarkFinder final : public Performer {
 public:
  void osc_dispatch(std::span<const std::string_view> p, bool) override {
    if (p.size() < 2 || p[0] != "133" || p[1].empty()) return;
    switch (p[1].front()) {
      case 'A': marks.emplace_back(PromptStart{}); break;
      case 'B': marks.emplace_back(CommandStart{}); break;
      case 'C': marks.emplace_back(CommandExecuted{}); break;
      case 'D': {
        std::optional<std::int32_t> code;
        if (p.size() >= 3) {
          std::string_view t = p[2];
          // from_chars rejects a leading plus sign, so one is removed: "+5" gives 5. Text that is
          // not wholly a number in range, such as "12x", leaves the code empty.
          if (!t.empty() && t.front() == '+') t.remove_prefix(1);
          std::int32_t v = 0;
          auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
          if (!t.empty() && t.front() != '+' && ec == std::errc() && end == t.data() + t.size()) code = v;
        }
        marks.emplace_back(CommandFinished{code});
        break;
      }
      default: break;
    }
  }
  std::vector<Osc133> marks;
};

// Takes both pointers by value, so the thread keeps the state alive after the session and its
// events are destroyed.
void read_loop(std::shared_ptr<Shared> shared, std::shared_ptr<Channel> channel) {
  Scanner scanner;
  MarkFinder finder;
  std::string buf(kReadChunk, '\0');
  bool receiver_gone = false;
  for (;;) {
    bool want_out;
    {
      std::lock_guard lock(shared->mutex);
      // POLLOUT is requested only while bytes are waiting; a writable terminal would otherwise
      // make every poll return at once.
      want_out = !shared->pending.empty();
    }
    pollfd p[2] = {{shared->master.get(), static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                   {shared->wake->get(), POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!::read(shared->wake->get(), &v, sizeof v);  // draining the wake pipe; an empty one is fine
      // The wake-up alone doesn't say why it came. If the receiver is still there, input is
      // waiting, and the next round picks it up through want_out.
      std::lock_guard lock(channel->mutex);
      if (channel->receiver_gone) {
        receiver_gone = true;
        break;
      }
    }
    if (p[0].revents & POLLOUT) {
      std::lock_guard lock(shared->mutex);
      shared->flush_locked();
    }
    // A hang-up leads to a read rather than an exit, so output still buffered is delivered before
    // the read fails and ends the loop.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(shared->master.get(), buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    finder.marks.clear();
    // The scanner persists across chunks, so a mark split between two reads is found once its
    // terminator arrives.
    scanner.feed(finder, std::string_view(buf.data(), static_cast<std::size_t>(n)));
    bool ok = true;
    // A chunk's marks are queued ahead of its bytes. After one failed send, the short circuit
    // skips the others.
    for (const Osc133& m : finder.marks) ok = ok && channel->send(Mark{m});
    ok = ok && channel->send(Output{std::make_shared<const std::string>(buf.data(), static_cast<std::size_t>(n))});
    if (!ok) {
      receiver_gone = true;
      break;
    }
  }
  if (!receiver_gone) (void)channel->send(Exited{});  // a receiver gone has nobody to tell
  // The program's whole group is hung up and killed a little later, so one
  // that ignores the hang-up is gone all the same; its status is collected.
  zelk::pty::hangup_and_reap(shared->child);
  // Comes after the reaping, so closed() can't turn true while the child is still being collected.
  channel->close_sender();
}

}  // namespace

// Order matters: the size is set before the program starts, and from the moment the child runs
// each failure path has to reap it.
zelk::Result<PtySession> PtySession::spawn(PtyConfig config) {
  std::map<std::string, std::string> extra;
  for (auto& [k, v] : config.env) extra[k] = v;
  std::vector<std::string> env;
  for (const auto& e : config.base_env) {
    const std::string name = e.substr(0, e.find('='));
    // Inherited entries that config.env overrides are left out, so the program sees one value per
    // overridden name.
    if (!extra.contains(name)) env.push_back(e);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  auto pair = zelk::pty::open(config.size.rows, config.size.cols);
  if (!pair) return std::unexpected(pty_error("pty spawn: " + pair.error().message));
  // Pixel sizes are cells times cell size: 80 columns of 8 give 640.
  winsize ws{config.size.rows, config.size.cols, static_cast<unsigned short>(config.size.cols * config.size.cell_width),
             static_cast<unsigned short>(config.size.rows * config.size.cell_height)};
  (void)::ioctl(pair->master.get(), TIOCSWINSZ, &ws);  // a terminal that refuses the size keeps its old one
  auto child = zelk::pty::spawn({config.program, config.args, env, config.working_dir}, pair->slave.get());
  // While the parent held the slave open, the master would never report a hang-up after the
  // program ends.
  pair->slave = zelk::fs::UniqueFd();
  if (!child) return std::unexpected(pty_error("pty spawn: " + child.error().message));
  auto shared = std::make_shared<Shared>();
  shared->master = std::move(pair->master);
  shared->child = *child;
  const int flags = ::fcntl(shared->master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(shared->master.get(), F_SETFL, flags | O_NONBLOCK) != 0 || !*shared->wake) {
    // Copied before the reaping, whose own calls may change errno.
    const std::string err = std::strerror(errno);
    zelk::pty::hangup_and_reap(shared->child);
    return std::unexpected(io_error(err));
  }
  auto channel = std::make_shared<Channel>();
  channel->wake = shared->wake;
  try {
    std::thread(read_loop, shared, channel).detach();
  } catch (const std::system_error& e) {
    zelk::pty::hangup_and_reap(shared->child);
    return std::unexpected(io_error(e.what()));
  }
  PtySession s;
  s.shared_ = std::move(shared);
  s.events_.emplace(std::move(channel));
  return s;
}

// Success means accepted, not delivered. A write error met by this flush or by the reader thread
// is returned from the next call.
zelk::Result<void> PtySession::write(std::string_view bytes) const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->failed) return std::unexpected(io_error(*shared_->failed));
  if (bytes.empty()) return {};
  shared_->pending.append(bytes);
  shared_->flush_locked();
  if (!shared_->pending.empty()) {
    // The reader may be asleep in a poll that didn't ask for POLLOUT, so it has to be woken to do
    // so.
    const std::uint64_t one = 1;
    (void)!::write(shared_->wake->get(), &one, sizeof one);  // a full wake pipe already wakes the reader
  }
  return {};
}

zelk::Result<void> PtySession::resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t pw, std::uint16_t ph) const {
  std::lock_guard lock(shared_->mutex);
  winsize ws{rows, cols, pw, ph};
  if (::ioctl(shared_->master.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(io_error(std::strerror(errno)));
  return {};
}

// The exchange leaves the member empty, so a second call returns nothing and the queue has a
// single receiver.
std::optional<Events> PtySession::take_events() { return std::exchange(events_, std::nullopt); }

int PtySession::pid() const { return shared_->child->pid(); }

}  // namespace zelk_term_core::session
