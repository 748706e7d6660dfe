#pragma once
// Input to a local terminal. Every write goes through the terminal's one
// writer, in the order the writes asked, on the non-blocking master: a write
// waits at most 5 s for its turn and for what an earlier, timed-out write
// left, then writes within what is left of the 5 s (at least 250 ms). A
// program that does not read its input therefore costs a waiting caller at
// most 5 s and never a thread; what a timed-out write left is written later
// by the terminal's reader as the program takes it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

namespace zelk_shell::terminal {

enum class WriteStatus { written, timed_out, failed };
struct WriteOutcome {
  WriteStatus status = WriteStatus::written;
  std::string error;  // for failed: the system's text
};

class SharedWriter {
 public:
  // `fd` is the terminal's master, already non-blocking; borrowed, so the
  // owner keeps it open as long as this writer lives.
  explicit SharedWriter(int fd);
  ~SharedWriter();
  SharedWriter(const SharedWriter&) = delete;
  SharedWriter& operator=(const SharedWriter&) = delete;

  WriteOutcome write_bytes(std::string data, std::chrono::milliseconds budget = std::chrono::seconds(5));

  // For the reader's poll loop: readable when what a write left changed,
  // whether bytes wait, and one non-blocking step of writing them.
  int wake_fd() const { return wake_; }
  bool has_leftover();
  void drain_leftover();
  void clear_wake();

 private:
  // Writes from the queue without blocking; false on an error (text kept).
  bool write_some(std::unique_lock<std::mutex>& lock, std::string& error);
  void finish_turn(std::unique_lock<std::mutex>& lock);

  int fd_;
  int wake_ = -1;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<std::string> queue_;  // bytes not yet taken, front partly written
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
  bool busy_ = false;
};

}  // namespace zelk_shell::terminal
