/*
 * Runs the quit steps one after another and reports which ones were plugged in. Tracked children
 * are the one step with work here: they are taken from the table, stopped by pid and logged.
 */
#include "lifecycle/teardown.hpp"

#include <algorithm>

namespace zelk_shell::lifecycle {

// Entries pair by index with the `steps` array in `teardown`; a step added or moved in one must
// change in the other too, or the returned names will be wrong.
const std::vector<std::string>& step_names() {
  static const std::vector<std::string> names = {"telemetry",     "agent terminals", "terminals",
                                                 "agent streams", "tracked children", "live sessions",
                                                 "ide bridge"};
  return names;
}

namespace {

void sweep_children(const TeardownSteps& s) {
  std::vector<TrackedChild> children = s.take_tracked();
  // Sorting by pid gives the log a steady order, whatever order the table used.
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  std::uint64_t stopped = 0;
  for (const auto& child : children) {
    const StopOutcome outcome = s.terminate_tree ? s.terminate_tree(child.pid) : StopOutcome::survived_kill;
    const zelk::Json fields = {{"pid", child.pid}, {"what", child.what}};
    switch (outcome) {
      case StopOutcome::already_gone:
        // This continues the outer loop, so a child that had already ended is neither logged nor
        // counted. With one such child and one ended by TERM, the count is 1.
        continue;
      case StopOutcome::survived_kill:
        if (s.log) s.log(Level::warning, "child outlived SIGKILL at shutdown", fields);
        break;
      case StopOutcome::ended_after_term:
      case StopOutcome::ended_after_kill:
        if (s.log) s.log(Level::info, "stopped a child at shutdown", fields);
        break;
    }
    ++stopped;
  }
  if (stopped && s.log) s.log(Level::info, "stopped children at quit", zelk::Json{{"count", stopped}});
}

}  // namespace

std::vector<std::string> teardown(const TeardownSteps& s) {
  const std::function<void()> steps[] = {
      s.telemetry_on_shutdown,
      s.agent_terminals_kill_all,
      s.terminals_kill_all,
      s.agent_streams_kill_all,
      s.take_tracked ? std::function<void()>([&s] { sweep_children(s); }) : std::function<void()>(),
      s.live_sessions_shutdown,
      s.ide_bridge_shutdown,
  };
  std::vector<std::string> ran;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    if (!steps[i]) continue;
    steps[i]();
    ran.push_back(step_names()[i]);
  }
  return ran;
}

}  // namespace zelk_shell::lifecycle
