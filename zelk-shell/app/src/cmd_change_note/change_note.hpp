#pragma once
// The views that explain a commit or a pull request: the change note that
// `zelk change-note` computes for a commit, passed through as it printed it,
// and the three-dot range between a pull request's base and head branches.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::change_note {

// A run of `zelk change-note` that does not end within this is stopped with
// its whole group, so a stuck child cannot hold a worker of the pool forever.
inline constexpr std::chrono::seconds kNoteTimeout{120};

// The note of `sha` (HEAD when absent or blank) as `zelk` printed it.
std::expected<zelk::Json, std::string> note(const zelk::repo::Context& context, const std::filesystem::path& root,
                                            const std::optional<std::string>& sha,
                                            std::chrono::milliseconds timeout = kNoteTimeout);

// The commit a ref names, through git; nullopt when it names none.
std::optional<std::string> resolve_commit(const std::filesystem::path& root, const std::string& ref);

// "{base}...{head}" for the first candidate pair (remote-tracking names
// first) whose two names resolve to different commits; nullopt when none do.
std::expected<std::optional<std::string>, std::string> pr_range(const std::filesystem::path& root,
                                                                const std::string& base_ref,
                                                                const std::string& head_ref);

}  // namespace zelk_shell::change_note
