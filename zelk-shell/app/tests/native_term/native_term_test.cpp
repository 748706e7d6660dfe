// The native terminal on plain X windows of a stand-in window host: a real
// shell, its picture on the window, its end, the commands' answers.

#include "cmd_native_term/native_term.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk_term_core/color.hpp"
#include "zelk_test/support.hpp"

#if ZELK_SHELL_NATIVE_TERM
#include "zelk_term_gpu/atlas.hpp"
#endif

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Mesa's drivers keep a few allocations until the process ends and are
// unloaded before the leak check runs, which then cannot name them; they
// stay loaded here so it can, and are passed over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_\nleak:libLLVM\nleak:libdrm\n"; }

namespace {
const bool kSoftwareDevice = [] {
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (::access(icd, R_OK) == 0) ::setenv("VK_ICD_FILENAMES", icd, 0);
  (void)::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  return true;
}();
}  // namespace

namespace zelk_shell::cmd_native_term {
namespace {

// The main loop of the stand-in: one thread running posted tasks in order;
// its areas are X windows of a connection of its own.
class XHost final : public SurfaceHost {
 public:
  explicit XHost(Display* dpy) : dpy_(dpy), thread_([this] { loop(); }) {}
  ~XHost() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    tasks_.push_back(std::move(task));
    ready_.notify_all();
    return true;
  }
  bool has_main_window() override { return main_window; }
  zelk::Result<Area> attach(const Frame& frame) override {
    if (attach_error) return zelk::fail(*attach_error);
    ::Window w = ::XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), static_cast<int>(frame.x),
                                       static_cast<int>(frame.y), static_cast<unsigned>(std::max(frame.width, 1.0)),
                                       static_cast<unsigned>(std::max(frame.height, 1.0)), 0, 0, 0);
    ::XMapWindow(dpy_, w);
    ::XSync(dpy_, False);
    std::lock_guard lock(state_);
    windows_.push_back(w);
    ++attached;
    return Area{static_cast<int>(windows_.size()), w, DisplayString(dpy_)};
  }
  void set_frame(int widget, const Frame& frame) override {
    std::lock_guard lock(state_);
    frames.emplace_back(widget, frame);
  }
  void destroy(int widget) override {
    ::XDestroyWindow(dpy_, windows_.at(static_cast<std::size_t>(widget - 1)));
    ::XSync(dpy_, False);
    std::lock_guard lock(state_);
    destroyed.push_back(widget);
  }
  // Runs on the host's thread and waits for it.
  template <class F>
  auto on_loop(F f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    decltype(f()) out{};
    post([&] {
      out = f();
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return out;
  }
  ::Window window(int widget) { return windows_.at(static_cast<std::size_t>(widget - 1)); }
  Display* display() { return dpy_; }

  bool main_window = true;
  std::optional<std::string> attach_error;
  std::mutex state_;
  int attached = 0;
  std::vector<int> destroyed;
  std::vector<std::pair<int, Frame>> frames;

 private:
  void loop() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  Display* dpy_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::vector<::Window> windows_;
  std::thread thread_;
};

class Events final : public zelk_agents::EventSink {
 public:
  bool emit(const std::string& event, const zelk::Json& payload) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(event, payload);
    return true;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto& [e, p] : sent) n += e == name;
    return n;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, zelk::Json>> sent;
};

// Polls (no fixed sleep decides anything) up to a bound generous for a loaded machine.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

bool has_line(const std::string& text, const std::string& line) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto nl = text.find('\n', at);
    std::string_view l(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
    while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
    if (l == line) return true;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return false;
}

