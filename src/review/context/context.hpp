#pragma once
// The background every reviewer agent of a roles review reads beside the
// diff: the project, the languages the change touches, the learned house
// conventions, what recent commits said about the touched files and the
// intents logged for them. Advisory: a missing source leaves its part out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk::review::context {

// The most of the joined text kept before the truncation marker.
inline constexpr std::size_t kContextCap = 3'600;
// How many touched paths get a `git log`.
inline constexpr std::size_t kLoggedPaths = 8;

// The new-side paths of the diff's "+++ " lines, sorted and unique.
std::set<std::string> touched_paths(std::string_view diff);
std::optional<std::string> language_of(std::string_view path);
// Line breaks made blanks, then cut to `max` characters with "…".
std::string clip(std::string_view text, std::size_t max);
std::string render_project(const std::vector<std::string>& lines);
// The project-taste rules of CLAUDE.md at the root, at most 10.
std::optional<std::vector<std::string>> taste(const std::optional<std::filesystem::path>& root);

// The context text for the diff, run in ctx.cwd; empty when the diff names
// no file. Never fails.
std::string gather(const repo::Context& ctx, std::string_view diff);

}  // namespace zelk::review::context
