#pragma once
// Routines that set a repository up: which coding agents `zelk init` wires,
// the `.zelk/.gitignore` that keeps per-machine state out of git, and taking
// such files out of git's index when they were committed before.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::repo_setup {

// The agents offered, in menu order; a choice holds their indexes.
inline constexpr std::string_view kAgentNames[] = {"Claude Code", "VS Code", "Gemini CLI", "Cursor",
                                                   "Claude Desktop", "Aider", "OpenCode"};

// The indexes an `--agents` text names, in order of first mention; "all" and
// "none" decide at once. An item naming no agent is the error, its message
// the item trimmed, as typed.
Result<std::vector<std::size_t>> parse_agent_choice(std::string_view text);

// The entries under `.zelk/` that stay on this machine.
std::span<const std::string_view> local_state_entries();
// The ignore file's text for a new repository.
std::string gitignore_template();

// Keeps `<root>/.zelk/.gitignore` holding every local-state entry (written
// from the template when missing or blank, missing entries appended, under
// the file's lock), then untracks committed local state. Does nothing without
// `.zelk`, and leaves a file that cannot be read as text alone; a write that
// fails is the error, and nothing is untracked then. `tracked` is what the
// caller already read of the index git is about to use: its paths under
// `.zelk/`; without it `git ls-files` lists them.
Result<void> ensure_zelk_gitignore(const std::filesystem::path& root, std::ostream& out,
                                   const std::optional<std::vector<std::string>>& tracked = std::nullopt);

// Removes from git's index the committed files under `.zelk/` that the
// entries (less those `gitignore` negates) cover; files on disk stay.
void untrack_local_zelk_state(const std::filesystem::path& root, std::string_view gitignore, std::ostream& out,
                              const std::optional<std::vector<std::string>>& tracked = std::nullopt);

// ".zelk/<first component>/" or ".zelk/<name>" per path, distinct, sorted.
std::vector<std::string> untracked_groups(std::span<const std::string> paths);

}  // namespace zelk::repo_setup
