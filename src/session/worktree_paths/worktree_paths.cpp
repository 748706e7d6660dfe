/*
 * Finds checkout and repository roots by climbing from a normalized starting folder and looking
 * for `.git` at each level. The checkout lookup stops at the first such entry, while the
 * repository lookup also follows a `.git` file to the git directory shared by the linked
 * checkouts. The current checkout's name comes from comparing the two answers, and the shared and
 * private state paths are built on that name and the main root. Nothing is cached, so each call
 * reads the disk again.
 */
#include "session/worktree_paths/worktree_paths.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::worktree_paths {

namespace {

// Uses `lstat`, so a symbolic link counts even when its target is gone.
bool entry_exists(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The files read here are one-line pointers, hence the small limit. Callers see a failed read as
// nullopt and fall back.
std::optional<std::string> read_small(const stdfs::path& p) {
  fs::ReadOptions opts;
  opts.max_bytes = 64 * 1024;
  opts.follow_links = true;
  auto text = fs::read_file(p, opts);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Appending an empty path would leave a trailing separator, so an empty `sub` returns the base as
// it is.
stdfs::path join_sub(stdfs::path base, std::string_view sub) { return sub.empty() ? base : base / sub; }

// The path relative to root when it lies strictly under it, component by component.
std::optional<std::string> under(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  stdfs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  // A path equal to the root has nothing left over and counts as not under it.
  if (rest.empty()) return std::nullopt;
  return rest.generic_string();
}

}  // namespace

stdfs::path normalize(const stdfs::path& path) {
  // On the text: the checkout and repository lookups normalize several paths
  // on every tool call, and the component objects cost far more than this.
  const std::string& text = path.native();
  // The views point into the text of `path`, which outlives them; `out` is built before the
  // function returns.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    std::size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + i, end - i);
    // A ".." with nothing left to remove is dropped, in relative paths too: "../a" gives "a", and
    // "/a/../../b" gives "/b".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end;
  }
  std::string out = !text.empty() && text.front() == '/' ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return stdfs::path(std::move(out));
}

stdfs::path resolve_against(const stdfs::path& base, const stdfs::path& path) {
  return normalize(path.is_absolute() ? path : base / path);
}

std::optional<stdfs::path> checkout_root_from(const stdfs::path& cwd, const stdfs::path& start) {
  stdfs::path c = resolve_against(cwd, start);
  for (;;) {
    if (entry_exists(c / ".git")) return c;
    // "/" and the empty path have no relative part, which ends the climb after their own `.git`
    // has been tried.
    if (!c.has_relative_path()) return std::nullopt;
    c = c.parent_path();
  }
}

std::optional<stdfs::path> repo_root_from(const stdfs::path& cwd, const stdfs::path& start) {
  stdfs::path c = resolve_against(cwd, start);
  for (;;) {
    const stdfs::path dotgit = c / ".git";
    struct stat st{};
    // `stat` follows links, so a `.git` link to a directory marks a main checkout just as a real
    // directory does.
    if (::stat(dotgit.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return c;
    if (entry_exists(dotgit)) {
      auto text = read_small(dotgit);
      // An unreadable file, or one that holds no usable pointer, makes this folder its own main
      // root instead of sending the search further up.
      if (!text) return c;
      std::string t(zelk::text::trim_ascii(*text));
      if (!t.starts_with("gitdir:")) return c;
      std::string dir(zelk::text::trim_ascii(std::string_view(t).substr(7)));
      if (dir.empty()) return c;
      stdfs::path gitdir = resolve_against(c, dir);
      stdfs::path common;
      auto cd = read_small(gitdir / "commondir");
      if (cd && !zelk::text::trim_ascii(*cd).empty()) {
        // A relative `commondir` counts from the git directory: "../.." in
        // `/r/.git/worktrees/feat` gives `/r/.git`.
        common = resolve_against(gitdir, std::string(zelk::text::trim_ascii(*cd)));
      } else {
        // Without `commondir`, as in a submodule, the grandparent is taken: `/r/.git/modules/sub`
        // gives `/r/.git`. A git directory too close to the root has no such grandparent, so the
        // folder itself is returned.
        if (!gitdir.has_relative_path() || !gitdir.parent_path().has_relative_path()) return c;
        common = gitdir.parent_path().parent_path();
      }
      return common.has_relative_path() ? common.parent_path() : common;
    }
    if (!c.has_relative_path()) return std::nullopt;
    c = c.parent_path();
  }
}

std::optional<std::string> current_worktree(const stdfs::path& cwd) {
  auto checkout = checkout_root_from(cwd);
  auto repo = repo_root_from(cwd);
  // Equal roots mean the main checkout, which has no name. A submodule differs from its main root
  // and so gets its folder name.
  if (!checkout || !repo || *checkout == *repo) return std::nullopt;
  if (!checkout->has_filename()) return std::nullopt;
  return checkout->filename().string();
}

stdfs::path shared_zelk_path(const stdfs::path& cwd, std::string_view sub) {
  if (auto root = repo_root_from(cwd)) return join_sub(repo::Layout(*root).dir(), sub);
  return join_sub(repo::Layout(cwd).dir(), sub);
}

stdfs::path private_zelk_path(const stdfs::path& cwd, std::string_view sub) {
  auto root = repo_root_from(cwd);
  if (!root) return join_sub(repo::Layout(cwd).dir(), sub);
  // The name is missing in the main checkout, which then falls through to the same folder that
  // `shared_zelk_path` gives.
  if (auto name = current_worktree(cwd)) return join_sub(repo::Layout(*root).worktree_state(*name), sub);
  return join_sub(repo::Layout(*root).dir(), sub);
}

std::string repo_relative(const stdfs::path& cwd, std::string_view path) {
  stdfs::path p(path);
  if (!p.is_absolute()) return std::string(path);
  stdfs::path n = normalize(p);
  // The checkout is tried first, because it may lie inside the main repository: with a checkout at
  // `/r/wt`, `/r/wt/a` becomes "a" and not "wt/a".
  for (const auto& root : {checkout_root_from(cwd), repo_root_from(cwd)}) {
    if (!root) continue;
    if (auto rest = under(n, *root)) return *rest;
  }
  // Returns the caller's own text, not the normalized form.
  return std::string(path);
}

}  // namespace zelk::worktree_paths
