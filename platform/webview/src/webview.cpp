/*
 * Runs GTK windows that each hold a WebKit view, serves the page's files from a custom scheme and
 * carries JSON messages between page and program. GtkApp owns one Frame per window, and the C
 * callbacks get back to it through the Frame or app pointer they were registered with. A page's
 * message goes from the injected script to the message handler, and the answer returns through
 * post, which hands work from other threads to the main loop. Apart from emit and start_drag, the
 * methods that touch widgets act at once on the calling thread, so they belong on the main loop.
 */
#include "zelk/webview.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "zelk/url.hpp"

namespace zelk::webview {

namespace {

// The page's side of the bridge, injected into the top frame of each load.
// The nonce lives in this closure only, so a frame that did not get the
// script (an iframe, another site) cannot produce it.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const nonce = "@NONCE@";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelk;
  const listeners = new Map();
  const bridge = Object.freeze({
    invoke(name, args) {
      if (!handler) return Promise.reject("bridge unavailable");
      return handler.postMessage(JSON.stringify({ nonce, name, args: args === undefined ? {} : args }))
        .then((text) => {
          const r = JSON.parse(text);
          if (r.ok) return r.value;
          throw r.value;
        });
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
  });
  Object.defineProperty(window, "__ZELK_BRIDGE__", { value: bridge });
  Object.defineProperty(window, "__zelk_emit", {
    value: (event, payload) => {
      for (const key of [event, "*"]) {
        const set = listeners.get(key);
        if (set) for (const fn of Array.from(set)) { try { fn(event, payload); } catch (e) { console.error(e); } }
      }
    },
  });
})();)JS";

// Gives 32 hex digits of 4 bits each, 128 bits in all. The lock is there because all callers share
// one random_device.
std::string make_nonce() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> dist(0, 15);
  std::string out;
  for (int i = 0; i < 32; ++i) out.push_back("0123456789abcdef"[dist(device)]);
  return out;
}

class GtkApp;

// The signal handlers get the address of this struct as their data, so it lives on the heap and
// must stay in one place while they are connected.
struct Frame {
  GtkApp* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* overlay = nullptr;  // holds the view, and areas drawn by the program above it
  WebKitUserContentManager* content = nullptr;
  std::string nonce;
};

