/*
 * Runs the desktop program from its command line to the end of the process. It builds the shared
 * services, hands its links to an instance that is already running if there is one, and otherwise
 * creates the webview application and its windows. Messages from the page pass a trust check and
 * then go to a plugin handler or to the command dispatcher, and events flow back through the same
 * application object. Steps such as the tray, the shortcut and the watchdog start once the loop
 * runs. Callbacks hold references to locals of the run, which stay valid because the process exits
 * without unwinding them.
 */
#include "shell/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <glib-unix.h>

#include <boost/stacktrace.hpp>

#include "assets/asset_table.hpp"
#include "change_warm/change_warm.hpp"
#include "clips_watch/clips_watch.hpp"
#include "cmd_settings_prefs/cmd_settings_prefs.hpp"
#include "cmd_watcher/cmd_watcher.hpp"
#include "crash/crash.hpp"
#include "deep_link/deep_link.hpp"
#include "hud/hud_pos.hpp"
#include "lifecycle/reaper_seam.hpp"
#include "lifecycle/setup_hook.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"
#include "shell/notifications.hpp"
#include "updater/commands.hpp"
#include "shell/opener.hpp"
#include "lifecycle/teardown.hpp"
#include "terminal/registry.hpp"
#include "lifecycle/watchdog.hpp"
#include "telemetry/session.hpp"
#include "context/config.hpp"
#include "cmd_daemon/cmd_daemon.hpp"
#include "cmd_zelk/live.hpp"
#include "cmd_native_term/native_term.hpp"
#include "cmd_files/editor.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/services.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/pty.hpp"
#include "zelk/repo.hpp"
#include "zelk/runtime.hpp"
#include "zelk/webview.hpp"
#include "zelk_agents/agent_versions.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_shell {

namespace {

struct Options {
  bool trace = false;  // one line per bridge answer and page load on stdout
  // A script run once in each window of the program's own page when it has
  // first loaded, and further windows of that page to open; for checking the
  // bridge from the page's side. Given only on the command line.
  std::optional<std::string> script;
  std::vector<std::string> extra_windows;
};

// The windows as the window commands see them; answered on the main loop.
class Hud;

class Windows final : public dispatch::WindowHost {
 public:
  // The callback takes the place of the application for showing the HUD, because that window may
  // not exist yet and the Hud object knows how to make and place it.
  Windows(zelk::webview::App& app, std::function<void(bool)> hud) : app_(app), hud_(std::move(hud)) {}
  bool has_window(const std::string& label) override { return app_.has_window(label); }
  bool start_drag(const std::string& label) override { return app_.start_drag(label); }
  // The HUD is made when it is first shown.
  bool show_window(const std::string& label) override {
    // True here means the request was passed on: Hud::show does nothing while the HUD is disabled.
    if (label == "popout-hud" && hud_) {
      hud_(true);
      return true;
    }
    return app_.show_window(label);
  }
  bool hide_window(const std::string& label) override { return app_.hide_window(label); }
  bool window_visible(const std::string& label) override { return app_.is_visible(label); }

 private:
  zelk::webview::App& app_;
  std::function<void(bool)> hud_;
};

// The native terminals' drawing areas over the main window's page.
class NativeSurfaces final : public cmd_native_term::SurfaceHost {
 public:
  // Passes the native terminals' requests on to the application as overlays of the window labelled
  // "main", turning their fractional frames into whole pixels. The reference must outlive this
  // object.
  explicit NativeSurfaces(zelk::webview::App& app) : app_(app) {}
  bool post(std::function<void()> task) override { return app_.post(std::move(task)); }
  bool has_main_window() override { return app_.has_window("main"); }
  zelk::Result<Area> attach(const cmd_native_term::Frame& f) override {
    auto area = app_.add_overlay("main", pixels(f.x), pixels(f.y), pixels(f.width), pixels(f.height));
    if (!area) return std::unexpected(area.error());
    return Area{area->id, area->xid, area->display};
  }
  void set_frame(int widget, const cmd_native_term::Frame& f) override {
    app_.move_overlay(widget, pixels(f.x), pixels(f.y), pixels(f.width), pixels(f.height));
  }
  void destroy(int widget) override { app_.remove_overlay(widget); }

