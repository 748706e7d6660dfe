#pragma once
// Splits the server's input stream into lines with a cap on each line, so a
// client that never sends a line feed cannot make the server hold its whole
// stream, and a long line costs time in proportion to its length.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zelk::mcp {

// The longest request line the server reads, line feed not counted; the same
// cap as the tool gate's payload.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

class LineReader {
 public:
  // One line without its line feed, or `too_long` (and no text) for a line
  // over the cap, reported once when the line ends.
  using Sink = std::function<void(std::string_view line, bool too_long)>;

  explicit LineReader(std::size_t max_bytes = kMaxLineBytes) : max_(max_bytes) {}

  // Takes the next bytes of the stream; every byte is looked at once.
  void feed(std::string_view bytes, const Sink& sink);
  // End of input: a last line without a line feed still counts.
  void finish(const Sink& sink);
  // Bytes held of the line not yet ended; never more than the cap.
  std::size_t held() const { return partial_.size(); }

 private:
  void end_line(std::string_view tail, const Sink& sink);

  std::size_t max_;
  std::string partial_;     // the start of a line whose line feed has not come yet
  bool discarding_ = false;  // the current line passed the cap; skip to its end
};

// Reads `in_fd` into `sink` line by line until its end (the last line
// counted), a read error, a byte on `wake_fd` (when it is not -1) or
// `stopped()` turning true before the next wait. The reader threads of the
// MCP and ACP loops run this.
void pump_lines(int in_fd, int wake_fd, const std::function<bool()>& stopped, const LineReader::Sink& sink,
                std::size_t max_bytes = kMaxLineBytes);

// The reader thread of a server loop: `pump_lines` over `in_fd` with a wake
// pipe of its own, then `ended()` once the input is over. `stop` wakes it
// from its wait, runs `raise_stop` (where the owner sets the flag its
// `stopped` reads and wakes whatever the sink may wait on) and joins it.
class LineThread {
 public:
  LineThread(int in_fd, std::function<bool()> stopped, LineReader::Sink sink, std::function<void()> ended);
  ~LineThread();
  LineThread(const LineThread&) = delete;
  LineThread& operator=(const LineThread&) = delete;

  void stop(const std::function<void()>& raise_stop);

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zelk::mcp
