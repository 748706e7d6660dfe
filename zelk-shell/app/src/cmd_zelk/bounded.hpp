#pragma once
// Small runners and walks the history commands share. Every run with a limit
// ends its child's whole process group when the limit passes, so a grandchild
// that keeps the output pipe open cannot hold the caller past it; the walk
// follows no directory link, so a link loop cannot keep it going.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zelk/proc.hpp"

namespace zelk_shell::bounded {

// The child's standard output when it exits with status 0 within `limit`;
// none when it cannot be started, fails, or runs out of time (its group is
// killed and reaped then). Standard error is discarded.
std::optional<std::string> run_bounded(zelk::proc::Command command, std::chrono::milliseconds limit);

// git's standard output for `git <a> <b>` in `repo` fed with `input` on its
// standard input, whatever its exit status; empty when git cannot be run.
// Input and output flow together, so a large exchange cannot deadlock.
std::string run_git_bytes(const std::filesystem::path& repo, std::string_view a, std::string_view b,
                          std::string input);

// The commit time of HEAD in Unix seconds (`git log -1 --format=%ct`).
std::optional<std::uint64_t> last_commit_unix(const std::filesystem::path& repo);
// An unsigned decimal with one optional leading "+", surrounding white space
// trimmed; none for anything else or past 64 bits.
std::optional<std::uint64_t> parse_unix(std::string_view text);

// Every entry below `root` that is not a directory. A link is listed as the
// entry it is and never entered, whatever it points at.
std::set<std::filesystem::path> walk_files(const std::filesystem::path& root);

}  // namespace zelk_shell::bounded