 private:
  // Saturated to the range of int; NaN is 0.
  static int pixels(double v) {
    // Converting NaN or a number beyond int's range would be undefined, so both are dealt with
    // before the cast. 3000000000.0 becomes 2147483647, and 10.7 becomes 10 because the cast drops
    // the fraction.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  }
  zelk::webview::App& app_;
};

// Ends the run through the teardown; set once the loop exists.
std::function<void(zelk::webview::App*)> quit_app;

// Lines are traced from the main loop and from runtime tasks; the lock keeps each line and its
// flush together.
std::mutex trace_mutex;
void trace(const Options& o, const std::string& line) {
  if (!o.trace) return;
  std::lock_guard lock(trace_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Carries events from the services to the page. True means the event was handed to the
// application, not that a page has handled it.
class Events final : public zelk_agents::EventSink {
 public:
  Events(zelk::webview::App& app, const Options& options) : app_(app), options_(options) {}
  bool emit(const std::string& event, const zelk::Json& payload) override {
    trace(options_, fmt::format("[event] {}: {}", event, zelk::json::dump(payload)));
    app_.emit(event, payload);
    return true;
  }

 private:
  zelk::webview::App& app_;
  const Options& options_;
};

constexpr const char* kHud = "popout-hud";

// The HUD: a floating panel on the page with ?hud=1, shown, hidden and
// toggled from the shortcut and the page, placed where it was last.
class Hud {
 public:
  Hud(zelk::webview::App& app, std::shared_ptr<dispatch::HudState> state, std::optional<std::filesystem::path> file,
      const Options& options)
      : app_(app), state_(std::move(state)), file_(std::move(file)), options_(options) {}

  // Does nothing while the HUD is disabled. The window is built on the first call and reused
  // afterwards, since hide() keeps it.
  void show() {
    if (!state_->enabled) return;
    if (app_.has_window(kHud)) reveal();
    else create();
  }
  void hide() { app_.hide_window(kHud); }
  void toggle() {
    if (!state_->enabled) return say("[HUD] toggle: HUD disabled in Settings \u2014 ignoring");
    if (!app_.has_window(kHud)) {
      say("[HUD] toggle: no window yet, creating");
      return create();
    }
    const bool visible = app_.is_visible(kHud);
    say(fmt::format("[HUD] toggle: window exists, visible={}", visible));
    if (visible) {
      say("[HUD] toggle: hiding");
      hide();
    } else {
      say("[HUD] toggle: revealing");
      reveal();
    }
  }
  // Called when the HUD window reports a new position. A repeat of the last one is dropped, so the
  // file is not rewritten for it. The first report of a run is always written, because nothing is
  // remembered yet.
  void moved(int x, int y) {
    if (saved_ && saved_->first == x && saved_->second == y) return;
    saved_ = std::pair{double(x), double(y)};
    if (file_) hud::write_pos(*file_, x, y);
    trace(options_, fmt::format("[HUD] position saved ({}, {})", x, y));
  }

 private:
  void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    trace(options_, line);
  }
  // The window is built invisible and then goes through reveal(), which moves it before showing
  // it, so it does not appear first in one place and then jump to another.
  void create() {
    zelk::webview::WindowOptions o;
    o.label = kHud;
    o.title = "Zelk HUD";
    o.width = 700;
    o.height = 148;
    o.path = "/index.html?hud=1";
    o.visible = false;
    o.panel = true;
    if (!app_.open_window(o)) return say("[HUD] create failed: the window could not be built");
    reveal();
  }
  // Only mode 0 brings back a remembered position: the one seen in this run if there is one, else
  // the one in the file. In other modes, or when neither exists, the window is shown without being
  // moved.
  void reveal() {
    std::optional<std::pair<double, double>> saved;
    if (state_->mode == 0) {
      saved = saved_;
      if (!saved && file_) saved = hud::read_pos(*file_);
    }
    say(saved ? fmt::format("[HUD] reveal: saved=Some(({}, {})) placed=false", saved->first, saved->second)
              : std::string("[HUD] reveal: saved=None placed=false"));
    if (saved) app_.move_window(kHud, hud::to_pixel(saved->first), hud::to_pixel(saved->second));
    const bool shown = app_.show_window(kHud);
    // The position is read back after showing, so the log line gives where the window really is
    // beside what was asked for.
    auto pos = app_.window_position(kHud);
    say(fmt::format("[HUD] reveal shown: show={} is_visible={} outer_position={}", shown, app_.is_visible(kHud),
                    pos ? fmt::format("({}, {})", pos->first, pos->second) : std::string("none")));
  }

  zelk::webview::App& app_;
  std::shared_ptr<dispatch::HudState> state_;
  std::optional<std::filesystem::path> file_;
  const Options& options_;
  std::optional<std::pair<double, double>> saved_;
};

// No value when the name cannot be read or is empty. Linux limits thread names to 15 characters
// and a terminator, so the buffer is ample.
std::optional<std::string> thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

// Keeps a report of a fault; when it cannot be kept the fault still reaches
// standard error.
void record_fault(const std::optional<std::filesystem::path>& home, const std::string& message,
                  const std::string& location) {
  // The thread name and the stack are those of the caller, so this has to run on the thread where
  // the fault happened.
  crash::Fault fault{message, location, thread_name(), boost::stacktrace::to_string(boost::stacktrace::stacktrace())};
  auto kept = crash::record(home, fault, std::chrono::system_clock::now());
  if (!kept) lifecycle::last_resort_note("the crash report", 0, kept.error().message, message);
}

// A terminate handler takes no arguments, so the home folder is kept here for it. It is set before
// the handler is installed.
std::optional<std::filesystem::path> g_home;

// An exception that leaves a thread ends the process; its report is kept first.
[[noreturn]] void on_terminate() {
  // This text stays when terminate was reached with no exception in flight, for example by
  // destroying a thread that is still joinable.
  std::string message = "terminate called without an active exception";
  if (auto e = std::current_exception()) {
    try {
      // Rethrowing is the way to learn the type: a standard exception gives its own text, anything
      // else the fixed one below.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "(non-string panic payload)";
    }
  }
  record_fault(g_home, message, "terminate");
  // A terminate handler must not return, so the process ends here whether or not the report could
  // be kept.
  std::abort();
}

}  // namespace

// Returns early with 2 for an unreadable script, 101 when the page is missing, 1 when the run
// folder or the application cannot be made, and 0 after handing over to another instance. Once the
// loop has run it does not return: the process exits at the bottom.
int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--trace") options.trace = true;
    // An option that needs a value is ignored when it is the last word. Other words are passed
    // over here, since links and --open are picked out of the arguments further down.
    if (a == "--script" && i + 1 < argc) {
      auto text = zelk::fs::read_file(argv[++i]);
      if (!text) {
        std::fprintf(stderr, "zelk-shell: --script: %s\n", text.error().message.c_str());
        return 2;
      }
      options.script = std::move(*text);
    }
    if (a == "--window" && i + 1 < argc) options.extra_windows.emplace_back(argv[++i]);
  }

