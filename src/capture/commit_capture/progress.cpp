/*
 * Keeps one spinner line on a file descriptor up to date from two sides: the calling code's
 * methods and a ticking thread, which share the message, the frame and three flags under one
 * mutex. set_message and resume turn redrawing on, clear turns it off, and stop ends it for good.
 * With drawn_ false no thread is started and the drawing methods return at once.
 */
#include "capture/commit_capture/progress.hpp"

#include <unistd.h>

#include "capture/commit_capture/hook_guard.hpp"

namespace zelk::commit_capture {

namespace {

constexpr std::string_view kErase = "\r\x1b[2K";

}  // namespace

ProgressDisplay::ProgressDisplay(int fd, bool drawn, bool colour, std::chrono::milliseconds tick)
    : fd_(fd), drawn_(drawn), colour_(colour), tick_(tick) {
  if (drawn_) ticker_ = std::thread([this] { tick_loop(); });
}

ProgressDisplay::~ProgressDisplay() { stop(); }

std::string ProgressDisplay::frame_line(std::size_t frame, std::string_view message, bool colour) {
  std::string out(kErase);
  const std::string_view f = kFrames[frame % std::size(kFrames)];
  if (colour) out.append("\x1b[36m").append(f).append("\x1b[0m");
  else out.append(f);
  out.push_back(' ');
  if (colour) out.append("\x1b[1m").append(message).append("\x1b[0m");
  else out.append(message);
  return out;
}

void ProgressDisplay::draw_locked() {
  hook_guard::write_terminal(fd_, frame_line(frame_, message_, colour_));
  showing_ = true;
}

void ProgressDisplay::erase_locked() {
  if (showing_) hook_guard::write_terminal(fd_, kErase);
  showing_ = false;
}

void ProgressDisplay::tick_loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, tick_, [this] { return stopping_; });
    // A stop goes back to the loop test and ends the thread; a cleared line only waits out another
    // tick.
    if (stopping_ || !active_) continue;
    frame_ = (frame_ + 1) % std::size(kFrames);
    draw_locked();
  }
}

void ProgressDisplay::set_message(std::string message) {
  if (!drawn_) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  message_ = std::move(message);
  active_ = true;
  draw_locked();
}

void ProgressDisplay::println_above(std::string_view line) {
  if (!drawn_) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  std::string text(kErase);
  text.append(line).push_back('\n');
  hook_guard::write_terminal(fd_, text);
  // The line break left the cursor on a fresh row, so no spinner is there until draw_locked writes
  // one.
  showing_ = false;
  if (active_) draw_locked();
}

void ProgressDisplay::clear() {
  if (!drawn_) return;
  std::lock_guard lock(mu_);
  active_ = false;
  erase_locked();
}

void ProgressDisplay::resume() {
  if (!drawn_) return;
  std::lock_guard lock(mu_);
  if (stopping_ || message_.empty()) return;
  active_ = true;
  draw_locked();
}

void ProgressDisplay::stop() {
  if (!drawn_) return;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    active_ = false;
    erase_locked();
  }
  // The lock is released before the join: tick_loop must take mu_ again to leave its wait and see
  // stopping_.
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace zelk::commit_capture
