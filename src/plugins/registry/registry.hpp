#pragma once
// The in-process plugin interface and its registry: built-in plugins chosen
// by name and native libraries asked for a plugin through `create_plugin`,
// both turned on in plugins.toml. `zelk status` lists them; `zelk doctor`
// counts them. Nothing calls their hooks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk::plugin {

struct PluginError {
  std::string message;
};
using HookResult = std::optional<PluginError>;  // none: success

struct CheckpointInfo {};
struct SessionInfo {};
struct IntentInfo {};
struct SessionEnd {
  std::optional<std::string> session_id;
};

// A native plugin is built against exactly this interface: the object it
// returns is used through these slots in this order.
class ZelkPlugin {
 public:
  virtual ~ZelkPlugin() = default;
  virtual const char* name() const = 0;
  virtual const char* version() const = 0;
  virtual HookResult on_checkpoint(const CheckpointInfo& info) = 0;
  virtual HookResult on_session_start(const SessionInfo&) { return std::nullopt; }
  virtual HookResult on_intent_logged(const IntentInfo&) { return std::nullopt; }
  virtual HookResult on_session_end(const SessionEnd& session) = 0;
  virtual std::optional<std::string> custom_command(std::string_view command) = 0;
};

// The exported entry of a native plugin library.
extern "C" {
using CreatePlugin = ZelkPlugin* (*)();
}

struct PluginConfig {
  std::vector<std::string> enabled;
  std::vector<std::string> custom_paths;
  // Read from the repository's `.zelk/plugins.toml`: a clone can carry that
  // file, so its native libraries are never loaded.
  bool from_repository = false;
};

PluginConfig toml_parse(std::string_view text);
// `<cwd>/.zelk/plugins.toml`, else `<home>/.zelk/plugins.toml`, else empty.
PluginConfig load_plugin_config(const repo::Context& context);

class PluginRegistry {
 public:
  // Warnings and "Loaded dynamic plugin" lines go to `err`, one write each.
  static PluginRegistry load_from_config(const PluginConfig& config, const repo::Context& context, std::ostream& err);
  std::vector<std::pair<std::string, std::string>> list() const;
  std::size_t size() const { return plugins_.size(); }

 private:
  std::vector<std::unique_ptr<ZelkPlugin>> plugins_;
};

// The built-in cost reporter, reading the sessions of the context's checkout.
std::unique_ptr<ZelkPlugin> make_cost_reporter(const repo::Context& context, std::uint32_t pid);

// The status section: "\n  🔌 N plugin(s) loaded:\n" and one line per plugin;
// nothing when none is loaded.
void print_status_section(const repo::Context& context, std::ostream& out, std::ostream& err, bool colour);
std::uint64_t plugin_count(const repo::Context& context, std::ostream& err);

}  // namespace zelk::plugin