  const context::ApplicationContext app_context = context::assemble_or_exit(context::built_in_config());
  if (!assets::find("/index.html")) {
    std::fputs("zelk-shell: the embedded page has no /index.html\n", stderr);
    return 101;
  }

  dispatch::Services services;
  services.context = zelk::repo::Context::from_process();
  g_home = services.context.home;
  std::set_terminate(on_terminate);
  // Faults in commands are kept through the same report as a terminate, with the command's name as
  // the location. The home folder is captured by value.
  services.on_fault = [home = services.context.home](const std::string& command, const std::string& what) {
    record_fault(home, what, "command " + command);
  };
  services.state.put(std::make_shared<zelk_agents::agent_versions::AgentVersionStore>(
      zelk_agents::bin_resolve::Lookup::of(services.context), services.context.clock));
  auto hud_state = std::make_shared<dispatch::HudState>();
  services.state.put(hud_state);
  // The local pointer is kept because the teardown must end the terminals of this same registry.
  auto terminals = std::make_shared<terminal::PtyRegistry>();
  services.state.put(terminals);
  services.state.put(std::make_shared<zelk_shell_lib::cmd_files::EditorWriteTracker>());
  services.state.put(std::make_shared<zelk_shell_lib::cmd_daemon::DaemonHandle>());
  services.state.put(std::make_shared<cmd_watcher::WatcherRegistry>());
  services.state.put(std::make_shared<live::Registry>());
  // The change-summary cache is not built in this program yet: HEAD moves
  // are followed and nothing is warmed.
  services.state.put(std::make_shared<change_warm::CommitWatchRegistry>(
      [](const std::string&, const std::string&) {},
      [&services](std::function<void()> task) { services.rt().spawn_blocking(std::move(task)); }));
  // Declared ahead of the callbacks that capture it by reference, and filled once the application
  // exists. Until then it is null, which on_moved checks.
  std::unique_ptr<Hud> hud;
  dispatch::Dispatcher dispatcher(services);

