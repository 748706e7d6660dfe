/*
 * Runs shells in pseudo-terminals and draws each into an X11 window from its own render thread.
 * open() attaches an area on the main loop, builds renderer, shell and screen model on the calling
 * thread, registers a Term under the id and hands the Loop to a new thread. The other commands
 * find the Term under mutex_ and queue a Ctrl, which Loop::run() picks up once per pass; copy()
 * and context() then wait for an Answer. Term::send() and Term::end() settle whether the thread or
 * close() removes the area.
 */
#include "cmd_native_term/native_term.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk_term_core/color.hpp"
#include "zelk_term_core/grid.hpp"
#include "zelk_term_core/session.hpp"

#if ZELK_SHELL_NATIVE_TERM
#include "zelk_term_gpu/renderer.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#endif

namespace zelk_shell::cmd_native_term {

namespace session = zelk_term_core::session;

// Written as !(scale > 0) so that a NaN scale falls back to 1 together with zero and negative
// ones. The range is checked before the cast, because converting a double that does not fit the
// integer type is undefined. 100.5 at scale 1.5 is 150.75 and gives 151; a negative size gives 1.
std::uint32_t physical_pixels(double logical, double scale) {
  if (!(scale > 0)) scale = 1;
  const double v = std::round(logical * scale);
  if (std::isnan(v) || v < 1) return 1;
  if (v > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// A partial cell at the edge is dropped: 805 pixels with cells 8 wide make 100.625 and give 100.
// Zero pixels, or a cell size that is zero, negative or NaN, still give 1, and cell_at() relies on
// that when it subtracts 1 from the count.
std::uint16_t cells_in(std::uint32_t pixels, float cell) {
  if (!(cell > 0)) return 1;
  const double n = std::floor(static_cast<double>(pixels) / static_cast<double>(cell));
  if (!(n >= 1)) return 1;
  return static_cast<std::uint16_t>(std::min(n, 65535.0));
}

std::size_t context_lines(std::optional<std::uint64_t> max_lines) {
  // No value gives 200, 5000 gives 1000, and 0 is raised to 1 on the next line.
  const std::uint64_t n = std::min<std::uint64_t>(max_lines.value_or(200), 1000);
  return n == 0 ? 1 : static_cast<std::size_t>(n);
}

// Collects views into the text and copies only the lines it keeps. "a\r\nb\nc\n" with n = 2 splits
// into three lines, starts at index 1 and returns "b\nc"; the final newline opens no empty fourth
// line. Empty text or n = 0 gives an empty string.
std::string last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A "\r" is part of the line ending only when a "\n" follows it; at the end of an unfinished
    // last line it is kept.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  const std::size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

namespace {

// One answer of the render thread to one question; a question nobody waits
// for any more takes its answer nowhere.
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::string> value;
  bool dropped = false;
  // The value is set under the mutex that wait() checks its condition with, so a wake-up cannot be
  // lost between that check and the sleep.
  void give(std::string v) {
    {
      std::lock_guard lock(mutex);
      value = std::move(v);
    }
    ready.notify_all();
  }
  // Ends the wait early and without a value, for a question the thread will not get to any more.
  void drop() {
    {
      std::lock_guard lock(mutex);
      dropped = true;
    }
    ready.notify_all();
  }
  // Gives nullopt both when the bound passes and when the question was dropped; the caller cannot
  // tell the two apart. Because the condition is checked first, an answer given before the wait
  // began is returned at once.
  std::optional<std::string> wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, bound, [&] { return value.has_value() || dropped; });
    return value;
  }
};

// In physical pixels, as set_bounds() works them out.
struct Resize {
  std::uint32_t width, height;
};
struct Write {
  std::string bytes;
};
struct Scroll {
  std::int32_t lines;
};
struct Focus {
  bool focused;
};
// A position as fractions of the area's width and height, 0 to 1; cell_at() turns it into a cell.
struct SelectStart {
  float fx, fy;
};
struct SelectMove {
  float fx, fy;
};
struct SelectClear {};
// Asker and render thread share the Answer, so when the asker gives up at its time limit the
// thread still has a live object to write to.
struct Copy {
  std::shared_ptr<Answer> answer;
};
struct Context {
  std::size_t lines;
  std::shared_ptr<Answer> answer;
};
struct Close {};
using Ctrl = std::variant<Resize, Write, Scroll, Focus, SelectStart, SelectMove, SelectClear, Copy, Context, Close>;

}  // namespace

