// A native plugin whose library leaves a marker file as soon as it is loaded.

#include <cstdio>
#include <cstdlib>

#include "plugins/registry/registry.hpp"

namespace {

// The constructor attribute makes the dynamic loader run this function while the library is being
// opened, before create_plugin can be called, so the marker file proves loading itself and not
// later use. With ZELK_TEST_PLUGIN_MARKER unset nothing is written. The plugin object answers its
// hooks and commands with nothing.
__attribute__((constructor)) void leave_marker() {
  if (const char* path = std::getenv("ZELK_TEST_PLUGIN_MARKER")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fputs("loaded\n", f);
      std::fclose(f);
    }
  }
}

class Marker final : public zelk::plugin::ZelkPlugin {
 public:
  const char* name() const override { return "marker"; }
  const char* version() const override { return "0.1.0"; }
  zelk::plugin::HookResult on_checkpoint(const zelk::plugin::CheckpointInfo&) override { return std::nullopt; }
  zelk::plugin::HookResult on_session_end(const zelk::plugin::SessionEnd&) override { return std::nullopt; }
  std::optional<std::string> custom_command(std::string_view) override { return std::nullopt; }
};

}  // namespace

extern "C" zelk::plugin::ZelkPlugin* create_plugin() { return new Marker(); }
