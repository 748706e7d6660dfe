#pragma once
// The page's file and message dialogs on GTK. One dialog is open at a time:
// a request while one is open is answered at once with an error, so no call
// waits behind a dialog nobody sees. Each dialog answers once: with the
// chosen paths, or null when it is dismissed or the program quits.

#include <functional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::dialogs {

using Answer = std::function<void(bool ok, const zelk::Json& value)>;

inline constexpr const char* kBusy = "another dialog is open; answer it first";

// On the main loop: answers `command` (the name after "plugin:dialog|") and
// returns true, or returns false for a command not built here.
bool answer(const std::string& command, const zelk::Json& args, const Answer& done);

}  // namespace zelk_shell::dialogs