class NativeTerm : public ::testing::Test {
 protected:
  void SetUp() override {
#if !ZELK_SHELL_NATIVE_TERM
    GTEST_SKIP() << "the GPU renderer is not built here";
#endif
    dpy = ::XOpenDisplay(nullptr);
    if (!dpy) GTEST_SKIP() << "no X display";
    host = std::make_shared<XHost>(dpy);
    context.home = home.path();
    context.cwd = home.path();
    context.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"},
                   {"SHELL", "/bin/bash"}};
  }
  void TearDown() override {
    terms.reset();
    // Tasks still queued hold the host; they run (and let go) first.
    if (host) host->on_loop([] { return 0; });
    host.reset();
    if (dpy) ::XCloseDisplay(dpy);
  }
  NativeTerms& make(std::uint32_t image_limit = 0) {
    terms = std::make_unique<NativeTerms>(host, events, context, image_limit);
    return *terms;
  }
  // A shell that is a script of ours.
  void shell_script(const std::string& body) {
    const auto p = home.path() / "shell.sh";
    ASSERT_TRUE(zelk::fs::write_bytes(p, "#!/bin/bash\n" + body + "\n"));
    ::chmod(p.c_str(), 0755);
    context.env["SHELL"] = p.string();
  }
  std::string screen(const std::string& id) {
    auto r = terms->context(id, 1000);
    return r ? *r : "<" + r.error() + ">";
  }
  bool screen_has_line(const std::string& id, const std::string& line) {
    return eventually([&] { return has_line(screen(id), line); });
  }
  void type(const std::string& id, const std::string& text) { ASSERT_TRUE(terms->write(id, text)); }

  zelk_test::TempDir home;
  Display* dpy = nullptr;
  std::shared_ptr<XHost> host;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  zelk::repo::Context context;
  std::unique_ptr<NativeTerms> terms;
};

// Opening runs the user's shell on an area of the window; what it prints is
// drawn there; its exit tells the page once, leaves the id registered and
// makes the channel-bound commands say so until the page closes it.
TEST_F(NativeTerm, ABashIsDrawnOnItsAreaAndItsExitIsToldOnce) {
  auto& t = make();
  const Frame frame{0, 0, 480, 160};
  auto opened = t.open({"one", std::nullopt, frame, 1});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(t.registered("one"));
  type("one", "echo native-$((6*7))\r");
  ASSERT_TRUE(screen_has_line("one", "native-42")) << screen("one");

  // The picture of its region: the default background with the text drawn over it.
  const auto bg = zelk_term_core::Palette::default_palette().background;
  const auto want = [](float c) { return static_cast<int>(std::lround(c * 255)); };
  auto count_text_pixels = [&] {
    return host->on_loop([&] {
      XImage* img = ::XGetImage(host->display(), host->window(1), 0, 0, 480, 160, AllPlanes, ZPixmap);
      if (!img) return -1;
      int background = 0, other = 0;
      for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 480; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                    b = static_cast<int>(p & 0xFF);
          if (std::abs(r - want(bg.r)) <= 2 && std::abs(g - want(bg.g)) <= 2 && std::abs(b - want(bg.b)) <= 2)
            ++background;
          else
            ++other;
        }
      XDestroyImage(img);
      return background > 480 * 160 / 2 && other > 200 ? 1 : 0;
    });
  };
  EXPECT_TRUE(eventually([&] { return count_text_pixels() == 1; })) << "no text drawn on the background";

  type("one", "exit\r");
  ASSERT_TRUE(eventually([&] { return events->count(kClosedEvent) == 1; }));
  EXPECT_EQ(events->sent.back().second, zelk::Json({{"termId", "one"}}));
  EXPECT_TRUE(t.registered("one"));
  ASSERT_TRUE(eventually([&] { return !t.write("one", "x"); }));
  EXPECT_EQ(t.write("one", "x").error(), "sending on a closed channel");
  EXPECT_EQ(t.copy("one").error(), "sending on a closed channel");
  EXPECT_EQ(t.context("one", 5).error(), "sending on a closed channel");
  t.scroll("one", 3);  // no error for the others
  // Opening the id again only moves its area; no second shell.
  ASSERT_TRUE(t.open({"one", std::nullopt, {10, 10, 300, 100}, 1}));
  {
    std::lock_guard lock(host->state_);
    EXPECT_EQ(host->attached, 1);
  }
  t.close("one");
  EXPECT_FALSE(t.registered("one"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host->state_);
    return host->destroyed == std::vector<int>{1};
  }));
  terms.reset();
  EXPECT_EQ(events->count(kClosedEvent), 1u);
}

