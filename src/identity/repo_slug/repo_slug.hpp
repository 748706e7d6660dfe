#pragma once
// The slug that names the repository of a directory to the cloud service and
// in shared records: the origin remote's "owner/name", else a local slug.

#include <filesystem>
#include <optional>
#include <string>

namespace zelk::repo_slug {

// The working tree of the repository that contains `cwd`, found the way git
// finds it; nullopt outside a repository and for a bare one.
std::optional<std::filesystem::path> project_root(const std::filesystem::path& cwd);

// The slug for `cwd` (nullopt: the directory is not known, e.g. deleted):
// the origin's owner/name, else the canonical origin address, else the local
// slug of the root (or of `cwd` outside a repository), else "local/unknown".
std::string of_cwd(const std::optional<std::filesystem::path>& cwd);

}  // namespace zelk::repo_slug
