#pragma once
// The context of live events and of the cloud calls that name a repository:
// the time, the git user, the branch and the repository's name, found from
// the context's directory upwards. None of them fails: each has its fallback.

#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/repo.hpp"

namespace zelk::event_context {

// Milliseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t now_ms(const repo::Context& context);
// `user.name` as the repository reads it, else USER, else "unknown".
std::string git_user(const repo::Context& context);
// The branch HEAD names (also before its first commit), "HEAD" when
// detached, "unknown" outside a repository.
std::string current_branch(const repo::Context& context);
// The origin remote's owner/name ("local" without one); see name_of_remote.
std::string repo_name(const repo::Context& context);
// A remote URL as a repository name: every ".git" ending dropped; a GitHub
// URL gives what follows the host without leading "/" and ":"; another URL its
// last two "/" segments; a text without "/" comes back as it was.
std::string name_of_remote(std::string_view url);

}  // namespace zelk::event_context
