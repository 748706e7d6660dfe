#pragma once
// Files on the repository's side (CLAUDE.md, AGENTS.md, .mcp.json, the
// sources that migration mirrors) come with clones. A link among them may
// lead anywhere, so each is reached only when it resolves inside the
// repository: a link leading out is an error that names it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::repo_files {

// The path with every link resolved (missing tail components kept), when it
// stays inside the root; else the error "<path> is a symbolic link leading
// out of the repository" (reason link).
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// A regular file inside the root, at most `max_bytes` long; a FIFO or device
// is refused without waiting on it. Reasons as for fs::read_file.
Result<std::string> read_text(const std::filesystem::path& root, const std::filesystem::path& path,
                              std::size_t max_bytes = std::size_t{8} << 20);

// Replaces the file inside the root through a temporary file and a rename,
// keeping its mode; a link inside the repository keeps pointing at the file.
Result<void> write(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view bytes);

// Removes the file when it resolves inside the root (the link itself when
// the name is one); false when nothing was there.
Result<bool> remove(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace zelk::repo_files
