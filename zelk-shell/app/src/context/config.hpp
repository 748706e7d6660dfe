#pragma once
// What the program knows about itself before its first window: its name,
// version and identifier, the main window, the page's content security
// policy and its deep-link scheme; and which framework commands each window
// may call.

#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_shell::context {

struct WindowSpec {
  std::string label;
  std::string title;
  double width = 0;
  double height = 0;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSpec main_window;
  std::string csp;
  std::string deep_link_scheme;
};

const BuiltInConfig& built_in_config();

// The context the window framework starts from: the configuration checked and
// parsed, the package's identity.
struct ApplicationContext {
  std::string name;
  int version_major = 0, version_minor = 0, version_patch = 0;
  BuiltInConfig config;
  std::string dev_url;  // the development server, as a serialised URL
};

// Parses what the built-in texts hold; the first text that does not hold is
// the error.
zelk::Result<ApplicationContext> build_application_context(const BuiltInConfig& config);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. A text that does not hold ends the process with status 101 and one line
// on standard error, before any window exists.
ApplicationContext assemble_or_exit(const BuiltInConfig& config);

// "*" stands for any run of characters; everything else for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Whether a framework command key ("plugin:window|close") may be called from
// this window label by a page of the program's own content. Windows are
// "main" and "popout-*"; pages from anywhere else are refused.
bool admits(std::string_view key, std::string_view window_label, bool own_content);

// The keys the access list holds, sorted.
const std::vector<std::string_view>& allowed_keys();

// The URL opener's scope: only "mailto:*", "tel:*", "http://*" and "https://*".
bool opener_allows(std::string_view url);

// "Command {key} not allowed by ACL"
std::string not_allowed_text(std::string_view key);

}  // namespace zelk_shell::context
