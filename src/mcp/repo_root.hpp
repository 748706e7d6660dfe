#pragma once
// The working-tree root of the repository that holds a folder.

#include <filesystem>
#include <optional>

namespace zelk::mcp {

// The work tree of the repository found upwards from `dir`; nullopt outside
// one, or for a bare repository.
std::optional<std::filesystem::path> repo_workdir(const std::filesystem::path& dir);
// The same, falling back to `dir` itself.
std::filesystem::path repo_root_or_cwd(const std::filesystem::path& dir);

}  // namespace zelk::mcp