// The control queue of one render thread: unbounded, so a sender never
// waits; closed when the thread has ended, after which sends fail.
struct Term {
  // Set before the Term is registered and not changed afterwards, so the render thread may read it
  // without the lock.
  int widget = 0;
  std::mutex mutex;
  std::deque<Ctrl> queue;
  // Guarded by mutex; end() sets it and nothing clears it again.
  bool closed = false;

  bool send(Ctrl c) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    queue.push_back(std::move(c));
    return true;
  }
  // Takes the whole queue in one swap, so the controls are handled without the lock and senders
  // are not held up by a resize or a frame.
  std::deque<Ctrl> take() {
    std::lock_guard lock(mutex);
    return std::exchange(queue, {});
  }
  // Ends the queue; true when a Close still waits in it (its area is then
  // the thread's to remove). Questions left unanswered are dropped.
  bool end() {
    // Closing and emptying share one lock, so a Close is either found here or refused by send().
    // That leaves exactly one side to remove the area: the thread in the first case,
    // NativeTerms::close() in the second.
    std::lock_guard lock(mutex);
    closed = true;
    bool close = false;
    for (auto& c : queue) {
      if (std::holds_alternative<Close>(c)) close = true;
      if (auto* q = std::get_if<Copy>(&c)) q->answer->drop();
      if (auto* q = std::get_if<Context>(&c)) q->answer->drop();
    }
    queue.clear();
    return close;
  }
};

namespace {

constexpr const char* kClosedChannel = "sending on a closed channel";

}  // namespace

NativeTerms::NativeTerms(std::shared_ptr<SurfaceHost> host, std::shared_ptr<zelk_agents::EventSink> events,
                         zelk::repo::Context context, std::uint32_t image_limit)
    : host_(std::move(host)), events_(std::move(events)), context_(std::move(context)), image_limit_(image_limit) {}

void NativeTerms::close_all() {
  // The ids are copied first because close() locks mutex_ itself and erases from terms_: calling
  // it inside the loop would lock the mutex twice and invalidate the iterator.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, t] : terms_) ids.push_back(id);
  }
  for (auto& id : ids) close(id);
}

