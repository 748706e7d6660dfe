#include "context/config.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "zelk/url.hpp"

namespace zelk_shell::context {

const BuiltInConfig& built_in_config() {
  static const BuiltInConfig config{
      "Zelk",
      "0.19.55",
      "dev.zelk.shell",
      {"main", "Zelk", 1200, 780},
      "default-src 'self'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' blob:; style-src 'self' "
      "'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self' data: blob:; "
      "connect-src 'self' https: wss: http://localhost:1420 ws://localhost:1420; frame-src 'self' https: blob: "
      "data:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'",
      "zelk",
  };
  return config;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-tracking point per star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
// plugin -> commands the page may call.
struct Grant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

const std::vector<Grant>& grants() {
  // "(2)" in a comment: the command is granted by two identical entries.
  static const std::vector<Grant> g = {
      {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version"}},
      {"dialog", {"message", "open" /* (2) */, "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted" /* (2) */, "list_channels", "notify" /* (2) */,
                        "permission_state", "register_action_types", "register_listener", "remove_active",
                        "request_permission" /* (2) */, "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit" /* (2) */, "restart" /* (2) */}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "set_webview_zoom",
                   "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused" /* (2) */,
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top", "set_focus",
                  "set_fullscreen", "start_dragging", "theme", "title", "toggle_maximize"}},
  };
  return g;
}
}  // namespace

const std::vector<std::string_view>& allowed_keys() {
  static const std::vector<std::string_view> keys = [] {
    static std::vector<std::string> storage;
    for (const auto& g : grants())
      for (auto c : g.commands) storage.push_back(fmt::format("plugin:{}|{}", g.plugin, c));
    std::sort(storage.begin(), storage.end());
    return std::vector<std::string_view>(storage.begin(), storage.end());
  }();
  return keys;
}

bool admits(std::string_view key, std::string_view window_label, bool own_content) {
  if (!own_content) return false;
  if (!wildcard_match("main", window_label) && !wildcard_match("popout-*", window_label)) return false;
  const auto& keys = allowed_keys();
  return std::binary_search(keys.begin(), keys.end(), key);
}

bool opener_allows(std::string_view url) {
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (wildcard_match(pattern, url)) return true;
  return false;
}

std::string not_allowed_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

}  // namespace zelk_shell::context

namespace zelk_shell::context {

namespace {
bool number(std::string_view s, int& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

zelk::Result<ApplicationContext> build_application_context(const BuiltInConfig& config) {
  ApplicationContext ctx;
  ctx.name = config.product_name;
  ctx.config = config;
  // The version: three dotted numbers without leading zeros.
  std::string_view v = config.version;
  auto a = v.find('.');
  auto b = a == std::string_view::npos ? a : v.find('.', a + 1);
  if (b == std::string_view::npos || !number(v.substr(0, a), ctx.version_major) ||
      !number(v.substr(a + 1, b - a - 1), ctx.version_minor) || !number(v.substr(b + 1), ctx.version_patch))
    return zelk::fail(fmt::format("version `{}` is not a semantic version", config.version));
  if (config.csp.empty()) return zelk::fail("the content security policy is empty");
  if (config.main_window.label != "main") return zelk::fail("the first window is not labelled main");
  auto dev = zelk::url::parse("http://localhost:1420");
  if (!dev) return zelk::fail("the development server address is not a URL");
  ctx.dev_url = dev->href();
  if (config.deep_link_scheme.empty()) return zelk::fail("no deep-link scheme");
  return ctx;
}

ApplicationContext assemble_or_exit(const BuiltInConfig& config) {
  struct Job {
    const BuiltInConfig* config;
    zelk::Result<ApplicationContext> result = zelk::fail("not run");
  } job{&config};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->result = build_application_context(*j->config);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "zelk-shell: the generated application context failed during its creation: %s\n",
                 job.result.error().message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace zelk_shell::context