class GtkApp final : public App {
 public:
  // Registers the scheme on the default web context, which open_window also gives to its views, so
  // it is in place before the first load. The context keeps the raw this pointer for serve_asset.
  explicit GtkApp(AppOptions options) : options_(std::move(options)) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, options_.scheme.c_str(), &GtkApp::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  }

  ~GtkApp() override {
    // This runs before the members are destroyed, so the weak pointers into overlays_ still have a
    // valid place to be cleared.
    for (auto& [label, w] : windows_) {
      if (w->window) gtk_widget_destroy(w->window);
    }
  }

  std::string origin() const override { return options_.scheme + "://localhost"; }

  bool open_window(const WindowOptions& o) override {
    // Labels are the keys of windows_, so a second window with the same label is refused.
    if (windows_.count(o.label)) return false;
    auto w = std::make_unique<Frame>();
    w->app = this;
    w->label = o.label;
    w->content = webkit_user_content_manager_new();
    // Connected before the name is registered, so no message arrives unheard. The name zelk must
    // be the same here, in the registration below and in the script's messageHandlers.zelk.
    g_signal_connect(w->content, "script-message-with-reply-received::zelk", G_CALLBACK(&GtkApp::on_script_message),
                     w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "zelk", nullptr);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->content, "web-context",
                                           webkit_web_context_get_default(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), w.get());
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), o.width, o.height);
    w->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkApp::on_delete), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkApp::on_configure), w.get());
    if (o.panel) {
      gtk_window_set_decorated(GTK_WINDOW(w->window), FALSE);
      gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), TRUE);
      gtk_window_stick(GTK_WINDOW(w->window));
    }
    install_bridge(*w);
    std::string uri = o.path.find("://") != std::string::npos ? o.path : origin() + o.path;
    webkit_web_view_load_uri(w->view, uri.c_str());
    if (o.visible) gtk_widget_show_all(w->window);
    // Moving the unique_ptr leaves the Frame where it is, so the pointers given to the signals
    // above stay good.
    windows_[o.label] = std::move(w);
    return true;
  }

  bool has_window(const std::string& label) const override { return windows_.count(label) > 0; }

  bool show_window(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_widget_show_all(it->second->window);
    gtk_window_present(GTK_WINDOW(it->second->window));
    return true;
  }

  bool hide_window(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_widget_hide(it->second->window);
    return true;
  }

  bool is_visible(const std::string& label) const override {
    auto it = windows_.find(label);
    return it != windows_.end() && gtk_widget_get_visible(it->second->window);
  }

  bool move_window(const std::string& label, int x, int y) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_window_move(GTK_WINDOW(it->second->window), x, y);
    return true;
  }

  std::optional<std::pair<int, int>> window_position(const std::string& label) const override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(it->second->window), &x, &y);
    return std::pair{x, y};
  }

  // X matches the modifiers of a grab exactly, so each mix of LockMask and Mod2Mask needs a grab
  // of its own, four in all. The filter on_x_event then compares against the key code and calls
  // the handler stored here.
  bool grab_super_shift_a(std::function<void()> handler) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(x);
    shortcut_code_ = XKeysymToKeycode(x, XK_a);
    if (!shortcut_code_) return false;
    shortcut_ = std::move(handler);
    // The grab holds whatever lock keys are on.
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
      XGrabKey(x, shortcut_code_, Mod4Mask | ShiftMask | extra, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    gdk_window_add_filter(nullptr, &GtkApp::on_x_event, this);
    return true;
  }

  bool set_tray(const std::string& id, const std::string& tooltip,
                const std::vector<std::pair<std::string, std::function<void()>>>& items) override {
    if (indicator_) return false;
    tray_actions_.clear();
    GtkWidget* menu = gtk_menu_new();
    for (const auto& [label, action] : items) {
      GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
      // Each action gets a heap copy of its own, because the signal keeps its address while the
      // vector may move its elements as it grows.
      tray_actions_.push_back(std::make_unique<std::function<void()>>(action));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         (*static_cast<std::function<void()>*>(data))();
                       }),
                       tray_actions_.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    indicator_ = app_indicator_new(id.c_str(), "applications-development", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return false;
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // True means only that the task was queued: an unknown label or a missing pointer device is
  // found out later, on the main loop, and ignored. The 1 passed to GTK is the mouse button that
  // drags.
  bool start_drag(const std::string& label) override {
    return post([this, label] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      GdkDisplay* display = gdk_display_get_default();
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(it->second->window), 1, x, y, GDK_CURRENT_TIME);
    });
  }

  // The script is built on the caller's thread; only sending it waits for the main loop, and it
  // goes to the windows open by then. Event x with payload {"a":1} becomes a call with the
  // arguments "x" and {"a":1}. The && guard makes it do nothing in a page without the bridge, and
  // payload bytes that are not valid UTF-8 are replaced where dump would otherwise throw.
  void emit(const std::string& event, const Json& payload) override {
    std::string script = fmt::format("window.__zelk_emit && window.__zelk_emit({}, {});", Json(event).dump(),
                                     payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    post([this, script = std::move(script)] {
      for (auto& [label, w] : windows_)
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // True means the script was handed over. With no callback given, neither its result nor a script
  // error comes back.
  bool evaluate(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return true;
  }

  // Puts a drawing area into a GtkFixed laid over the view. The GtkFixed gives the area its
  // position, and destroying it takes the area along, which is how drop cleans up after a failure.
  Result<OverlayArea> add_overlay(const std::string& label, int x, int y, int width, int height) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    GtkWidget* area = gtk_drawing_area_new();
    // The program paints the area itself: GTK must not draw over it.
    gtk_widget_set_app_paintable(area, TRUE);
    // Nor paint an empty buffer of its own over it on every expose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    gtk_widget_set_double_buffered(area, FALSE);
#pragma GCC diagnostic pop
    // GTK reads a size request of -1 as the natural size, so anything below 1 is raised: a width
    // of 0 or -1 asks for 1 pixel.
    gtk_widget_set_size_request(area, std::max(width, 1), std::max(height, 1));
    GtkWidget* fixed = gtk_fixed_new();
    gtk_fixed_put(GTK_FIXED(fixed), area, x, y);
    gtk_overlay_add_overlay(GTK_OVERLAY(it->second->overlay), fixed);
    // Only the area itself takes the pointer; the rest goes to the page.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(it->second->overlay), fixed, TRUE);
    gtk_widget_show_all(fixed);
    // Creates the GdkWindow now, since the window may still be hidden and the caller needs the X
    // id on return.
    gtk_widget_realize(area);
    auto drop = [fixed] { gtk_widget_destroy(fixed); };
    GdkWindow* gdk_window = gtk_widget_get_window(area);
    if (!gdk_window) {
      drop();
      return fail("drawing area has no gdk window");
    }
    if (!GDK_IS_X11_WINDOW(gdk_window)) {
      drop();
      return fail("not an X11 window (Wayland not yet supported)");
    }
    // A GDK child window may have no X window behind it; this gives the area one of its own, whose
    // id is read below.
    if (!gdk_window_ensure_native(gdk_window)) {
      drop();
      return fail("drawing area has no window of its own");
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      drop();
      return fail("no gdk display");
    }
    if (!GDK_IS_X11_DISPLAY(display)) {
      drop();
      return fail("not an X11 display");
    }
    OverlayArea out;
    // Ids start at 1 and go up, so the id of a removed area is not handed out again.
    out.id = ++last_overlay_;
    out.xid = gdk_x11_window_get_xid(gdk_window);
    out.display = gdk_display_get_name(display);
    // The pointer clears itself when the window goes with its areas.
    Overlay& kept = overlays_[out.id];
    // A std::map keeps its elements in place, so the address of kept.fixed stays good for the weak
    // pointer until the entry is erased. After the window has gone, the entry remains with a null
    // fixed until remove_overlay.
    kept = Overlay{fixed, area};
    g_object_add_weak_pointer(G_OBJECT(fixed), reinterpret_cast<gpointer*>(&kept.fixed));
    return out;
  }

  void move_overlay(int id, int x, int y, int width, int height) override {
    auto it = overlays_.find(id);
    // Only fixed is cleared when the window goes, so area may be used only after this check.
    if (it == overlays_.end() || !it->second.fixed) return;
    gtk_widget_set_size_request(it->second.area, std::max(width, 1), std::max(height, 1));
    gtk_fixed_move(GTK_FIXED(it->second.fixed), it->second.area, x, y);
  }

  void remove_overlay(int id) override {
    auto it = overlays_.find(id);
    if (it == overlays_.end()) return;
    if (GtkWidget* fixed = it->second.fixed) {
      // The weak pointer is withdrawn first, because the field it writes to goes away with the
      // entry erased below.
      g_object_remove_weak_pointer(G_OBJECT(fixed), reinterpret_cast<gpointer*>(&it->second.fixed));
      gtk_widget_destroy(fixed);
    }
    overlays_.erase(it);
  }

  // The idle source owns the heap copy of the task: it runs once on the main loop and the last
  // callback then deletes it. G_PRIORITY_DEFAULT puts it ahead of GTK's redraws, which the usual
  // idle priority would not.
  bool post(std::function<void()> task) override {
    if (ended_) return false;
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  void run() override {
    gtk_main();
    ended_ = true;
  }

  void quit() override {
    // Set before the loop is told to stop, so tasks posted from here on are refused rather than
    // queued for a loop that may not run them.
    ended_ = true;
    gtk_main_quit();
  }

 private:
  // A fresh nonce for every load, placed in the top frame only.
  void install_bridge(Frame& w) {
    w.nonce = make_nonce();
    std::string source(kBridgeScript);
    // The 7 is the length of the placeholder. It has to stay in the script: without it find gives
    // npos and replace throws.
    source.replace(source.find("@NONCE@"), 7, w.nonce);
    // Left in place, an earlier load's script would run first and define the bridge with its
    // outdated nonce, and the new one would fail on the property already defined.
    webkit_user_content_manager_remove_all_scripts(w.content);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Frame*>(data);
    // The previous page knew only the old nonce, so a message it still sends no longer matches in
    // on_script_message.
    if (event == WEBKIT_LOAD_STARTED) w->app->install_bridge(*w);
    // WebKit also reports a load as finished after an error, so on_loaded is no proof that the
    // page arrived.
    if (event == WEBKIT_LOAD_FINISHED && w->app->options_.on_loaded) {
      const char* uri = webkit_web_view_get_uri(view);
      w->app->options_.on_loaded(w->label, uri ? uri : "");
    }
  }

  // Sees X events before GDK handles them. The modifiers are tested bit by bit, so with Caps Lock
  // on the state also holds LockMask and the shortcut still matches. The matching key is then
  // removed, and other events go on to GTK.
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type == KeyPress && e->xkey.keycode == app->shortcut_code_ && (e->xkey.state & Mod4Mask) &&
        (e->xkey.state & ShiftMask) && app->shortcut_) {
      app->shortcut_();
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Configure events come for a change of size as well as of place, so on_moved can be told the
  // same position again. FALSE lets GTK go on with its own handling.
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Frame*>(data);
    if (w->app->options_.on_moved) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
      w->app->options_.on_moved(w->label, x, y);
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Frame*>(data);
    const auto& close = w->app->options_.on_close_requested;
    // Without a callback the window may close. An answer of false leads to the TRUE below, which
    // stops GTK from destroying the window.
    bool allow = close ? close(w->label) : true;
    if (allow) {
      w->app->windows_.erase(w->label);  // the widget goes with the default handler
      return FALSE;
    }
    return TRUE;
  }

  bool own_page(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return false;
    auto parsed = url::parse(uri);
    return parsed && parsed->scheme == options_.scheme && parsed->host == "localhost" && !parsed->port;
  }

  // Unpacks one message and hands it on. Text that is not a JSON object leaves the name empty and
  // the trusted flag false, but the message still reaches the handler, which has to look at that
  // flag itself.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<Frame*>(data);
    GtkApp* app = w->app;
    Message m;
    m.window = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri) {
      auto parsed = url::parse(uri);
      m.origin = parsed ? parsed->scheme + "://" + parsed->host.value_or("") : "";
    }
    std::string nonce;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      auto parsed = json::parse(text ? text : "");
      g_free(text);
      if (parsed && parsed->is_object()) {
        if (auto it = parsed->find("name"); it != parsed->end() && it->is_string()) m.name = it->get<std::string>();
        if (auto it = parsed->find("args"); it != parsed->end()) m.args = *it;
        if (auto it = parsed->find("nonce"); it != parsed->end() && it->is_string()) nonce = it->get<std::string>();
      }
    }
    // All three must hold: a nonce was sent, it is the one of this window's current load, and the
    // view's address is the program's own page.
    m.trusted = !nonce.empty() && nonce == w->nonce && app->own_page(w->view);

    // The reply and the message's context are kept until the answer, which
    // may come from another thread; it is handed over on the main loop.
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
    // Shared by the copies of respond. It has no destructor that releases the two references;
    // respond does that, so a handler that never answers keeps them alive.
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCValue* value;
      std::atomic<bool> done{false};
    };
    auto pending = std::make_shared<Pending>(reply, value);
    Respond respond = [app, pending](bool ok, const Json& result) {
      // The exchange lets only the first answer through, even when two threads answer at once.
      if (pending->done.exchange(true)) return;
      // The script's invoke unwraps this: {"ok":true,"value":3} resolves to 3, while ok false
      // makes the promise reject with the value.
      Json envelope = {{"ok", ok}, {"value", result}};
      std::string text = envelope.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
      auto deliver = [pending, text = std::move(text)] {
        // A JavaScript value belongs to a context, so the answer is made in that of the message's
        // own value, which is why that value was kept.
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(pending->value), text.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->value);
      };
      if (!app->post(deliver)) {
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->value);
      }
    };
    if (app->options_.on_message) app->options_.on_message(std::move(m), std::move(respond));
    else respond(false, Json("no handler"));
    return TRUE;
  }

  // An empty path or / stands for /index.html. A missing asset, or no provider at all, gives a 404
  // with a short text body, and that answer carries the same headers as a found asset.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<Asset> asset;
    if (app->options_.assets) asset = app->options_.assets(path);
    std::string bytes = asset ? asset->bytes : std::string("not found");
    // The stream can be read after this function has returned, so it gets its own copy of the
    // bytes, which g_free releases along with the stream.
    void* copy = g_memdup2(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(bytes.size()), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    if (!asset) webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, asset ? asset->mime.c_str() : "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!app->options_.csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", app->options_.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, so only the response and the stream are unreferenced
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  AppOptions options_;
  std::map<std::string, std::unique_ptr<Frame>> windows_;
  struct Overlay {
    GtkWidget* fixed = nullptr;
    GtkWidget* area = nullptr;
  };
  std::map<int, Overlay> overlays_;
  int last_overlay_ = 0;
  // Atomic because post may read it from other threads.
  std::atomic<bool> ended_{false};
  std::function<void()> shortcut_;
  unsigned shortcut_code_ = 0;
  AppIndicator* indicator_ = nullptr;
  std::vector<std::unique_ptr<std::function<void()>>> tray_actions_;
};

}  // namespace

std::unique_ptr<App> App::create(AppOptions options, std::string* error) {
  // Unlike gtk_init, this returns false without a display instead of ending the program. It has to
  // come before the GtkApp constructor, which already uses WebKit.
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  return std::make_unique<GtkApp>(std::move(options));
}

}  // namespace zelk::webview