  // One instance per user: a second start hands its zelk:// links to the
  // running one and ends.
  auto pending = std::make_shared<deep_link::Pending>();
  services.state.put(pending);
  const auto links = deep_link::links_in(std::vector<std::string>(argv + 1, argv + argc));
  std::optional<std::filesystem::path> instance_socket;
  // Without a home folder there is no socket, so this start neither looks for a running instance
  // nor listens for later ones.
  if (services.context.home) {
    auto dir = deep_link::run_dir(*services.context.home);
    if (!dir) {
      std::fprintf(stderr, "zelk-shell: %s\n", dir.error().message.c_str());
      return 1;
    }
    instance_socket = *dir / "zelk-shell.sock";
    auto handed = deep_link::hand_over(*instance_socket, links);
    // Only a successful result that holds true ends this start. An error, or false for no instance
    // taking the links, lets it go on as the running program.
    if (handed && *handed) {
      trace(options, "[shell] handed over to the running instance");
      return 0;
    }
  }
  pending->push(links);

  const auto& config = app_context.config;
  // Null until the application has been created; the callbacks below are built before that and
  // test it.
  zelk::webview::App* app_ptr = nullptr;
  zelk::webview::AppOptions app_options;
  app_options.csp = config.csp;
  app_options.assets = [](std::string_view path) -> std::optional<zelk::webview::Asset> {
    auto a = assets::find(path);
    if (!a) return std::nullopt;
    return zelk::webview::Asset{std::move(a->mime), std::move(a->bytes)};
  };
  app_options.on_moved = [&hud](const std::string& label, int x, int y) {
    if (label == kHud && hud) hud->moved(x, y);
  };
  // The labels whose script has already run, so a reload of a window does not run it again.
  std::set<std::string> scripted;
  app_options.console_to_stdout = options.script.has_value();
  app_options.on_loaded = [&](const std::string& label, const std::string& uri) {
    trace(options, fmt::format("[shell] loaded {} {}", label, uri));
    // The slash after the origin matters: without it, an address whose host merely begins with the
    // same text would match. The label is inserted last, so loading a foreign page does not use up
    // the window's one run. The script is wrapped in a block where zelkWindow is the label as a
    // quoted string, such as "main".
    if (options.script && app_ptr && uri.starts_with(app_ptr->origin() + "/") && scripted.insert(label).second)
      app_ptr->evaluate(label, fmt::format("{{ const zelkWindow = {};\n{}\n}}", zelk::json::dump(zelk::Json(label)),
                                           *options.script));
  };
  // Closing the main window hides it; the program goes on until it is quit.
  static std::atomic<bool> quitting{false};
  // False keeps the window, true lets it close. Windows other than the main one really close, and
  // so does the main one once quitting is set.
  app_options.on_close_requested = [&](const std::string& label) {
    if (label == "main" && app_ptr && !quitting.load()) {
      app_ptr->hide_window(label);
      return false;
    }
    return true;
  };
  // The self-updater: verified releases wait in ~/.zelk/updates until
  // installed over this program's own file.
  char self[4096] = {0};
  // readlink adds no terminator and returns the length, so the path is built from that length. A
  // failure gives -1 and leads to an empty path.
  const ssize_t self_len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  updater::Commands updates(updater::built_in_settings(app_context.config.version),
                            services.context.home ? *services.context.home / ".zelk" / "updates" : std::filesystem::path(),
                            self_len > 0 ? std::filesystem::path(std::string(self, static_cast<std::size_t>(self_len)))
                                         : std::filesystem::path());
  // Every message from a page enters here. Untrusted ones are refused first; names starting with
  // "plugin:" must also be admitted for their window before a handler sees them; the rest go to
  // the dispatcher. Each path must end in one answer, or the page's call would stay pending.
  app_options.on_message = [&](zelk::webview::Message m, zelk::webview::Respond respond) {
    // Wraps the response so each answer is traced under its command's name. The name is copied,
    // because the answer may come long after the message is gone.
    auto answer = [&options, name = m.name, respond](bool ok, const zelk::Json& value) {
      trace(options, fmt::format("[bridge] {} {}: {}", ok ? "reply" : "error", name, zelk::json::dump(value)));
      respond(ok, value);
    };
    // Own commands are checked only for where they come from: the program's
    // page in a window's top frame with that load's nonce.
    if (!m.trusted) return answer(false, zelk::Json(context::not_allowed_text(m.name)));
    if (m.name.starts_with("plugin:")) {
      if (!context::admits(m.name, m.window, true)) return answer(false, zelk::Json(context::not_allowed_text(m.name)));
      constexpr std::string_view kNotification = "plugin:notification|";
      // The handler gets the name without its prefix: "plugin:notification|notify" arrives as
      // "notify". When it returns false it has not answered, and control falls through to the "not
      // built yet" error at the end of this block.
      if (m.name.starts_with(kNotification) &&
          notifications::answer(
              m.name.substr(kNotification.size()), m.args,
              [&services](std::function<void()> task) { services.rt().spawn_blocking(std::move(task)); }, answer))
        return;
      constexpr std::string_view kOpener = "plugin:opener|";
      if (m.name.starts_with(kOpener) &&
          opener::answer(
              m.name.substr(kOpener.size()), m.args,
              [&services](std::function<void()> task) { services.rt().spawn_blocking(std::move(task)); }, answer))
        return;
      constexpr std::string_view kDialog = "plugin:dialog|";
      // No spawner is passed here: GTK dialogs must be made on the main loop, and the answer comes
      // from their response signal.
      if (m.name.starts_with(kDialog) && dialogs::answer(m.name.substr(kDialog.size()), m.args, answer)) return;
      constexpr std::string_view kUpdater = "plugin:updater|";
      if (m.name.starts_with(kUpdater)) {
        std::string command = m.name.substr(kUpdater.size());
        // Runs off the main loop, so the windows stay responsive. The task refers to the updater
        // object by reference, which holds because that object is not destroyed before the process
        // exits.
        services.rt().spawn_blocking([&updates, command, args = std::move(m.args), answer] {
          auto r = updates.run(command, args);
          // The result has two layers: no value at all for a command the updater does not know,
          // then an error or the value of one that ran.
          if (!r) return answer(false, zelk::Json(fmt::format("framework command plugin:updater|{} is not built yet", command)));
          if (!*r) return answer(false, zelk::Json(r->error().message));
          answer(true, **r);
        });
        return;
      }
      return answer(false, zelk::Json(fmt::format("framework command {} is not built yet", m.name)));
    }
    dispatch::CommandRequest request{
        m.name, std::move(m.args), dispatch::CallingWindow{m.window, true},
        dispatch::ReplyHandle(m.name, [answer](const std::string&, std::uint32_t, std::uint32_t,
                                               const dispatch::Reply& r) { answer(r.ok, r.value); })};
    // False means no command has this name and no reply will come through the handle, so the error
    // is sent from here.
    if (!dispatcher.dispatch(std::move(request))) answer(false, zelk::Json(dispatch::not_found_text(m.name)));
  };

