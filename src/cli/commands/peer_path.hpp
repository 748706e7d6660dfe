#pragma once
// Where a teammate's `file_path` may land in this checkout. Paths come from other machines
// through the live service, so a path that is absolute, climbs out with `..`, reaches into
// `.git` or runs through a link that leaves the work tree is refused before anything is written.

#include <filesystem>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::app::cmd::peer_path {

// The file under `root` that `file_path` names, or why it may not be written (the error's
// message: "empty path", "absolute path", "leaves the work tree", "inside .git",
// "links out of the work tree").
Result<std::filesystem::path> inside_work_tree(const std::filesystem::path& root, std::string_view file_path);

// The line that tells a skipped peer path: "  ⚠ {path} — skipped: {reason}\n".
std::string skip_line(std::string_view file_path, std::string_view reason, bool colour);

}  // namespace zelk::app::cmd::peer_path
