#pragma once
// The desktop program's web-view framework over GTK 3 and WebKitGTK 4.1:
// windows that show the embedded page from a secure custom scheme (the
// content security policy travels as a response header), a bridge from the
// page's top frame to a handler with one reply per message, and events sent
// to every window's page. GTK stays out of this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::webview {

struct Asset {
  std::string mime;
  std::string bytes;
};
// The page's files by path ("/index.html"); nullopt answers 404.
using AssetProvider = std::function<std::optional<Asset>(std::string_view path)>;

struct WindowOptions {
  std::string label;  // "main", "popout-..."
  std::string title;
  int width = 1200;
  int height = 800;
  std::string path = "/index.html";  // on the program's scheme; or a full URL
  bool visible = true;
  // A floating panel: no decorations, not resizable, above other windows,
  // on every workspace, not in the taskbar.
  bool panel = false;
};

// One message of the page: its command name and arguments, where it came
// from, and whether it came from the program's own page in a window's top
// frame with that load's nonce.
struct Message {
  std::string window;  // the window label
  std::string name;
  Json args;
  std::string origin;  // the page's origin ("zelk-app://localhost")
  bool trusted = false;
};

// Answers one message once: true with the result, false with the error value.
using Respond = std::function<void(bool ok, const Json& value)>;
using MessageHandler = std::function<void(Message message, Respond respond)>;

struct AppOptions {
  std::string scheme = "zelk-app";  // assets answer at <scheme>://localhost/<path>
  std::string csp;                  // Content-Security-Policy of every asset
  AssetProvider assets;
  MessageHandler on_message;
  // Called when a window is asked to close; true lets it close, false keeps it
  // (the main window hides instead of closing).
  std::function<bool(const std::string& label)> on_close_requested;
  // Called on the main loop when a window's page has loaded.
  std::function<void(const std::string& label, const std::string& uri)> on_loaded;
  bool console_to_stdout = false;
  // Called on the main loop when a window has moved (its outer position).
  std::function<void(const std::string& label, int x, int y)> on_moved;  // the page's console messages go to standard output
};

class App {
 public:
  // Initialises GTK; fails when there is no display.
  static std::unique_ptr<App> create(AppOptions options, std::string* error);
  virtual ~App() = default;

  virtual bool open_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual bool show_window(const std::string& label) = 0;
  virtual bool hide_window(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) const = 0;
  virtual bool move_window(const std::string& label, int x, int y) = 0;
  virtual std::optional<std::pair<int, int>> window_position(const std::string& label) const = 0;
  // Calls `handler` on the main loop whenever Super+Shift+A is pressed,
  // whichever window has the focus. False when the key cannot be grabbed.
  virtual bool grab_super_shift_a(std::function<void()> handler) = 0;
  // A status icon with a menu of these items (label, action), announced to
  // the desktop's status-notifier watcher. False when it cannot be made.
  virtual bool set_tray(const std::string& id, const std::string& tooltip,
                        const std::vector<std::pair<std::string, std::function<void()>>>& items) = 0;
  virtual bool start_drag(const std::string& label) = 0;
  // Sends an event to the page of every window.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Runs `script` in the top frame of the window's page; false without such a window.
  virtual bool evaluate(const std::string& label, const std::string& script) {
    (void)label;
    (void)script;
    return false;
  }
  // A child window over the web view of the window `label`, at (x, y) from
  // the top-left corner of its content and w by h in logical pixels, for a
  // picture the program draws itself; X11 only. Call on the main loop. The
  // area's id, its X window and the display's name, or why there is none.
  struct OverlayArea {
    int id = 0;
    unsigned long xid = 0;
    std::string display;
  };
  virtual Result<OverlayArea> add_overlay(const std::string& label, int x, int y, int w, int h) {
    (void)label, (void)x, (void)y, (void)w, (void)h;
    return fail("overlays are not supported here");
  }
  // Moves and resizes an area; an unknown id does nothing. Main loop only.
  virtual void move_overlay(int id, int x, int y, int w, int h) { (void)id, (void)x, (void)y, (void)w, (void)h; }
  // Removes an area from its window; an unknown id does nothing. Main loop only.
  virtual void remove_overlay(int id) { (void)id; }
  // Runs `task` on the main loop's thread; false once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Runs the main loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // The origin of the program's own page.
  virtual std::string origin() const = 0;
};

}  // namespace zelk::webview
