/*
 * Resolves paths link by link and compares the results with a repository root. inside_root and
 * editor_path both rest on resolve_path and is_under; they differ in where the root comes from, a
 * given repository or the nearest folder with a .git entry. Both sides of a comparison are
 * resolved first, because a root reached through a link would otherwise never match. The text
 * helpers serve the git commands too.
 */
#include "cmd_files/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_files {

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string os_text_of(const zelk::Error& error) {
  // The runner and the file layer end their messages with strerror's text;
  // its number is found again by comparing with the table.
  std::string_view msg = error.message;
  // A message ending in "No such file or directory" matches 2 and gives "No such file or directory
  // (os error 2)". The lowest matching number wins; without a match the text after the last ": "
  // is used.
  for (int err = 1; err < 134; ++err) {
    const std::string_view s = std::strerror(err);
    if (msg.size() >= s.size() && msg.substr(msg.size() - s.size()) == s) return os_text(err);
  }
  const std::size_t colon = msg.rfind(": ");
  return std::string(colon == std::string_view::npos ? msg : msg.substr(colon + 2));
}

namespace {

void push_components(std::vector<std::string>& todo, const stdfs::path& p) {
  std::vector<std::string> parts;
  for (const auto& c : p.relative_path()) parts.push_back(c.string());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
}

bool is_under(const stdfs::path& path, const stdfs::path& root) {
  const std::string& p = path.native();
  std::string r = root.native();
  if (p == r) return true;
  // The added slash keeps "/repo-old" from counting as under "/repo".
  if (r.empty() || r.back() != '/') r += '/';
  return p.starts_with(r);
}

}  // namespace

stdfs::path resolve_path(const stdfs::path& path, const stdfs::path& base) {
  const stdfs::path start = path.is_absolute() ? path : base / path;
  std::vector<std::string> todo;
  push_components(todo, start);
  stdfs::path cur = "/";
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    const std::string comp = std::move(todo.back());
    todo.pop_back();
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Links before the ".." are already followed: if /a/l leads to /x/y, "/a/l/.." is /x, not
      // /a. The parent of "/" is "/", so extra ".." parts stay there.
      cur = cur.parent_path();
      continue;
    }
    stdfs::path next = cur / comp;
    struct stat st {};
    if (missing || ::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
      cur = std::move(next);
      continue;
    }
    // A link that names itself would push itself back for ever; the limit makes the loop end.
    if (++links > 40) {
      cur = std::move(next);
      missing = true;
      continue;
    }
    // Some links, such as those in /proc, report size 0, so a default length is used. readlink
    // writes no terminator, hence the cut to n bytes.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) {
      cur = std::move(next);
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    const stdfs::path t(target);
    // A relative target continues from the folder holding the link, which cur still is.
    if (t.is_absolute()) cur = "/";
    push_components(todo, t);
  }
  return cur;
}

std::string leaves_text(std::string_view given) { return fmt::format("path leaves the repository: {}", lossy(given)); }

zelk::Result<stdfs::path> inside_root(const stdfs::path& repo_root, std::string_view given) {
  // System calls stop at a NUL, so the name checked and the name opened could differ.
  if (given.find('\0') != std::string_view::npos) return zelk::fail(leaves_text(given));
  const stdfs::path root = resolve_path(repo_root, "/");
  const stdfs::path resolved = resolve_path(stdfs::path(given), root);
  if (!is_under(resolved, root)) return zelk::fail(leaves_text(given));
  return resolved;
}

std::optional<stdfs::path> work_tree_of(const stdfs::path& absolute) {
  stdfs::path dir = absolute.lexically_normal();
  for (;;) {
    struct stat st {};
    // Any kind of entry counts: in a linked worktree .git is a file, not a folder.
    if (::lstat((dir / ".git").c_str(), &st) == 0) return dir;
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    dir = dir.parent_path();
  }
}

zelk::Result<stdfs::path> editor_path(std::string_view given, const stdfs::path& cwd) {
  if (given.find('\0') != std::string_view::npos) return zelk::fail(leaves_text(given));
  const stdfs::path p(given);
  const stdfs::path absolute = (p.is_absolute() ? p : cwd / p).lexically_normal();
  const stdfs::path resolved = resolve_path(absolute, "/");
  // The tree is sought from the path as written, not as resolved: with /repo/l leading to /etc,
  // "/repo/l/hosts" belongs to /repo but resolves outside it and is refused.
  auto tree = work_tree_of(absolute);
  if (!tree) return resolved;
  if (!is_under(resolved, resolve_path(*tree, "/"))) return zelk::fail(leaves_text(given));
  return resolved;
}

std::string lossy(std::string_view text) { return zelk::json::utf8_lossy(text); }

std::string trimmed(std::string_view text) { return std::string(zelk::text::trim(text)); }

}  // namespace zelk_shell_lib::cmd_files
