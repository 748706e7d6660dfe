#pragma once
// A picture of the machine's resource use for the page: CPU and memory, the
// memory of this program's processes and of the coding agents it drives,
// and the space on the disk where the work lives. Read from /proc on each
// call; CPU figures are measured since the previous call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_resources {

// Whether a process of this name counts: "zelk-" names, "zelk_shell", and the agents.
bool counted(std::string_view name);

// Free and total bytes of the file system of the first candidate that answers:
// the root text (trimmed), the worktree root, then HOME; each by its nearest
// existing ancestor. Zero and zero when none does.
std::pair<std::uint64_t, std::uint64_t> disk_figures(const zelk::repo::Context& context, const std::optional<std::string>& root,
                                                     const std::optional<std::filesystem::path>& copies_root);

zelk::Json resource_snapshot(const zelk::repo::Context& context, const std::optional<std::string>& root);

}  // namespace zelk_shell::cmd_resources
