/*
 * Finds the libgit2 repository that encloses a directory and derives two texts from it: a name
 * taken from the origin URL, and the branch HEAD stands on. Each lookup opens the repository
 * afresh and shares no state with the other. Failures become a fixed word, so callers have no
 * error path to handle.
 */
#include "cloud/team_host/checkout.hpp"

#include <git2.h>

#include <memory>

#include "zelk/git.hpp"

namespace zelk::team_host {

namespace {

// Flags of 0 let libgit2 climb from cwd through its parent directories, so a subdirectory of a
// checkout works too. An empty handle stands for every failure to open.
git::Owned<git_repository> open_around(const std::filesystem::path& cwd) {
  git::init();
  git::Owned<git_repository> repo;
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0) return {};
  return repo;
}

}  // namespace

std::string repo_name_of_url(std::string_view url) {
  std::string_view t = url;
  if (t.ends_with(".git")) t.remove_suffix(4);
  if (auto at = t.find("github.com"); at != std::string_view::npos) {
    t.remove_prefix(at + std::string_view("github.com").size());
    while (!t.empty() && (t.front() == '/' || t.front() == ':')) t.remove_prefix(1);
    return std::string(t);
  }
  auto last = t.rfind('/');
  if (last == std::string_view::npos) return std::string(t);
  auto before = t.rfind('/', last == 0 ? 0 : last - 1);
  if (last == 0 || before == std::string_view::npos) return std::string(t);
  return std::string(t.substr(before + 1));
}

std::string repo_name(const std::filesystem::path& cwd) {
  auto repo = open_around(cwd);
  if (!repo) return "local";
  // Read straight from the configuration: a remote lookup goes through
  // libgit2's regex matching, which leaks with the system's PCRE2.
  git::Config cfg;
  if (git_repository_config_snapshot(git::out_ptr(cfg), repo.get()) != 0) return "local";
  const char* url = nullptr;
  if (git_config_get_string(&url, cfg.get(), "remote.origin.url") != 0 || !url || !*url) return "local";
  return repo_name_of_url(url);
}

std::string current_branch(const std::filesystem::path& cwd) {
  auto repo = open_around(cwd);
  if (!repo) return "unknown";
  git::Owned<git_reference> head;
  int rc = git_repository_head(git::out_ptr(head), repo.get());
  if (rc == 0) {
    if (!git_reference_is_branch(head.get())) return "unknown";
    return git_reference_shorthand(head.get());
  }
  // A branch without commits yet: HEAD still names it.
  git::Owned<git_reference> symbolic;
  const bool found = git_reference_lookup(git::out_ptr(symbolic), repo.get(), "HEAD") == 0;
  if (found && git_reference_type(symbolic.get()) == GIT_REFERENCE_SYMBOLIC) {
    std::string_view target = git_reference_symbolic_target(symbolic.get());
    // 11 is the length of "refs/heads/", so "refs/heads/main" gives "main".
    if (target.starts_with("refs/heads/")) return std::string(target.substr(11));
  }
  return "unknown";
}

}  // namespace zelk::team_host
