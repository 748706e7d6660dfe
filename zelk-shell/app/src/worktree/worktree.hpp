#pragma once
// The places of derudud worktrees: their root folder and the project id a
// repository's copies are kept under.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/repo.hpp"

namespace zelk_shell::worktree {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);
// "p-" and the lower-case hex (no leading zeros) of the hash of the path's
// bytes followed by one 0xFF byte.
std::string project_id_for(std::string_view repo_path);

// `worktree_base_path` of ~/.zelk/credentials.json when it is an absolute
// path, else ~/.zelk/worktrees; nothing without a home.
std::optional<std::filesystem::path> derudud_root(const zelk::repo::Context& context);

}  // namespace zelk_shell::worktree