NativeTerms::~NativeTerms() {
  // The Close has to go out before the join: a thread whose shell is still running leaves its loop
  // only on Close, so joining first could wait as long as the shell lives.
  close_all();
  std::lock_guard lock(threads_mutex_);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

// An id counts until close() erases it, even when its shell has ended and its thread is gone.
bool NativeTerms::registered(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return terms_.contains(id);
}

#if ZELK_SHELL_NATIVE_TERM

namespace {

using zelk_term_core::GridSelection;
using zelk_term_core::GridTerminal;
using zelk_term_gpu::Renderer;

std::string default_shell(const zelk::repo::Context& context) {
  auto shell = context.var("SHELL");
  if (!shell || shell->empty() || !zelk::json::is_valid_utf8(*shell)) return "/bin/zsh";
  return *shell;
}

std::vector<std::string> env_list(const zelk::repo::Context& context) {
  std::vector<std::string> out;
  for (const auto& [k, v] : context.env) out.push_back(k + "=" + v);
  return out;
}


// Everything one render thread works with. open() fills it on the calling thread, and after the
// hand-over only the render thread touches it. It has to stay at one heap address, since the
// grid's reply callback points at the session inside pty.
struct Loop {
  std::string id;
  std::shared_ptr<Term> term;
  std::shared_ptr<SurfaceHost> host;
  std::shared_ptr<zelk_agents::EventSink> events;
  Display* display = nullptr;
  std::unique_ptr<Renderer> renderer;
  std::optional<GridTerminal> grid;
  std::optional<session::PtySession> pty;
  std::optional<session::Events> pty_events;
  std::uint32_t width = 1, height = 1;

  ~Loop() {
    // The renderer draws over this display connection, so it must go before the connection closes;
    // left to the normal member destruction it would go only after this body.
    renderer.reset();
    if (display) ::XCloseDisplay(display);
  }

  // Columns first, then rows. Needs the renderer to be set, as the cell size comes from its atlas.
  std::pair<std::uint16_t, std::uint16_t> grid_size() const {
    return {cells_in(width, renderer->atlas().cell_width()), cells_in(height, renderer->atlas().cell_height())};
  }
  // With 80 columns, 0.5 gives column 40, and 1.0 gives 80, which is cut to the last column, 79.
  // Fractions outside 0 to 1 go to the nearer edge and NaN counts as 0. n is at least 1, so n - 1
  // cannot wrap.
  std::pair<std::uint16_t, std::uint16_t> cell_at(float fx, float fy) const {
    auto [cols, rows] = grid_size();
    auto pick = [](std::uint16_t n, float f) {
      if (!(f >= 0)) f = 0;
      f = std::min(f, 1.0f);
      const double p = std::clamp(std::floor(static_cast<double>(n) * f), 0.0, 65535.0);
      return std::min<std::uint16_t>(static_cast<std::uint16_t>(n - 1), static_cast<std::uint16_t>(p));
    };
    return {pick(cols, fx), pick(rows, fy)};
  }

  // Runs until the session ends (then tells the page) or Close arrives
  // (then true).
  bool run() {
    // dirty starts as true so that a first frame is drawn even if the shell has printed nothing
    // yet.
    bool dirty = true, dragging = false, exited = false, closing = false;
    std::pair<std::uint16_t, std::uint16_t> anchor{0, 0};
    // Returns true when an event was taken, which keeps the draining loop below going. Without an
    // event, closed() tells a finished stream, which counts as the shell's end, from a wait that
    // merely ran out.
    auto apply = [&](std::optional<session::PtyEvent> e, bool waited) {
      if (!e) {
        if (pty_events->closed()) exited = true;
        // only whether anything came matters here
        (void)waited;
        return false;
      }
      if (auto* out = std::get_if<session::Output>(&*e)) {
        grid->apply_output(*out->bytes);
        dirty = true;
      } else if (std::holds_alternative<session::Exited>(*e)) {
        exited = true;
      }
      return true;
    };
    while (true) {
      // At most 16 ms for the next event, then whatever else waits: a burst
      // of output costs one frame.
      if (apply(pty_events->recv_for(std::chrono::milliseconds(16)), true))
        while (!exited && apply(pty_events->try_recv(), false)) {
        }
      // Controls are handled after the output, so a Copy or Context is answered from a screen that
      // already holds what was drained in this pass.
      for (auto& c : term->take()) {
        if (closing) break;
        std::visit(
            [&](auto& m) {
              using M = std::decay_t<decltype(m)>;
              if constexpr (std::is_same_v<M, Resize>) {
                // Both sizes are stored before grid_size() reads them. An area of 1200 by 900 with
                // cells of 10 by 20 becomes 120 columns and 45 rows, given alike to the screen
                // model and the shell.
                width = std::max<std::uint32_t>(m.width, 1);
                height = std::max<std::uint32_t>(m.height, 1);
                // a failed resize is retried by the next frame's surface check
                (void)renderer->resize(width, height);
                auto [cols, rows] = grid_size();
                grid->resize(cols, rows);
                // the shell keeps its old size if the resize is refused
                (void)pty->resize(cols, rows, static_cast<std::uint16_t>(std::min<std::uint32_t>(width, 65535)),
                                  static_cast<std::uint16_t>(std::min<std::uint32_t>(height, 65535)));
                dirty = true;
              } else if constexpr (std::is_same_v<M, Write>) {
                // Input clears the selection and ends its drag, so moves still on their way are
                // ignored until the next SelectStart.
                if (grid->selection) {
                  grid->selection.reset();
                  dirty = true;
                  dragging = false;
                }
                // input to a shell that has ended goes nowhere
                (void)pty->write(m.bytes);
              } else if constexpr (std::is_same_v<M, Scroll>) {
                dirty = true;
                grid->scroll_lines(m.lines);
              } else if constexpr (std::is_same_v<M, Focus>) {
                grid->focused = m.focused;
                dirty = true;
              } else if constexpr (std::is_same_v<M, SelectStart>) {
                // The anchor stays fixed for the whole drag and each move rebuilds the selection
                // from it, so the pointer may also go back past its starting cell.
                anchor = cell_at(m.fx, m.fy);
                grid->selection = GridSelection{anchor.first, anchor.second, anchor.first, anchor.second};
                dragging = true;
                dirty = true;
              } else if constexpr (std::is_same_v<M, SelectMove>) {
                if (dragging) {
                  auto head = cell_at(m.fx, m.fy);
                  grid->selection = GridSelection{anchor.first, anchor.second, head.first, head.second};
                  dirty = true;
                }
              } else if constexpr (std::is_same_v<M, SelectClear>) {
                if (grid->selection) {
                  grid->selection.reset();
                  dirty = true;
                  dragging = false;
                }
              } else if constexpr (std::is_same_v<M, Copy>) {
                // Without a selection the answer is an empty string; giving nothing would leave
                // the asker waiting until its time limit.
                m.answer->give(grid->selected_text().value_or(""));
              } else if constexpr (std::is_same_v<M, Context>) {
                m.answer->give(last_lines(grid->visible_text(), m.lines));
              } else if constexpr (std::is_same_v<M, Close>) {
                closing = true;
              }
            },
            c);
      }
      // Tested before exited: if the shell ends in the same pass as a Close arrives, no closed
      // event is sent, and the true result makes the thread remove the area.
      if (closing) return true;
      if (exited) {
        // When the shell ends by itself, the area and the registration stay until close() is
        // called for the id.
        events->emit(kClosedEvent, zelk::Json{{"termId", id}});
        return false;
      }
      if (dirty) {
        // Cleared before drawing, so that a failed present can set it again and the next pass
        // retries even if nothing else has changed.
        dirty = false;
        const auto& atlas = renderer->atlas();
        auto drawn = renderer->present(grid->render_list(atlas.cell_width(), atlas.cell_height()), grid->palette.background);
        if (!drawn) {
          dirty = true;
          std::fprintf(stderr, "[zelk-shell] warning: native term %s surface error: %s\n", id.c_str(),
                       drawn.error().message.c_str());
          // the next frame tries the surface again
          (void)renderer->resize(width, height);
        }
      }
    }
  }
};

}  // namespace

std::expected<void, std::string> NativeTerms::open(const OpenArgs& args) {
  // Opening a registered id only moves and resizes its terminal; the given working directory is
  // not used.
  if (registered(args.term_id)) {
    set_bounds(args.term_id, args.frame, args.scale);
    return {};
  }
  if (!host_ || !host_->has_main_window()) return std::unexpected(std::string("main window not found"));
  const double scale = args.scale > 0 ? args.scale : 1;

  // The area is placed on the main loop; the open waits for it there.
  struct Attached {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<zelk::Result<SurfaceHost::Area>> area;
    bool ran = false;
  };
  // Shared with the posted task, which may still run after the wait below has given up.
  auto attached = std::make_shared<Attached>();
  {
    // A task the loop drops without running it still says so.
    struct Guard {
      std::shared_ptr<Attached> a;
      ~Guard() {
        if (!a) return;
        {
          std::lock_guard lock(a->mutex);
          a->ran = true;
        }
        a->ready.notify_all();
      }
    };
    // Once this block ends, the task holds the last reference. The guard's destructor therefore
    // runs when the task has finished or was thrown away, and its notify is what wakes the wait;
    // storing the area sends none.
    auto guard = std::make_shared<Guard>();
    guard->a = attached;
    if (!host_->post([host = host_, frame = args.frame, guard] {
          auto area = host->attach(frame);
          std::lock_guard lock(guard->a->mutex);
          guard->a->area = std::move(area);
        }))
      return std::unexpected(std::string("the main loop has ended"));
  }
  // This error stands if the task was dropped or the ten seconds pass without an area.
  zelk::Result<SurfaceHost::Area> area = zelk::fail("surface attach did not report back");
  {
    std::unique_lock lock(attached->mutex);
    attached->ready.wait_for(lock, std::chrono::seconds(10), [&] { return attached->ran || attached->area; });
    if (attached->area) area = std::move(*attached->area);
  }
  if (!area) return std::unexpected(area.error().message);
  const int widget = area->widget;
  // From here on an area exists, so an early exit must also have it removed; the removal is posted
  // because it belongs on the main loop.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    host_->post([host = host_, widget] { host->destroy(widget); });
    return std::unexpected(std::move(text));
  };

  auto loop = std::make_unique<Loop>();
  loop->id = args.term_id;
  loop->host = host_;
  loop->events = events_;
  loop->width = physical_pixels(args.frame.width, scale);
  loop->height = physical_pixels(args.frame.height, scale);
  // The render thread talks to the display over a connection of its own.
  loop->display = ::XOpenDisplay(area->display.c_str());
  if (!loop->display) return fail("not an X11 display");
  Renderer::XlibWindow window{loop->display, area->xid, loop->width, loop->height, image_limit_};
  auto renderer = Renderer::create_for_window(static_cast<float>(13 * scale), window);
  if (!renderer) return fail("no GPU device: " + renderer.error().message);
  loop->renderer = std::move(*renderer);
  auto [cols, rows] = loop->grid_size();

  session::PtyConfig config;
  config.program = default_shell(context_);
  config.working_dir = args.cwd ? *args.cwd : context_.cwd.string();
  if (config.working_dir.empty()) config.working_dir = ".";
  config.base_env = env_list(context_);
  // The screen model answers as an xterm does.
  config.env = {{"TERM", "xterm-256color"}};
  auto clamp16 = [](float v) {
    return static_cast<std::uint16_t>(std::clamp<double>(std::trunc(static_cast<double>(v)), 1, 65535));
  };
  // Rows come first here, while grid_size() returns columns first. Cell sizes are cut to whole
  // pixels: 8.6 becomes 8, and 0.4 is raised to 1.
  config.size = {rows, cols, clamp16(loop->renderer->atlas().cell_width()),
                 clamp16(loop->renderer->atlas().cell_height())};
  auto pty = session::PtySession::spawn(std::move(config));
  if (!pty) return fail("spawn shell: " + pty.error().message);
  loop->pty.emplace(std::move(*pty));
  loop->pty_events = loop->pty->take_events();
  if (!loop->pty_events) return fail("pty events already taken");
  loop->grid.emplace(GridTerminal::with_palette(cols, rows, zelk_term_core::Palette::default_palette()));
  // The program's questions (device attributes, cursor position) are answered.
  loop->grid->set_reply([p = &*loop->pty](std::string_view reply) { (void)p->write(reply); });  // a reply to an ended shell is dropped

  auto term = std::make_shared<Term>();
  term->widget = widget;
  loop->term = term;
  {
    // Two opens of one new id: the first to register keeps it, the other
    // stops its terminal again.
    std::lock_guard lock(mutex_);
    // The check at the top did not keep the lock, so another open of this id may have registered
    // during the slow set-up.
    if (terms_.contains(args.term_id)) {
      // The renderer and the shell are released before the window they use is removed.
      loop.reset();
      host_->post([host = host_, widget] { host->destroy(widget); });
      return {};
    }
    // Registered before the thread starts: controls sent in between wait in the queue for its
    // first pass.
    terms_[args.term_id] = term;
  }
  std::lock_guard lock(threads_mutex_);
  try {
    threads_.emplace_back([loop = std::shared_ptr<Loop>(std::move(loop))]() mutable {
      // Linux refuses thread names longer than 15 characters. The prefix takes 10, so the id
      // "terminal-7" shows as "zelk-term-termi".
      const std::string name = ("zelk-term-" + loop->id).substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
      const bool closed = loop->run();
      // Copies of both are needed after loop.reset() has freed the Loop.
      auto term = loop->term;
      auto host = loop->host;
      // Everything of the terminal goes before its area: the surface is
      // released while its window still stands.
      loop.reset();
      // end() stands on the left so that it is called in either case. To the right of a true
      // closed it would be skipped, the queue would stay open, and later questions would run into
      // their time limit.
      if (term->end() || closed) host->post([host, widget = term->widget] { host->destroy(widget); });
    });
  } catch (const std::system_error& e) {
    // The thread could not be started, so the entry is taken out and the id can be opened again.
    // threads_mutex_ is already held here; nothing in this class takes the two in the opposite
    // order.
    std::lock_guard terms_lock(mutex_);
    terms_.erase(args.term_id);
    return fail(e.what());
  }
  return {};
}

