/*
 * Compares the worktrees git has registered for a repository with the folders present under one
 * project folder, and brings the two back in step. list_worktrees parses git's own listing, which
 * the rest relies on: scan_lost_at reports mismatches from it, reattach_at consults it before,
 * between and after its two repair attempts, and prune_ghosts_for counts through two scans. The
 * worktree_ functions at the end work out the project folder from the home directory and hand
 * over. No state is kept between calls.
 */
#include "worktree_recover/worktree_recover.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cmd_files/paths.hpp"
#include "worktree/worktree.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::worktree_recover {

using cmd_files::lossy;
using cmd_files::os_text;
using cmd_files::trimmed;
using worktree::run_git;

namespace {

bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// canonical needs the path to exist, so an empty result doubles as the sign that a folder is gone;
// scan_lost_at uses that to tell live entries from ghosts.
std::optional<stdfs::path> canonical_or_none(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// A small text file of a checkout that may come from anywhere: a regular
// file only, read up to a cap.
std::optional<std::string> small_text(const stdfs::path& p) {
  zelk::fs::ReadOptions o;
  o.max_bytes = 1 << 16;
  o.follow_links = true;
  auto t = zelk::fs::read_file(p, o);
  if (!t || !zelk::text::is_utf8(*t)) return std::nullopt;
  return *t;
}

// Compares canonical paths, since git may list a worktree under another spelling. w must already
// be canonical. A listing that fails counts as not registered.
bool is_registered(const std::string& repo_root, const stdfs::path& w) {
  auto listed = list_worktrees(repo_root);
  if (!listed) return false;
  for (const auto& l : *listed)
    if (auto c = canonical_or_none(l.path); c && *c == w) return true;
  return false;
}

}  // namespace

// Parses the porcelain listing, where a blank line separates one worktree's block from the next.
// The order is kept, and scan_lost_at depends on it. A detached entry has no branch line, so its
// branch stays empty.
zelk::Result<std::vector<ListedWorktree>> list_worktrees(const std::string& repo_root) {
  auto out = run_git(repo_root, {"worktree", "list", "--porcelain"});
  if (!out) return std::unexpected(out.error());
  std::vector<ListedWorktree> list;
  std::string_view rest = *out;
  for (;;) {
    const std::size_t end = rest.find("\n\n");
    const std::string_view block = rest.substr(0, end);
    ListedWorktree w;
    bool has_path = false;
    for (std::string_view line : zelk::text::split_lines(block)) {
      if (line.starts_with("worktree ")) {
        w.path = trimmed(line.substr(9));
        has_path = true;
      } else if (line.starts_with("branch ")) {
        std::string b = trimmed(line.substr(7));
        // "refs/heads/" is 11 characters, so "refs/heads/feat/x" becomes "feat/x", the short form
        // guess_branch also returns; scan_lost_at and reattach_at compare the two.
        if (b.size() >= 11 && b.starts_with("refs/heads/")) b.erase(0, 11);
        w.branch = b;
      }
    }
    if (has_path) list.push_back(std::move(w));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return list;
}

// A linked worktree has a .git file, a main checkout a .git directory. lstat is used so that a
// directory or a symlink gives no target. The target need not exist; callers test that.
std::optional<stdfs::path> read_gitfile_target(const stdfs::path& folder) {
  struct stat st {};
  if (::lstat((folder / ".git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = small_text(folder / ".git");
  if (!text) return std::nullopt;
  const std::string t = trimmed(*text);
  if (!t.starts_with("gitdir:")) return std::nullopt;
  const stdfs::path target(trimmed(std::string_view(t).substr(7)));
  return target.is_absolute() ? target : folder / target;
}

// Tries the registration's HEAD first, as it names the branch exactly. If that is gone or
// detached, the folder name is compared with the sanitised form of each local branch.
std::optional<std::string> guess_branch(const std::string& repo_root, const stdfs::path& folder) {
  if (auto target = read_gitfile_target(folder)) {
    if (auto head = small_text(*target / "HEAD")) {
      const std::string t = trimmed(*head);
      // One line only: the name goes into a registration's HEAD file.
      if (t.starts_with("ref: refs/heads/") && t.find_first_of(std::string("\n\r\0", 3)) == std::string::npos)
        return t.substr(16);
    }
  }
  const std::string name = folder.filename().string();
  if (name.empty() || !zelk::text::is_utf8(name)) return std::nullopt;
  auto refs = run_git(repo_root, {"for-each-ref", "refs/heads", "--format=%(refname:short)"});
  if (!refs) return std::nullopt;
  std::vector<std::string> candidates;
  for (std::string_view l : zelk::text::split_lines(*refs))
    if (worktree::sanitise_branch_for_path(l) == name) candidates.emplace_back(l);
  // If two branches sanitise to the same folder name, nothing tells them apart, so two matches
  // give no answer, just as none does.
  if (candidates.size() == 1) return candidates[0];
  return std::nullopt;
}

// A missing project folder is no error: it gives no orphans and a null scanned_root, while ghosts
// still come from git's listing.
zelk::Result<zelk::Json> scan_lost_at(const std::string& repo_root, const stdfs::path& project_folder) {
  auto listed = list_worktrees(repo_root);
  if (!listed) return std::unexpected(listed.error());
  std::vector<stdfs::path> live;
  zelk::Json ghosts = zelk::Json::array();
  // git lists the main worktree first, so index 0 is not reported as a ghost: it is no linked
  // worktree and prune cannot drop it.
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& l = (*listed)[i];
    if (auto c = canonical_or_none(l.path)) {
      live.push_back(*c);
    } else if (i > 0) {
      ghosts.push_back({{"path", lossy(l.path)}, {"branch", l.branch ? zelk::Json(lossy(*l.branch)) : zelk::Json(nullptr)}});
    }
  }
  // Branches held by a worktree whose folder still exists. A ghost's branch is left out, so its
  // orphaned folder can still be offered for attaching.
  std::set<std::string> known;
  for (const auto& l : *listed)
    if (l.branch && entry_exists(l.path)) known.insert(*l.branch);
  struct Orphan {
    std::string path;
    zelk::Json json;
  };
  std::vector<Orphan> orphans;
  struct stat st {};
  if (::stat(project_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    stdfs::directory_iterator it(project_folder, ec);
    if (ec) return zelk::fail(fmt::format("read {}: {}", lossy(project_folder.string()), os_text(ec.value())));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const stdfs::path entry = it->path();
      if (lossy(entry.filename().string()).starts_with(".")) continue;
      struct stat est {};
      if (::stat(entry.c_str(), &est) != 0 || !S_ISDIR(est.st_mode) || !entry_exists(entry / ".git")) continue;
      auto c = canonical_or_none(entry);
      if (!c || std::find(live.begin(), live.end(), *c) != live.end()) continue;
      auto target = read_gitfile_target(entry);
      // True when the .git file still leads to an existing registration, which git's own repair
      // can work with. Otherwise attaching needs a branch that no live worktree holds.
      const bool registration = target && entry_exists(*target);
      auto branch = guess_branch(repo_root, entry);
      const bool attachable = registration || (branch && !known.count(*branch));
      zelk::Json o = zelk::Json::object();
      o["path"] = lossy(entry.string());
      o["branch"] = branch ? zelk::Json(lossy(*branch)) : zelk::Json(nullptr);
      o["reason"] = registration ? "its link to the repository broke" : "its registration was deleted from the repository";
      o["attachable"] = attachable;
      orphans.push_back({entry.string(), std::move(o)});
    }
  }
  std::stable_sort(orphans.begin(), orphans.end(), [](const Orphan& a, const Orphan& b) { return a.path < b.path; });
  zelk::Json report = zelk::Json::object();
  report["orphans"] = zelk::Json::array();
  for (auto& o : orphans) report["orphans"].push_back(std::move(o.json));
  report["ghosts"] = std::move(ghosts);
  const bool dir = ::stat(project_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  report["scanned_root"] = dir ? zelk::Json(lossy(project_folder.string())) : zelk::Json(nullptr);
  return report;
}

// Tries git's own repair first, then rebuilds the registration by hand. Success is judged by
// whether git lists the folder afterwards. A foreign path, a missing .git or a taken branch is
// refused before any file is written by hand.
zelk::Result<zelk::Json> reattach_at(const std::string& repo_root, const std::string& worktree_path,
                                     const stdfs::path& project_folder) {
  std::error_code ec;
  const stdfs::path w = stdfs::canonical(worktree_path, ec);
  if (ec) return zelk::fail(fmt::format("resolve {}: {}", lossy(worktree_path), os_text(ec.value())));
  const stdfs::path project = stdfs::canonical(project_folder, ec);
  if (ec) return zelk::fail(fmt::format("resolve {}: {}", lossy(project_folder.string()), os_text(ec.value())));
  // Compares whole path components after links are resolved. With project /r/p, /r/p/x passes,
  // while /r/p2/x is refused because p and p2 differ; a plain string prefix would let it through.
  auto [pe, we] = std::mismatch(project.begin(), project.end(), w.begin(), w.end());
  if (pe != project.end())
    return zelk::fail(fmt::format("refusing to attach {}: not under this project's derudud worktrees ({})",
                                  lossy(worktree_path), lossy(project_folder.string())));
  if (!entry_exists(w / ".git"))
    return zelk::fail(fmt::format("{} does not look like a git checkout (no .git inside)", lossy(worktree_path)));
  if (is_registered(repo_root, w)) return zelk::fail("already attached \u2014 nothing to do");
  // The result is not looked at: repair may fail or change nothing, and the listing decides.
  [[maybe_unused]] auto repaired = run_git(repo_root, {"worktree", "repair", "--", w.string()});
  if (is_registered(repo_root, w)) {
    auto b = guess_branch(repo_root, w);
    return zelk::Json{{"method", "repaired"}, {"branch", b ? zelk::Json(lossy(*b)) : zelk::Json(nullptr)}};
  }
  auto branch = guess_branch(repo_root, w);
  if (!branch)
    return zelk::fail(
        "can't tell which branch this checkout was on \u2014 attach it by hand with `git worktree add` or remove the folder");
  auto listed = list_worktrees(repo_root);
  if (!listed) return std::unexpected(listed.error());
  // git by default refuses to check out a branch in two worktrees, but files written by hand
  // bypass that check, so it is made here. A ghost holding the branch does not block.
  for (const auto& l : *listed)
    if (l.branch == branch && entry_exists(l.path))
      return zelk::fail(fmt::format("branch '{}' is already checked out in another worktree \u2014 attach refused", lossy(*branch)));
  auto common = run_git(repo_root, {"rev-parse", "--git-common-dir"});
  if (!common) return std::unexpected(common.error());
  const stdfs::path common_dir = stdfs::path(*common).is_absolute() ? stdfs::path(*common) : stdfs::path(repo_root) / *common;
  const stdfs::path registrations = common_dir / "worktrees";
  stdfs::create_directories(registrations, ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", lossy(registrations.string()), os_text(ec.value())));
  const std::string name = w.filename().string();
  if (name.empty() || !zelk::text::is_utf8(name)) return zelk::fail("worktree path has no directory name");
  stdfs::path r = registrations / name;
  // The symlink test catches a dangling link, which entry_exists reports as absent. For a folder x
  // the tries run x, x-2, x-3 up to x-100, a hundred names before giving up.
  for (int n = 2; entry_exists(r) || stdfs::is_symlink(r, ec); ++n) {
    if (n > 100) return zelk::fail("could not find a free registration slot");
    r = registrations / fmt::format("{}-{}", name, n);
  }
  if (::mkdir(r.c_str(), 0777) != 0) return zelk::fail(fmt::format("create {}: {}", lossy(r.string()), os_text(errno)));
  zelk::fs::WriteOptions wo;
  wo.create_dirs = false;
  // gitdir points to the worktree's .git file, HEAD names the branch, and commondir leads from
  // worktrees/x two levels up to the shared git directory.
  const std::pair<const char*, std::string> files[] = {
      {"gitdir", w.string() + "/.git\n"}, {"HEAD", "ref: refs/heads/" + *branch + "\n"}, {"commondir", "../..\n"}};
  for (const auto& [file, content] : files)
    if (auto ok = zelk::fs::write_bytes(r / file, content, wo); !ok)
      return zelk::fail(fmt::format("write {}/{}: {}", lossy(r.string()), file, cmd_files::os_text_of(ok.error())));
  // Written after the registration's files, so the folder's link never points at a half-filled
  // one.
  if (auto ok = zelk::fs::write_bytes(w / ".git", "gitdir: " + r.string() + "\n", wo); !ok)
    return zelk::fail(fmt::format("write {}/.git: {}", lossy(worktree_path), cmd_files::os_text_of(ok.error())));
  // The new registration has no index yet. A mixed reset builds one from HEAD and leaves the files
  // in the folder alone, so local edits show up as changes.
  if (auto reset = run_git(w, {"reset", "--mixed", "--quiet"}); !reset) return std::unexpected(reset.error());
  if (!is_registered(repo_root, w)) return zelk::fail("rebuilt the registration but git still doesn't list it");
  return zelk::Json{{"method", "reconstructed"}, {"branch", lossy(*branch)}};
}

// The count is the difference between two scans, so an entry that prune keeps, such as a locked
// one, is not counted.
zelk::Result<std::uint32_t> prune_ghosts_for(const std::string& repo_root, const stdfs::path& project_folder) {
  auto before = scan_lost_at(repo_root, project_folder);
  if (!before) return std::unexpected(before.error());
  if (auto pruned = run_git(repo_root, {"worktree", "prune"}); !pruned) return std::unexpected(pruned.error());
  auto after = scan_lost_at(repo_root, project_folder);
  if (!after) return std::unexpected(after.error());
  const std::size_t a = (*before)["ghosts"].size(), b = (*after)["ghosts"].size();
  // Sizes are unsigned: 3 before and 1 after gives 2, but 1 before and 2 after would wrap to a
  // huge number, so that case gives 0.
  return static_cast<std::uint32_t>(a > b ? a - b : 0);
}

namespace {
zelk::Result<stdfs::path> project_folder(const std::string& repo_root, const std::optional<std::string>& home) {
  auto root = worktree::derudud_root(home);
  if (!root) return zelk::fail("HOME not set");
  return *root / worktree::project_id_for(repo_root);
}
}  // namespace

zelk::Result<zelk::Json> worktree_scan_lost(const std::string& repo_root, const std::optional<std::string>& home) {
  auto p = project_folder(repo_root, home);
  if (!p) return std::unexpected(p.error());
  return scan_lost_at(repo_root, *p);
}
zelk::Result<zelk::Json> worktree_reattach(const std::string& repo_root, const std::string& worktree_path,
                                           const std::optional<std::string>& home) {
  auto p = project_folder(repo_root, home);
  if (!p) return std::unexpected(p.error());
  return reattach_at(repo_root, worktree_path, *p);
}
zelk::Result<std::uint32_t> worktree_prune_ghosts(const std::string& repo_root, const std::optional<std::string>& home) {
  auto p = project_folder(repo_root, home);
  if (!p) return std::unexpected(p.error());
  return prune_ghosts_for(repo_root, *p);
}

}  // namespace zelk_shell_lib::worktree_recover
