#pragma once
// The capture's progress line: a spinner on standard error, redrawn by its
// own thread, with notices printed above it. Drawn only on a terminal; on
// anything else it writes nothing and the notices above it are dropped.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zelk::commit_capture {

class ProgressDisplay {
 public:
  // The frames the line cycles through, one per tick.
  static constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  static constexpr std::chrono::milliseconds kTick{80};

  // Draws on `fd` when `drawn` is true; `colour` paints the frame cyan and
  // the message bold.
  ProgressDisplay(int fd, bool drawn, bool colour, std::chrono::milliseconds tick = kTick);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool drawn() const { return drawn_; }

  // Shows `message` and (again) ticks.
  void set_message(std::string message);
  // The line erased, `line` and a line break printed, the spinner redrawn
  // when it is showing.
  void println_above(std::string_view line);
  // Erases the line; nothing is drawn until the next message.
  void clear();
  // Draws the last message again after a clear.
  void resume();
  // Clears and ends the ticking thread; later calls draw nothing.
  void stop();

  // The bytes of one drawn line: "\r", erase line, frame, blank, message.
  static std::string frame_line(std::size_t frame, std::string_view message, bool colour);

 private:
  void tick_loop();
  void draw_locked();
  void erase_locked();

  const int fd_;
  const bool drawn_;
  const bool colour_;
  const std::chrono::milliseconds tick_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string message_;
  bool showing_ = false;  // the line holds the spinner
  bool active_ = false;   // ticks redraw
  bool stopping_ = false;
  std::size_t frame_ = 0;
  std::thread ticker_;
};

}  // namespace zelk::commit_capture
