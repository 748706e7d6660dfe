#pragma once
// What the program stops when it quits, in a fixed order: the closing
// telemetry event, agent terminals, terminals, streamed agent turns, tracked
// child processes, live shared sessions and the IDE bridge's advertisement.
// It runs when the quit is asked for and again when the loop ends, so every
// step bears being run twice. The areas that own each step plug it in here;
// a step nobody plugged in is skipped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::lifecycle {

enum class StopOutcome : std::uint8_t { already_gone, ended_after_term, ended_after_kill, survived_kill };

struct TrackedChild {
  std::uint32_t pid = 0;
  std::string what;
};

enum class Level : std::uint8_t { info, warning };

struct TeardownSteps {
  std::function<void()> telemetry_on_shutdown;
  std::function<void()> agent_terminals_kill_all;
  std::function<void()> terminals_kill_all;
  std::function<void()> agent_streams_kill_all;
  // Takes every tracked child out of the table, which is left empty.
  std::function<std::vector<TrackedChild>()> take_tracked;
  // Terminates a child and its group: TERM, a short wait, then KILL.
  std::function<StopOutcome(std::uint32_t pid)> terminate_tree;
  std::function<void()> live_sessions_shutdown;
  std::function<void()> ide_bridge_shutdown;
  std::function<void(Level, const std::string& message, const zelk::Json& fields)> log;
};

// The names of the steps in the order they run, for the log and for tests.
const std::vector<std::string>& step_names();

// Runs the steps in order; returns the names of those that ran.
std::vector<std::string> teardown(const TeardownSteps& steps);

}  // namespace zelk_shell::lifecycle
