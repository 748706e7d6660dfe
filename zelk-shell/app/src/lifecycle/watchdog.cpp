/*
 * Watches the main loop from a second thread and words the note printed when a write fails. On
 * each period the thread compares the clock with the last acknowledgement, and then either starts
 * the count again, reports the silence or posts a task that acknowledges when the loop runs it.
 * Times are milliseconds since the watchdog was built, and the acknowledgement cell is shared with
 * the posted tasks.
 */
#include "lifecycle/watchdog.hpp"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::lifecycle {

using namespace std::chrono_literals;

Tick decide(Millis now, Millis previous_tick, Millis acknowledged) {
  const Millis gap = std::max(Millis(0), now - previous_tick);
  // An acknowledgement may land after `now` was read, so a negative lag is held at 0.
  const Millis lag = std::max(Millis(0), now - acknowledged);
  // The late-tick test comes first: after a 30 s gap the lag may exceed 60 s only because the
  // whole machine slept, and that must not be reported. With normal ticks, now at 65 s and an
  // acknowledgement at 4 s give a report of 61 s.
  if (gap > 25s) return {TickAction::resync, 0};
  if (lag >= 60s) return {TickAction::report, static_cast<std::uint64_t>(lag.count() / 1000)};
  return {TickAction::post, 0};
}

Watchdog::Watchdog(Post post, Report report, Millis period)
    : post_(std::move(post)),
      report_(std::move(report)),
      period_(period),
      start_(std::chrono::steady_clock::now()),
      acknowledged_ms_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // Started in the body, once every member the thread reads has been initialised.
  thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's test
    // and its wait. The join then waits for any callback still running.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::watch() {
  Millis previous(0);
  auto since_start = [start = start_] {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
  };
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, period_, [this] { return stop_; })) return;
    }
    const Millis now = since_start();
    const Tick tick = decide(now, previous, Millis(acknowledged_ms_->load()));
    previous = now;
    switch (tick.action) {
      case TickAction::resync:
        acknowledged_ms_->exchange(static_cast<std::uint64_t>(now.count()));
        break;
      case TickAction::report:
        if (report_) report_(tick.silent_secs);
        // Counting starts again after a report, so a loop that stays stuck is reported about once
        // a minute rather than on every tick.
        acknowledged_ms_->exchange(static_cast<std::uint64_t>(now.count()));
        break;
      case TickAction::post: {
        auto cell = acknowledged_ms_;
        // The task captures the cell and the start time by value, not `this`, so it may run after
        // the watchdog is gone.
        const bool posted = post_([cell, since_start] { cell->exchange(static_cast<std::uint64_t>(since_start().count())); });
        if (!posted) return;
        break;
      }
    }
  }
}

std::string last_resort_line(std::string_view subject, int errnum, std::string_view error_text, std::string_view detail) {
  std::string reason;
  switch (errnum) {
    case ENOSPC: reason = "the disk is full"; break;
    case EROFS: reason = "the volume is read-only"; break;
    case EDQUOT: reason = "the disk quota is exhausted"; break;
    case ENOENT: reason = "the directory is gone"; break;
    case EACCES:
    case EPERM: reason = "permission denied"; break;
    default: reason = std::string(error_text);
  }
  std::istringstream words{std::string(detail)};
  std::string joined, word;
  while (words >> word) joined += (joined.empty() ? "" : " ") + word;
  // Cut at 400 characters (code points), not bytes.
  std::size_t chars = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // UTF-8 continuation bytes have the top bits 10 and don't begin a character. The cut is
    // therefore found at the start of the 401st character, and a text of exactly 400 stays whole.
    if ((static_cast<unsigned char>(joined[i]) & 0xC0) == 0x80) continue;
    if (chars == 400) {
      cut = i;
      break;
    }
    ++chars;
  }
  if (cut != std::string::npos) joined = joined.substr(0, cut) + "\u2026";
  if (joined.empty()) return fmt::format("zelk-shell could not write {}: {}", subject, reason);
  return fmt::format("zelk-shell could not write {}: {} \u2014 {}", subject, reason, joined);
}

void last_resort_note(std::string_view subject, int errnum, std::string_view error_text, std::string_view detail) {
  const std::string line = last_resort_line(subject, errnum, error_text, detail);
  std::fprintf(stderr, "[last_resort] %s\n", line.c_str());
  // Standard error is written and flushed first, so the note is out even if the logger hangs or is
  // missing.
  std::fflush(stderr);
  zelk::proc::Command cmd;
  cmd.program = "/usr/bin/logger";
  cmd.args = {"-p", "user.error", "-t", "zelk-shell", line};
  cmd.timeout = 2s;
  // The system log is the last resort after standard error; nothing further can be done if it fails.
  (void)zelk::proc::run(cmd);
}

}  // namespace zelk_shell::lifecycle