// Closing a running terminal ends its thread and shell without the event,
// and its area goes once the thread has let go of its surface.
TEST_F(NativeTerm, CloseEndsTheShellWithoutTheEvent) {
  shell_script("echo $$ > \"$HOME/pid\"; trap '' HUP; while :; do read -r line; done");
  auto& t = make();
  ASSERT_TRUE(t.open({"c", home.path().string(), {0, 0, 200, 80}, 1}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.path() / "pid"); }));
  std::string pid;
  ASSERT_TRUE(eventually([&] {
    auto text = zelk::fs::read_file(home.path() / "pid");
    pid = text ? *text : "";
    return !pid.empty() && pid.back() == '\n';
  }));
  pid.pop_back();
  t.close("c");
  t.close("c");
  EXPECT_FALSE(t.registered("c"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host->state_);
    return host->destroyed == std::vector<int>{1};
  }));
  // The hang-up is ignored: the kill after it ends the shell all the same.
  EXPECT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    return !stat.good() || line.find(") Z") != std::string::npos;
  }));
  terms.reset();
  EXPECT_EQ(events->count(kClosedEvent), 0u);
}

// Selection by fractions of the area, copying it, and input clearing it.
TEST_F(NativeTerm, SelectionCopiesTheCellsBetweenItsPointsAndInputClearsIt) {
  shell_script("printf 'alpha beta\\r\\ngamma delta\\r\\n'; stty -echo; while read -r l; do printf 'got %s\\r\\n' \"$l\"; done");
  auto& t = make();
  ASSERT_TRUE(t.open({"s", std::nullopt, {0, 0, 400, 200}, 1}));
  ASSERT_TRUE(screen_has_line("s", "gamma delta"));
  EXPECT_EQ(*t.copy("s"), "");
  ASSERT_TRUE(t.select("s", "move", 0.5, 0.5));  // no start: nothing
  EXPECT_EQ(*t.copy("s"), "");
  ASSERT_TRUE(t.select("s", "start", 0, 0));
  ASSERT_TRUE(t.select("s", "move", 1, 0));
  EXPECT_EQ(*t.copy("s"), "alpha beta");
  ASSERT_TRUE(t.select("s", "clear", 0, 0));
  EXPECT_EQ(*t.copy("s"), "");
  ASSERT_TRUE(t.select("s", "start", 0, 0));
  ASSERT_TRUE(t.select("s", "move", 0.001, 0.001));
  EXPECT_EQ(*t.copy("s"), "a");
  type("s", "more\r");
  ASSERT_TRUE(screen_has_line("s", "got more"));
  EXPECT_EQ(*t.copy("s"), "");
  EXPECT_EQ(t.select("s", "Start", 0, 0).error(), "unknown select phase: Start");
  auto last = t.context("s", 0);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->find('\n'), std::string::npos) << *last;
}

#if ZELK_SHELL_NATIVE_TERM
// Bounds in logical pixels with the scale (0 counts as 1) resize the screen
// and the shell's terminal.
TEST_F(NativeTerm, BoundsResizeTheShellsTerminal) {
  shell_script("stty -echo; while read -r l; do printf 'size %s\\r\\n' \"$(stty size)\"; done");
  auto& t = make();
  ASSERT_TRUE(t.open({"b", std::nullopt, {0, 0, 400, 200}, 0}));
  zelk_term_gpu::Atlas atlas(64, 13);
  auto size_line = [&](double w, double h) {
    return "size " + std::to_string(cells_in(physical_pixels(h, 1), atlas.cell_height())) + " " +
           std::to_string(cells_in(physical_pixels(w, 1), atlas.cell_width()));
  };
  type("b", "\r");
  ASSERT_TRUE(screen_has_line("b", size_line(400, 200))) << screen("b");
  t.set_bounds("b", {5, 6, 800, 300}, 0);
  type("b", "\r");
  ASSERT_TRUE(screen_has_line("b", size_line(800, 300))) << screen("b");
  std::lock_guard lock(host->state_);
  ASSERT_EQ(host->frames.size(), 1u);
  EXPECT_EQ(host->frames[0].second.width, 800);
  EXPECT_EQ(host->frames[0].second.x, 5);
}
#endif

