#pragma once
// The short key under which a project is filed: the slug of its origin remote
// (owner/name on GitHub, host/path elsewhere), or a local slug
// "local/<project>-<12 characters>" for a repository without one. Everything
// here only reads a few small files; nothing writes, starts git or reports an
// error: a missing or odd input gives no result or a fallback.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_repo_identity {

namespace stdfs = std::filesystem;

// The host of GitHub's public service, the one host with two-segment slugs.
inline constexpr std::string_view kGithubHost = "github.com";

// The git directory holding the repository's `config` (the common one for a
// linked work tree, the module's own for a submodule).
std::optional<stdfs::path> git_dir(const stdfs::path& root);
// The url of the remote "origin".
std::optional<std::string> origin_url(const stdfs::path& root);
// The slug of a remote address (scp-like or with a scheme).
std::optional<std::string> remote_slug(std::string_view address);
std::optional<std::string> remote_slug_for_repo(const stdfs::path& root);
// The slug of an address, else the cleaned text itself (possibly empty).
std::string canonical(std::string_view text);
// Lower-cased host without port; SSH aliases that mention github become kGithubHost.
std::optional<std::string> normalise_host(std::string_view host);
// The part after the last "@".
std::string strip_userinfo(std::string_view authority);
// The root directory's name reduced to safe characters; never empty.
std::string project_name(const stdfs::path& root);
// The name of a linked work tree.
std::optional<std::string> worktree_name(const stdfs::path& root);
// "local/<project>-<id>": the id from the signed repository manifest, else a path hash.
std::string local_project_slug(const stdfs::path& root);
// Older slugs under which the same project may already be filed, without `current`.
std::vector<std::string> superseded_slugs(const stdfs::path& root, std::string_view current);

}  // namespace zelk_repo_identity
