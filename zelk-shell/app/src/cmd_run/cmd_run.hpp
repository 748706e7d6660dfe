#pragma once
// The project files that run-command detection reads, over the real file
// system: every call goes to the disk and no failure is an error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_shell::cmd_run {

struct Disk {
  std::filesystem::path root;
  // The whole file under the root as UTF-8 text; nothing for a missing file,
  // a directory, an unreadable file or text that is not UTF-8.
  std::optional<std::string> read(std::string_view relative) const;
  // Whether anything is at the path (links followed).
  bool exists(std::string_view relative) const;
};

}  // namespace zelk_shell::cmd_run
