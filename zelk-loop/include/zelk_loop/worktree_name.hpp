#pragma once
// Short, safe names for worktrees and lane branches, made from a free-text
// label (a task title, a branch name, a commit subject), and free variants of
// a name that is taken.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_loop::worktree_name {

// Longest name `slugify` makes and longest candidate `unique` tries, in bytes.
inline constexpr std::size_t max_len = 40;

// The label without branch-path prefixes ("feature/", "origin/", ...) and
// commit types ("fix:", "feat(ui):"), trimmed.
std::string_view strip_prefixes(std::string_view label);
// Lower-case ASCII words joined by "-", at most 40 bytes; may be empty.
std::string slugify(std::string_view text);
// `strip_prefixes` then `slugify`; none when nothing usable is left.
std::optional<std::string> from_label(std::string_view label);
// `base` when `taken` says it is free, else the first free of base-2 ..
// base-1000 (each held to 40 bytes); base-1000 untested when all are taken.
std::string unique(std::string_view base, const std::function<bool(std::string_view)>& taken);

}  // namespace zelk_loop::worktree_name
