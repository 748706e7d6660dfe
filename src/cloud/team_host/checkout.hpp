#pragma once
// The repository name and branch of the checkout around a directory, as the
// team host's live API names them.

#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::team_host {

// The origin remote's URL without a trailing ".git": for a GitHub URL what
// follows the host (leading "/" and ":" removed), else its last two
// "/"-separated segments; "local" without a repository, an origin or a URL.
std::string repo_name(const std::filesystem::path& cwd);
// The same rule over a remote URL.
std::string repo_name_of_url(std::string_view url);
// The current branch's short name; "unknown" when detached or outside a
// repository.
std::string current_branch(const std::filesystem::path& cwd);

}  // namespace zelk::team_host
