/*
 * Holds start-up steps under fixed names and runs them in the order of the name list, whatever
 * order they were plugged in. Plugging only stores a step; nothing starts until `run`.
 */
#include "lifecycle/setup_hook.hpp"

#include <algorithm>

namespace zelk_shell::lifecycle {

const std::vector<std::string_view>& setup_step_names() {
  static const std::vector<std::string_view> names = {
      "menu events",        "host policy",        "agent policy",      "zelk program",   "tray",
      "deep links",         "watchdog",           "hud shortcut",      "approval socket", "ide bridge",
      "derudur",            "clips",              "brain hand-back",   "agent events",   "jira mirror",
      "places sweep",       "telemetry",          "automations",       "device presence", "team presence",
      "cloud heartbeat",    "roster sync",        "transcript backfill",
  };
  return names;
}

bool SetupHook::plug(std::string_view name, std::function<void()> run) {
  const auto& names = setup_step_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  // The stored name is a view, so the caller's characters must outlive the hook; a string literal
  // does.
  steps_.push_back({name, std::move(run)});
  return true;
}

std::vector<std::string> SetupHook::run() const {
  std::vector<std::string> ran;
  for (std::string_view name : setup_step_names()) {
    // Two steps under one name both run, in plug order, and the name is returned twice. An empty
    // function is accepted by `plug` but passed over here.
    for (const auto& step : steps_) {
      if (step.name != name || !step.run) continue;
      step.run();
      ran.emplace_back(name);
    }
  }
  return ran;
}

AppSettings load_app_settings() { return {}; }

}  // namespace zelk_shell::lifecycle
