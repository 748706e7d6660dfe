#pragma once
// What starts beside the windows once the event loop is ready, in a fixed
// order. The areas that own each step plug it in; a step nobody plugged in is
// skipped, and the order of the others never changes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_shell::lifecycle {

struct SetupStep {
  std::string_view name;
  std::function<void()> run;
};

// The step names in their order.
const std::vector<std::string_view>& setup_step_names();

// The program's own choice of steps, by name; names it does not know are a
// programming error and are refused with false.
class SetupHook {
 public:
  bool plug(std::string_view name, std::function<void()> run);
  // Runs the plugged steps in order; returns the names that ran.
  std::vector<std::string> run() const;

 private:
  std::vector<SetupStep> steps_;
};

// The application preferences the hook reads; the defaults until settings
// are built.
struct AppSettings {
  bool hud_enabled = true;
};
AppSettings load_app_settings();

}  // namespace zelk_shell::lifecycle
