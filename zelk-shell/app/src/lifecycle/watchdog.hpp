#pragma once
// The main-thread watchdog: every 5 s it posts a task to the main loop and
// reports on the log when none has run for 60 s. It only reports. And the
// last-resort note: how the program says that something it must not lose
// could not be written, when its own files are out of reach.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelk_shell::lifecycle {

using Millis = std::chrono::milliseconds;

enum class TickAction : std::uint8_t {
  resync,  // the tick came late (the machine slept): count the silence anew
  report,  // the main loop has run nothing for 60 s or more
  post,    // ask the main loop for an acknowledgement
};
struct Tick {
  TickAction action;
  std::uint64_t silent_secs = 0;
};
// One tick at `now` (since the watchdog started), given the previous tick
// and the last acknowledgement.
Tick decide(Millis now, Millis previous_tick, Millis acknowledged);

class Watchdog {
 public:
  using Post = std::function<bool(std::function<void()>)>;          // false once the loop has ended
  using Report = std::function<void(std::uint64_t silent_secs)>;
  Watchdog(Post post, Report report, Millis period = std::chrono::seconds(5));
  ~Watchdog();  // stops and joins the thread
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch();
  Post post_;
  Report report_;
  Millis period_;
  std::chrono::steady_clock::time_point start_;
  std::shared_ptr<std::atomic<std::uint64_t>> acknowledged_ms_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// "zelk-shell could not write {subject}: {reason} — {detail}", the detail on
// one line with single blanks, cut at 400 characters with "…". The reason
// comes from the system error number when there is one.
std::string last_resort_line(std::string_view subject, int errnum, std::string_view error_text, std::string_view detail);
// Writes the line to standard error and to the system log through
// /usr/bin/logger, waiting for it at most 2 s.
void last_resort_note(std::string_view subject, int errnum, std::string_view error_text, std::string_view detail);

}  // namespace zelk_shell::lifecycle
