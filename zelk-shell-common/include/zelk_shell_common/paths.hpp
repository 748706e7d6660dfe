#pragma once
// Where the desktop programs keep their files and where their children start.
// Both take the variables from the caller, which reads its environment once.

#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk_shell_common {

// `home` (else `userprofile`) joined with ".zelk"; "no HOME / USERPROFILE"
// when neither is given. Creates nothing.
zelk::Result<std::string> zelk_dir(const std::optional<std::string>& home, const std::optional<std::string>& userprofile);

struct SpawnDir {
  std::string dir;
  // The line to write to standard error when the request was not used.
  std::optional<std::string> warning;
};

// The directory a child starts in: the requested one, trimmed, when it names
// an existing directory; otherwise the home directory ("/" without one) and
// a warning, so a child never inherits the launching program's directory.
SpawnDir safe_spawn_dir(std::string_view requested, const std::optional<std::string>& home);

}  // namespace zelk_shell_common
