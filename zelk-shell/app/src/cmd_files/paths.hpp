#pragma once
// Where a path given by the page really leads, and whether it stays inside
// the repository it is meant for. The page names files in repositories that
// may come from anyone: a "..", a link leading out or a planted link at the
// last component must not let a read, write or git run reach a file outside.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

// The operating system's text for an errno value: "{message} (os error {n})".
std::string os_text(int err);
// The same for an error of the process runner or the file layer, whose
// message ends in the system's text: that text, with its number when known.
std::string os_text_of(const zelk::Error& error);

// The path with "." and ".." resolved and every symbolic link followed, the
// last component and dangling links included; the part that does not exist
// is taken as written. Relative paths are taken from `base`. Link chains
// longer than 40 end the resolution where they stand.
stdfs::path resolve_path(const stdfs::path& path, const stdfs::path& base);

// "path leaves the repository: {}" with the path as given.
std::string leaves_text(std::string_view given);

// The file `given` names for a command working in `repo_root` (a relative
// path is taken from the root), resolved; an error when it does not lie
// under the root made canonical.
zelk::Result<stdfs::path> inside_root(const stdfs::path& repo_root, std::string_view given);

// The work tree that holds the path lexically: the nearest folder above it
// (or itself) with a `.git` entry; none for a path under no work tree.
std::optional<stdfs::path> work_tree_of(const stdfs::path& absolute);

// An editor path (relative ones are taken from `cwd`), resolved. A path
// inside a work tree must resolve under that tree's canonical root; a path
// under no work tree is the user's own and passes.
zelk::Result<stdfs::path> editor_path(std::string_view given, const stdfs::path& cwd);

// Bytes that are not valid UTF-8 become U+FFFD.
std::string lossy(std::string_view text);
// Leading and trailing white space removed.
std::string trimmed(std::string_view text);

}  // namespace zelk_shell_lib::cmd_files
