/*
 * Lists, adds, rebases and removes linked worktrees by running git. The listing is built in passes
 * over one JSON array: the porcelain output makes the entries, then commit times are joined by
 * head hash and creation times by path. Only the first pass can fail the call; the later ones
 * leave their fields null when git or the file system gives nothing. The rebase reports a nonzero
 * exit inside its result, whereas adding and removing turn it into an error.
 */
#include "cmd_files/git_worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

namespace {
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  // from_chars reads a minus sign but not a plus, so "+5" needs the plus removed; "12x" is refused
  // because not all of it is consumed.
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

zelk::Result<zelk::Json> git_worktree_list(const std::string& repo_root) {
  auto out = run_git(repo_root, {"worktree", "list", "--porcelain"});
  if (!out) return zelk::fail(fmt::format("could not run git in {}: {}", lossy(repo_root), out.error().message));
  if (!out->success())
    return zelk::fail(fmt::format("git worktree list failed in {}: {}", lossy(repo_root), trimmed(lossy(out->err))));
  zelk::Json entries = zelk::Json::array();
  std::optional<zelk::Json> current;
  // The lines are views into this string, so it must outlive the loop.
  const std::string text = lossy(out->out);
  for (std::string_view line : zelk::text::split_lines(text)) {
    if (line.starts_with("worktree ")) {
      // A "worktree " line opens an entry and thereby closes the one before; the last entry has no
      // successor and is pushed after the loop.
      if (current) entries.push_back(std::move(*current));
      current = zelk::Json::object();
      (*current)["path"] = std::string(line.substr(9));
      (*current)["branch"] = "";
      (*current)["head"] = "";
      (*current)["is_main"] = false;
      (*current)["locked"] = false;
      (*current)["head_committed_at"] = nullptr;
      (*current)["created_at"] = nullptr;
      continue;
    }
    if (!current) continue;
    if (line.starts_with("HEAD ")) {
      (*current)["head"] = std::string(line.substr(5));
    } else if (line.starts_with("branch ")) {
      std::string_view b = line.substr(7);
      // "refs/heads/" has 11 characters, so "refs/heads/main" becomes "main"; any other ref keeps
      // its full name.
      if (b.size() > 11 && b.starts_with("refs/heads/")) b.remove_prefix(11);
      (*current)["branch"] = std::string(b);
    } else if (line == "locked" || line.starts_with("locked ")) {
      (*current)["locked"] = true;
    } else if (line == "detached") {
      (*current)["branch"] = "";
    }
  }
  if (current) entries.push_back(std::move(*current));
  if (entries.empty()) return entries;
  // Git lists the main worktree first, and the early return above ensures there is an entry to
  // mark.
  entries[0]["is_main"] = true;

  // One run covers all branch tips instead of one run per worktree. A detached head that is no
  // branch's tip finds no match and keeps null.
  if (auto refs = run_git(repo_root, {"for-each-ref", "--format=%(objectname) %(committerdate:unix)", "refs/heads/"});
      refs && refs->success()) {
    std::map<std::string, std::int64_t> at;
    const std::string listing = lossy(refs->out);
    for (std::string_view line : zelk::text::split_lines(listing)) {
      const std::size_t sp = line.find(' ');
      if (sp == std::string_view::npos) continue;
      // Branches on the same commit share a key and a time, so overwriting changes nothing.
      if (auto t = signed_decimal(trimmed(line.substr(sp + 1)))) at[std::string(line.substr(0, sp))] = *t;
    }
    for (auto& e : entries)
      if (auto it = at.find(e["head"].get<std::string>()); it != at.end()) e["head_committed_at"] = it->second;
  }

  if (auto common = run_git(repo_root, {"rev-parse", "--git-common-dir"}); common && common->success()) {
    const std::string dir = trimmed(lossy(common->out));
    if (!dir.empty()) {
      // Git may answer with a relative path such as ".git", which counts from the folder git ran
      // in, here repo_root.
      stdfs::path folder = stdfs::path(dir).is_absolute() ? stdfs::path(dir) : stdfs::path(repo_root) / dir;
      std::map<std::string, std::int64_t> created;
      std::error_code ec;
      // Without linked worktrees the folder may not exist; the error code then skips the loop, and
      // increment(ec) keeps a failing read from throwing.
      for (auto it = stdfs::directory_iterator(folder / "worktrees", ec); !ec && it != stdfs::directory_iterator();
           it.increment(ec)) {
        zelk::fs::ReadOptions o;
        o.max_bytes = 1 << 16;
        o.follow_links = true;
        auto gitdir = zelk::fs::read_file(it->path() / "gitdir", o);
        if (!gitdir) continue;
        // The gitdir file names the worktree's own .git entry: "/w/feature/.git" is cut to
        // "/w/feature", the form in which the listing gives the path.
        std::string p = trimmed(*gitdir);
        while (p.ends_with("/.git")) p.resize(p.size() - 5);
        while (p.ends_with('/')) p.pop_back();
        if (p.empty()) continue;
        struct statx sx {};
        std::int64_t when = -1;
        // stx_mask tells which times the file system really supplied. Where there is no birth time
        // the modification time stands in, which moves when entries in the folder are added or
        // removed.
        if (::statx(AT_FDCWD, it->path().c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
          if (sx.stx_mask & STATX_BTIME)
            when = sx.stx_btime.tv_sec;
          else if (sx.stx_mask & STATX_MTIME)
            when = sx.stx_mtime.tv_sec;
        }
        if (when < 0) continue;
        // The listing went through lossy as well, so a path with invalid bytes still compares
        // equal on both sides.
        created[lossy(p)] = when;
      }
      // Entry 0 is the main worktree, which has no folder under "worktrees"; its created_at stays
      // null.
      for (std::size_t i = 1; i < entries.size(); ++i)
        if (auto c = created.find(entries[i]["path"].get<std::string>()); c != created.end())
          entries[i]["created_at"] = c->second;
    }
  }
  return entries;
}

zelk::Result<std::string> git_worktree_add(const std::string& repo_root, const std::string& worktree_path,
                                           const std::optional<std::string>& branch) {
  std::vector<std::string> args = {"worktree", "add"};
  if (branch) {
    if (auto ok = not_an_option("branch", *branch); !ok) return std::unexpected(ok.error());
    // -b makes a new branch. Its name stands before the "--", hence the check above.
    args.push_back("-b");
    args.push_back(*branch);
  }
  // The path after "--": a page value is never an option.
  args.push_back("--");
  args.push_back(worktree_path);
  auto out = run_git(repo_root, std::move(args));
  if (!out) return zelk::fail(fmt::format("spawn git: {}", out.error().message));
  if (!out->success()) return zelk::fail(lossy(out->err));
  return worktree_path;
}

zelk::Result<zelk::Json> git_worktree_rebase(const std::string& worktree_path, const std::string& onto) {
  // Checked first so that a missing folder gets its own message rather than a failure to start
  // git; stat also accepts a link to a folder.
  struct stat st {};
  if (::stat(worktree_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return zelk::fail(fmt::format("worktree path is not a directory: {}", lossy(worktree_path)));
  // "--end-of-options": a page value such as "--exec=..." is a revision.
  auto out = run_git(worktree_path, {"rebase", "--end-of-options", onto});
  if (!out) return zelk::fail(fmt::format("spawn git rebase: {}", out.error().message));
  std::string diagnostic = lossy(out->out);
  if (!out->err.empty()) {
    if (!diagnostic.empty()) diagnostic += "\n";
    diagnostic += lossy(out->err);
  }
  // The cut backs up to a character boundary: a three-byte character starting at byte 2047 is
  // dropped whole, leaving 2047 bytes plus the ellipsis.
  if (diagnostic.size() > 2048) diagnostic = diagnostic.substr(0, zelk::text::floor_char_boundary(diagnostic, 2048)) + "\u2026";
  zelk::Json conflicted = zelk::Json::array();
  // A stopped rebase still returns a value, so callers must look at "exit". Nothing here aborts
  // it: the worktree stays in the middle of the rebase, and the unmerged files are listed.
  if (out->exit_code != 0) {
    if (auto names = run_git(worktree_path, {"diff", "--name-only", "--diff-filter=U"})) {
      const std::string text = lossy(names->out);
      for (std::string_view l : zelk::text::split_lines(text))
        if (std::string t = trimmed(l); !t.empty()) conflicted.push_back(t);
    }
  }
  zelk::Json j = zelk::Json::object();
  j["exit"] = out->exit_code;
  j["diagnostic"] = diagnostic;
  j["conflicted_files"] = std::move(conflicted);
  return j;
}

zelk::Result<void> git_worktree_remove(const std::string& repo_root, const std::string& worktree_path, bool force) {
  std::vector<std::string> args = {"worktree", "remove"};
  // Without --force git refuses to remove a worktree holding modified or untracked files.
  if (force) args.push_back("--force");
  args.push_back("--");
  args.push_back(worktree_path);
  auto out = run_git(repo_root, std::move(args));
  if (!out) return zelk::fail(fmt::format("spawn git: {}", out.error().message));
  if (!out->success()) return zelk::fail(lossy(out->err));
  return {};
}

}  // namespace zelk_shell_lib::cmd_files