#else

// Nothing enters terms_ in this build, so an open ends with the error and the other commands find
// no terminal.
std::expected<void, std::string> NativeTerms::open(const OpenArgs& args) {
  if (registered(args.term_id)) return {};
  return std::unexpected(std::string("no GPU adapter: the GPU terminal is not built in this program"));
}

#endif

// An unknown id counts as success; only a terminal that is registered but whose thread has ended
// gives an error.
std::expected<void, std::string> NativeTerms::write(const std::string& id, std::string bytes) {
  std::lock_guard lock(mutex_);
  auto it = terms_.find(id);
  if (it == terms_.end()) return {};
  if (!it->second->send(Write{std::move(bytes)})) return std::unexpected(std::string(kClosedChannel));
  return {};
}

void NativeTerms::scroll(const std::string& id, std::int32_t lines) {
  std::lock_guard lock(mutex_);
  // a terminal whose thread has ended ignores it
  if (auto it = terms_.find(id); it != terms_.end()) (void)it->second->send(Scroll{lines});
}

void NativeTerms::focus(const std::string& id, bool focused) {
  std::lock_guard lock(mutex_);
  // a terminal whose thread has ended ignores it
  if (auto it = terms_.find(id); it != terms_.end()) (void)it->second->send(Focus{focused});
}

