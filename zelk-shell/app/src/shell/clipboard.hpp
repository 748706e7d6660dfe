#pragma once
// The desktop clipboard on GTK for the clip commands (event-loop thread only).

#include <memory>

#include "dispatch/services.hpp"

namespace zelk_shell::clipboard {

std::shared_ptr<dispatch::Clipboard> make_gtk_clipboard();

}  // namespace zelk_shell::clipboard
