#pragma once
// The notices `zelk live check` prints for hooks: counts the live-sync worker
// and the sentinel leave in marker files, read without any network. A marker
// counts only when it is a regular file whose text, trimmed, is an unsigned
// decimal number above zero.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_markers {

// The marker's count; none when it is missing, unreadable, a link or not a
// number above zero.
std::optional<std::uint64_t> count(const std::filesystem::path& marker);

// The notices of the checkout around `context.cwd`, in order: unread team
// messages, function updates to pull, cross-branch impacts (all under
// `.zelk/live/` of the working directory), then functions another agent is
// editing (the `.zelk` shared by every worktree).
std::vector<std::string> notices(const repo::Context& context);

// The notices of a zone answer for `file`: one per element of its
// `conflicts` array, the mode in capitals ("WARN" when it has none).
std::vector<std::string> zone_notices(const Json& answer, const std::string& file);

}  // namespace zelk::live_markers