std::expected<void, std::string> NativeTerms::select(const std::string& id, const std::string& phase, double fx,
                                                     double fy) {
  // The phase is checked before the lookup, so an unknown phase is an error even for an unknown
  // id. c starts out as a Resize, but it is replaced on each path that goes on to send it.
  Ctrl c;
  const float x = static_cast<float>(fx), y = static_cast<float>(fy);
  if (phase == "start") c = SelectStart{x, y};
  else if (phase == "move") c = SelectMove{x, y};
  else if (phase == "clear") c = SelectClear{};
  else return std::unexpected(fmt::format("unknown select phase: {}", phase));
  std::lock_guard lock(mutex_);
  // a terminal whose thread has ended ignores it
  if (auto it = terms_.find(id); it != terms_.end()) (void)it->second->send(std::move(c));
  return {};
}

namespace {
// The caller must have released mutex_, or this wait of up to 500 ms would block the commands of
// the other terminals too. No term, which means an unknown id, gives an empty string. A question
// dropped at the thread's end returns early, with the same timed-out text.
std::expected<std::string, std::string> ask(const std::shared_ptr<Term>& term, Ctrl question,
                                            const std::shared_ptr<Answer>& answer, const char* timed_out) {
  if (!term) return std::string();
  if (!term->send(std::move(question))) return std::unexpected(std::string(kClosedChannel));
  auto v = answer->wait(std::chrono::milliseconds(500));
  if (!v) return std::unexpected(std::string(timed_out));
  return std::move(*v);
}
}  // namespace

