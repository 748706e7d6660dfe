#pragma once

// The desktop-notification commands of the page's framework, on the desktop's
// notification server through libnotify.

#include <functional>
#include <optional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::notifications {

// The answer of one command: true with its value, false with the error text.
using Answer = std::function<void(bool ok, const zelk::Json& value)>;

// Runs `task` away from the main loop (showing waits on the bus).
using Spawn = std::function<void(std::function<void()> task)>;

// Answers `command` (the name after "plugin:notification|") and returns true,
// or returns false for a command not built here. `args` is the call's object.
bool answer(const std::string& command, const zelk::Json& args, const Spawn& spawn, const Answer& done);

}  // namespace zelk_shell::notifications