// With the glyph image held to a small limit, a flood of distinct
// characters keeps the terminal drawing and answering.
TEST_F(NativeTerm, ALoweredImageLimitSurvivesAFloodOfCharacters) {
  shell_script(
      "for i in $(seq 0 40); do for j in $(seq 0 63); do printf \"\\\\u$(printf %04x $((0x4e00 + i * 64 + j)))\"; done; "
      "printf '\\r\\n'; done; printf 'flood done\\r\\n'; stty -echo; while read -r l; do printf 'after %s\\r\\n' \"$l\"; done");
  auto& t = make(64);
  ASSERT_TRUE(t.open({"f", std::nullopt, {0, 0, 640, 240}, 1}));
  ASSERT_TRUE(screen_has_line("f", "flood done")) << screen("f");
  type("f", "x\r");
  ASSERT_TRUE(screen_has_line("f", "after x")) << screen("f");
  EXPECT_EQ(events->count(kClosedEvent), 0u);
}

// Two opens of one new id at once: one terminal keeps the id, the other
// stops again and its area goes; closing the id leaves nothing standing.
TEST_F(NativeTerm, ConcurrentOpensOfOneIdKeepOneTerminal) {
  shell_script("stty -echo; while read -r l; do printf 'got %s\\r\\n' \"$l\"; done");
  auto& t = make();
  std::vector<std::expected<void, std::string>> results(2);
  {
    std::vector<std::jthread> openers;
    for (auto& r : results) openers.emplace_back([&] { r = t.open({"same", std::nullopt, {0, 0, 200, 80}, 1}); });
  }
  for (auto& r : results) ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(t.registered("same"));
  type("same", "x\r");
  ASSERT_TRUE(screen_has_line("same", "got x"));
  int attached = 0;
  {
    std::lock_guard lock(host->state_);
    attached = host->attached;
  }
  // Both raced (2 areas, one removed) or the second found the first (1 area).
  ASSERT_TRUE(attached == 1 || attached == 2) << attached;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host->state_);
    return static_cast<int>(host->destroyed.size()) == attached - 1;
  }));
  t.close("same");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host->state_);
    return static_cast<int>(host->destroyed.size()) == attached;
  }));
  terms.reset();
  EXPECT_EQ(events->count(kClosedEvent), 0u);
}

// Ids the terminal does not know, and opens that cannot place an area.
TEST_F(NativeTerm, UnknownIdsAndFailedOpens) {
  auto& t = make();
  EXPECT_TRUE(t.write("nope", "x"));
  EXPECT_EQ(*t.copy("nope"), "");
  EXPECT_EQ(*t.context("nope", std::nullopt), "");
  EXPECT_EQ(t.select("nope", "Start", 0, 0).error(), "unknown select phase: Start");
  EXPECT_TRUE(t.select("nope", "clear", 0, 0));
  t.close("nope");
  t.set_bounds("nope", {0, 0, 1, 1}, 1);
  struct Case {
    bool main_window;
    std::optional<std::string> attach_error;
    std::string error;
  };
  for (const Case& c : {Case{false, std::nullopt, "main window not found"},
                        Case{true, "not an X11 window (Wayland not yet supported)",
                             "not an X11 window (Wayland not yet supported)"}}) {
    host->main_window = c.main_window;
    host->attach_error = c.attach_error;
    auto r = t.open({"w", std::nullopt, {0, 0, 100, 100}, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(t.registered("w"));
  }
  std::lock_guard lock(host->state_);
  EXPECT_EQ(host->frames.size(), 0u);
}

TEST(NativeTermSizes, PixelsCellsAndContextLines) {
  EXPECT_EQ(physical_pixels(100, 0), 100u);
  EXPECT_EQ(physical_pixels(100, -2), 100u);
  EXPECT_EQ(physical_pixels(100.5, 1), 101u);
  EXPECT_EQ(physical_pixels(0.2, 1), 1u);
  EXPECT_EQ(physical_pixels(std::nan(""), 1), 1u);
  EXPECT_EQ(physical_pixels(1e12, 1), 4294967295u);
  EXPECT_EQ(cells_in(1, 8), 1u);
  EXPECT_EQ(cells_in(4294967295u, 1), 65535u);
  EXPECT_EQ(cells_in(100, 8), 12u);
  EXPECT_EQ(context_lines(0), 1u);
  EXPECT_EQ(context_lines(5000), 1000u);
  EXPECT_EQ(context_lines(std::nullopt), 200u);
  EXPECT_EQ(last_lines("a\r\nb\nc\n", 2), "b\nc");
  EXPECT_EQ(last_lines("a\nb", 9), "a\nb");
}

}  // namespace
}  // namespace zelk_shell::cmd_native_term