  std::string error;
  auto app = zelk::webview::App::create(std::move(app_options), &error);
  if (!app) {
    std::fprintf(stderr, "zelk-shell: %s\n", error.c_str());
    return 1;
  }
  // From here on the callbacks above can reach the application. The HUD and the services that need
  // it are filled in next, before a window is opened.
  app_ptr = app.get();
  hud = std::make_unique<Hud>(*app, hud_state, hud::pos_file(services.context.home), options);
  services.windows = std::make_shared<Windows>(*app, [&hud](bool) { hud->show(); });
  services.events = std::make_shared<Events>(*app, options);
  services.clipboard = clipboard::make_gtk_clipboard();
  auto native_terms = std::make_shared<cmd_native_term::NativeTerms>(std::make_shared<NativeSurfaces>(*app),
                                                                     services.events, services.context);
  services.state.put(native_terms);

  // The quit runs the teardown when it is asked for and again when the loop
  // has ended; the areas that own its steps plug them in.
  static lifecycle::TeardownSteps teardown_steps;
  static telemetry::Session telemetry_session;
  static const zelk::repo::Context* telemetry_context = &services.context;
  // These steps capture nothing but reach their data through statics, because the signal callback
  // below must convert to a plain function pointer and so cannot carry captures either.
  teardown_steps.telemetry_on_shutdown = [] { telemetry_session.on_shutdown(*telemetry_context); };
  lifecycle::plug_child_reaper(teardown_steps);
  static std::shared_ptr<terminal::PtyRegistry> terminal_registry = terminals;
  // Held weakly: the native terminals end with the services that own them.
  static std::weak_ptr<cmd_native_term::NativeTerms> native_registry = native_terms;
  // The terminals in both registries are closed first, and the remaining children are ended after
  // that.
  teardown_steps.terminals_kill_all = [] {
    terminal_registry->kill_all();
    if (auto native = native_registry.lock()) native->close_all();
    // The program ends right after the teardown: the hang-ups' later kills
    // would die with it, so a program ignoring SIGHUP is killed here.
    zelk::pty::end_all_children(std::chrono::milliseconds(400));
  };
  teardown_steps.log = [&options](lifecycle::Level level, const std::string& message, const zelk::Json& fields) {
    trace(options, fmt::format("[shell] {}{} {}", level == lifecycle::Level::warning ? "warning: " : "", message,
                               zelk::json::dump(fields)));
  };
  // SIGINT and SIGTERM quit cleanly through the main loop, as the tray does.
  static auto quit_now = [](zelk::webview::App* a) {
    // Set before anything else, so that a close request for the main window during the quit is let
    // through instead of hiding the window.
    quitting = true;
    lifecycle::teardown(teardown_steps);
    a->quit();
  };
  quit_app = quit_now;
  // GLib calls this from the main loop and not inside the signal handler, so the teardown may take
  // locks and allocate memory.
  auto quit = [](gpointer data) -> gboolean {
    quit_now(static_cast<zelk::webview::App*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, app.get());
  g_unix_signal_add(SIGTERM, quit, app.get());

  // What starts beside the windows once the loop runs, in its fixed order.
  std::unique_ptr<deep_link::InstanceSocket> instance;
  lifecycle::SetupHook setup;
  setup.plug("deep links", [&] {
    if (!instance_socket) return;
    zelk::webview::App* a = app.get();
    // The links are queued before the event is posted, and the event carries none of them: a page
    // that hears it finds them in the pending list. The window calls go through post so that they
    // run on the loop.
    auto listening = deep_link::InstanceSocket::listen(*instance_socket, [a, pending, &options](std::vector<std::string> urls) {
      trace(options, fmt::format("[shell] zelk:// link opened ({})", urls.size()));
      pending->push(std::move(urls));
      a->post([a] {
        a->show_window("main");
        a->emit("zelk://open-url", nullptr);
      });
    });
    if (listening) instance = std::move(*listening);
    else std::fprintf(stderr, "zelk-shell: deep links from other starts are off: %s\n", listening.error().message.c_str());
  });
  std::unique_ptr<lifecycle::Watchdog> watchdog;
  setup.plug("watchdog", [&] {
    zelk::webview::App* a = app.get();
    // The first callback lets the watchdog place tasks on the main loop, which shows whether it
    // still turns. The second is told how long it was silent and only writes a warning.
    watchdog = std::make_unique<lifecycle::Watchdog>(
        [a](std::function<void()> task) { return a->post(std::move(task)); },
        [](std::uint64_t silent) {
          std::fprintf(stderr,
                       "[zelk-shell] warning: main thread went quiet but the sample clears it; not recovering "
                       "silent_secs=%llu evidence=\"the sample could not be read\"\n",
                       static_cast<unsigned long long>(silent));
        });
  });
  setup.plug("hud shortcut", [&] {
    // Settings are read before the key is grabbed, so the first press sees the right state. The
    // key is grabbed even when the HUD is disabled, because toggle() checks the flag at each
    // press.
    hud_state->enabled = cmd_settings_prefs::load_app_settings(services.context).hud.enabled;
    if (app->grab_super_shift_a([&hud] { hud->toggle(); }))
      std::fputs("[HUD] \u2318\u21e7A registered\n", stderr);
    else
      std::fputs("[HUD] failed to register \u2318\u21e7A: the key cannot be grabbed\n", stderr);
  });
  // Held out here because the watcher has to outlive the step that starts it.
  std::unique_ptr<fs_watch::Watcher> screenshots;
  setup.plug("clips", [&] {
    clips_watch::Options o;
    o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    screenshots = clips_watch::start(services.context, services.events, o);
  });
  setup.plug("telemetry", [&services] {
    telemetry_session.on_startup(services.context, [&services](telemetry::Payload p) {
      // Delivery goes to a runtime task, so the start does not wait for the network.
      services.rt().spawn([p = std::move(p)] { telemetry::deliver(p, std::chrono::seconds(8)); });
    });
  });
  setup.plug("tray", [&] {
    zelk::webview::App* a = app.get();
    // The tray's quit takes the same path as the signals. A desktop without a tray gets a warning
    // and the program goes on.
    const bool made = a->set_tray("zelk-shell", "Zelk",
                                  {{"Open Zelk", [a] { a->show_window("main"); }},
                                   {"Show HUD", [&hud] { hud->toggle(); }},
                                   {"Quit Zelk", [a, &options] {
                                      trace(options, "[shell] quit from the tray");
                                      quit_app(a);
                                    }}});
    if (!made) std::fputs("[zelk-shell] warning: menu-bar tray init failed\n", stderr);
  });
  // Queued now but run by the loop, after the windows below have been opened.
  app->post([&setup] { (void)setup.run(); });

  zelk::webview::WindowOptions main_window;
  main_window.label = config.main_window.label;
  main_window.title = config.main_window.title;
  main_window.width = static_cast<int>(config.main_window.width);
  main_window.height = static_cast<int>(config.main_window.height);
  // A second pass over the arguments, as the window's options exist only now. It changes nothing
  // but the path of the main window.
  for (int i = 1; i < argc; ++i) {
    // A page other than the program's own, for checking what such a page may do.
    if (std::string_view(argv[i]) == "--open" && i + 1 < argc) main_window.path = argv[++i];
  }
  app->open_window(main_window);
  for (const auto& label : options.extra_windows) {
    // Copies the main window's size, then sets the path back to the program's own page, so --open
    // does not affect these windows.
    zelk::webview::WindowOptions extra = main_window;
    extra.label = label;
    extra.title = "Zelk " + label;
    extra.path = "/index.html";
    app->open_window(extra);
  }
  // Blocks until the application quits. The teardown after it also covers a loop that ended
  // without going through quit_now.
  app->run();
  lifecycle::teardown(teardown_steps);
  trace(options, "[shell] quit");
  // The watchdog stops and the instance socket goes. The windows and the
  // framework are left standing: tasks still running on the runtime may yet
  // answer or emit into them (the ended loop drops what they post), so the
  // process ends without tearing them down under those tasks.
  watchdog.reset();
  instance.reset();
  // _Exit runs no destructors and does not flush the standard streams, so buffered output would be
  // lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace zelk_shell
