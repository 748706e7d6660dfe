#pragma once
// A program on a pseudo-terminal of its own for the native terminal: the
// output as a bounded stream of events (chunks, the OSC 133 marks found in
// them, the end), input written without ever blocking the caller, window
// size changes. The stream holds at most 512 events: a reader that falls
// behind stops the program's output, never the caller. Ending the terminal
// hangs up the program's whole group and kills it shortly after, so a
// program that ignores the hang-up does not outlive it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_term_core::session {

inline constexpr std::size_t kEventCapacity = 512;
inline constexpr std::size_t kReadChunk = 4096;

struct PromptStart {
  bool operator==(const PromptStart&) const = default;
};
struct CommandStart {
  bool operator==(const CommandStart&) const = default;
};
struct CommandExecuted {
  bool operator==(const CommandExecuted&) const = default;
};
struct CommandFinished {
  std::optional<std::int32_t> exit_code;
  bool operator==(const CommandFinished&) const = default;
};
using Osc133 = std::variant<PromptStart, CommandStart, CommandExecuted, CommandFinished>;

struct Output {
  std::shared_ptr<const std::string> bytes;
};
struct Mark {
  Osc133 mark;
};
struct Exited {};
using PtyEvent = std::variant<Output, Mark, Exited>;

struct Size {
  std::uint16_t rows = 24, cols = 80, cell_width = 8, cell_height = 16;
};

struct PtyConfig {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  std::vector<std::string> base_env;  // NAME=value, the environment the child starts from
  std::vector<std::pair<std::string, std::string>> env;
  Size size;
};

struct Channel;

// The owner's end of the event stream. Dropping it tells the reader, which
// then ends the program.
class Events {
 public:
  explicit Events(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Events(Events&&) = default;
  Events& operator=(Events&&) = default;
  ~Events();
  // The next event within the wait; nothing on time-out or once closed and empty.
  std::optional<PtyEvent> recv_for(std::chrono::milliseconds wait);
  std::optional<PtyEvent> try_recv() { return recv_for(std::chrono::milliseconds(0)); }
  bool closed() const;

 private:
  std::shared_ptr<Channel> channel_;
};

struct Shared;

class PtySession {
 public:
  static zelk::Result<PtySession> spawn(PtyConfig config);

  // Queued in order and written as the program takes it; returns at once.
  // An earlier write's failure is reported by the next call.
  zelk::Result<void> write(std::string_view bytes) const;
  zelk::Result<void> resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t pixel_width,
                            std::uint16_t pixel_height) const;
  // Once; afterwards nothing.
  std::optional<Events> take_events();
  // The program's process id.
  int pid() const;

 private:
  std::shared_ptr<Shared> shared_;
  std::optional<Events> events_;
};

}  // namespace zelk_term_core::session
