#pragma once

// The URL opener command of the page's framework: a URL the access list's
// scope allows goes to the desktop's handler (xdg-open).

#include <functional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::opener {

using Answer = std::function<void(bool ok, const zelk::Json& value)>;
using Spawn = std::function<void(std::function<void()> task)>;

// Answers `command` (the name after "plugin:opener|") and returns true, or
// returns false for a command not built here.
bool answer(const std::string& command, const zelk::Json& args, const Spawn& spawn, const Answer& done);

}  // namespace zelk_shell::opener
