#pragma once
// The native terminal: a shell drawn by the program itself with the GPU, on
// a drawing area that lies over the main window's page. Each terminal has a
// render thread of its own ("zelk-term-<id>") that owns the session, the
// screen model and the renderer; the commands reach it only through its
// control queue, and questions come back over a reply made for each one.
// The window side (placing, moving and removing the areas) is the host's,
// on the main loop.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::cmd_native_term {

// A rectangle in logical pixels from the top-left corner of the window's content.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
};

// The drawing areas of the main window. attach, set_frame and destroy are
// called on the main loop only, through post().
class SurfaceHost {
 public:
  struct Area {
    int widget = 0;           // the host's handle of the area
    unsigned long xid = 0;    // its X window
    std::string display;      // the X display's name, for a connection of the render thread's own
  };
  virtual ~SurfaceHost() = default;
  // Runs the task on the main loop; false when it cannot be handed over.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool has_main_window() = 0;
  virtual zelk::Result<Area> attach(const Frame& frame) = 0;
  virtual void set_frame(int widget, const Frame& frame) = 0;
  virtual void destroy(int widget) = 0;
};

struct OpenArgs {
  std::string term_id;
  std::optional<std::string> cwd;
  Frame frame;
  double scale = 1;
};

inline constexpr const char* kClosedEvent = "native-term:closed";

// Logical to physical pixels: rounded half away from zero, at least 1, at
// most 2^32 - 1; NaN gives 1.
std::uint32_t physical_pixels(double logical, double scale);
// How many whole cells fit in `pixels`: 1 to 65,535.
std::uint16_t cells_in(std::uint32_t pixels, float cell);
// The lines kept by a context request: maxLines, else 200, at most 1000, at least 1.
std::size_t context_lines(std::optional<std::uint64_t> max_lines);
// The last `n` lines of a screen's text, joined with "\n".
std::string last_lines(std::string_view text, std::size_t n);

struct Term;

class NativeTerms {
 public:
  // `image_limit`: the largest glyph image to make (0: the device's own).
  NativeTerms(std::shared_ptr<SurfaceHost> host, std::shared_ptr<zelk_agents::EventSink> events,
              zelk::repo::Context context, std::uint32_t image_limit = 0);
  // Closes every terminal and waits for their threads.
  ~NativeTerms();
  NativeTerms(const NativeTerms&) = delete;
  NativeTerms& operator=(const NativeTerms&) = delete;

  std::expected<void, std::string> open(const OpenArgs& args);
  std::expected<void, std::string> write(const std::string& id, std::string bytes);
  void scroll(const std::string& id, std::int32_t lines);
  std::expected<void, std::string> select(const std::string& id, const std::string& phase, double fx, double fy);
  std::expected<std::string, std::string> copy(const std::string& id);
  std::expected<std::string, std::string> context(const std::string& id, std::optional<std::uint64_t> max_lines);
  void focus(const std::string& id, bool focused);
  void set_bounds(const std::string& id, const Frame& frame, double scale);
  void close(const std::string& id);
  // Closes every terminal (the quit's teardown): each shell's group is hung
  // up and killed by its thread.
  void close_all();
  bool registered(const std::string& id) const;

 private:
  std::shared_ptr<SurfaceHost> host_;
  std::shared_ptr<zelk_agents::EventSink> events_;
  zelk::repo::Context context_;
  std::uint32_t image_limit_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Term>> terms_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace zelk_shell::cmd_native_term