std::expected<std::string, std::string> NativeTerms::copy(const std::string& id) {
  // The shared pointer keeps the Term alive after the lock is released, even if close() erases the
  // entry meanwhile.
  std::shared_ptr<Term> term;
  {
    std::lock_guard lock(mutex_);
    if (auto it = terms_.find(id); it != terms_.end()) term = it->second;
  }
  auto answer = std::make_shared<Answer>();
  return ask(term, Copy{answer}, answer, "copy timed out");
}

std::expected<std::string, std::string> NativeTerms::context(const std::string& id,
                                                             std::optional<std::uint64_t> max_lines) {
  std::shared_ptr<Term> term;
  {
    std::lock_guard lock(mutex_);
    if (auto it = terms_.find(id); it != terms_.end()) term = it->second;
  }
  auto answer = std::make_shared<Answer>();
  return ask(term, Context{context_lines(max_lines), answer}, answer, "terminal context read timed out");
}

void NativeTerms::set_bounds(const std::string& id, const Frame& frame, double scale) {
  // mutex_ is not held while the host is called, hence the second lookup below: the terminal may
  // have been closed in between. The host gets logical pixels, the render thread physical ones:
  // 800 by 600 at scale 1.5 is queued as 1200 by 900.
  int widget = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = terms_.find(id);
    if (it == terms_.end()) return;
    widget = it->second->widget;
  }
  if (host_ && host_->has_main_window())
    // with the main loop gone there is no window to move
    (void)host_->post([host = host_, widget, frame] { host->set_frame(widget, frame); });
  const std::uint32_t w = physical_pixels(frame.width, scale), h = physical_pixels(frame.height, scale);
  std::lock_guard lock(mutex_);
  // a terminal whose thread has ended ignores it
  if (auto it = terms_.find(id); it != terms_.end()) (void)it->second->send(Resize{w, h});
}

// Does not wait for the thread, which holds its own reference to the Term and can wind down after
// the entry is gone. The id is free for a new open() at once; an unknown id is ignored.
void NativeTerms::close(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = terms_.find(id);
  if (it == terms_.end()) return;
  // A running thread removes the area once it has let go of its surface;
  // after the thread has ended, the area goes now.
  if (!it->second->send(Close{}) && host_)
    // with the main loop gone the window goes with the process
    (void)host_->post([host = host_, widget = it->second->widget] { host->destroy(widget); });
  terms_.erase(it);
}

}  // namespace zelk_shell::cmd_native_term
