/*
 * Walks a repository's history from HEAD through libgit2, keeps one plain record per commit, and
 * turns those records into JSON rows. read_commits finds the branch once, then steps a time-sorted
 * walk and has the helpers add the diff counts and the formatted time to each commit it can load.
 * payload works on the finished records alone and needs no repository.
 */
#include "cloud/commit_mirror/commit_mirror.hpp"

#include <git2.h>

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "zelk/git.hpp"
#include "zelk/text.hpp"

namespace zelk::commit_mirror {

namespace {

std::optional<std::string> head_branch(git_repository* repo) {
  git::Reference head;
  // A handle filled through out_ptr holds its object only after the statement.
  const int rc = git_repository_head(git::out_ptr(head), repo);
  if (rc != 0 || !head) return std::nullopt;
  // A detached HEAD still resolves to a reference, but not to one under refs/heads/, so it ends
  // here without a name.
  if (!git_reference_is_branch(head.get())) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (!name || !text::is_utf8(name)) return std::nullopt;
  // The shorthand points into memory owned by the reference, which is released on return, so the
  // name has to be copied.
  return std::string(name);
}

// "YYYY-MM-DDTHH:MM:SS+hh:mm" for the time and offset; the current time in
// UTC when the seconds make no date.
std::string rfc3339(std::int64_t seconds, int offset_minutes) {
  if (offset_minutes * 60 < -86399 || offset_minutes * 60 > 86399) offset_minutes = 0;
  // gmtime_r knows no zones, so the offset is added first and the result reads as local wall time:
  // 1700000100 with +330 minutes becomes 1700019900, printed as 03:45:00+05:30.
  const std::int64_t local = seconds + static_cast<std::int64_t>(offset_minutes) * 60;
  std::tm tm{};
  const auto t = static_cast<std::time_t>(local);
  if (static_cast<std::int64_t>(t) != local || !gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    gmtime_r(&now, &tm);
    offset_minutes = 0;
  }
  // The sign is printed apart from the digits; for -30 minutes the hour part is 0 and could not
  // carry it.
  const int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
}

void stats(git_repository* repo, git_commit* commit, MirroredCommit& out) {
  git::Tree tree;
  if (git_commit_tree(git::out_ptr(tree), commit) != 0) return;
  git::Tree parent_tree;
  // Only the first parent counts, so a merge shows what it changed against that side. A root
  // commit leaves parent_tree null, which libgit2 takes as an empty tree, so its files all count
  // as added.
  if (git_commit_parentcount(commit) > 0) {
    git::Commit parent;
    const int rc = git_commit_parent(git::out_ptr(parent), commit, 0);
    if (rc == 0 && parent)
      if (git_commit_tree(git::out_ptr(parent_tree), parent.get()) != 0) parent_tree.reset();
  }
  git::Diff diff;
  if (git_diff_tree_to_tree(git::out_ptr(diff), repo, parent_tree.get(), tree.get(), nullptr) != 0) return;
  git_diff_stats* raw = nullptr;
  if (git_diff_get_stats(&raw, diff.get()) != 0 || !raw) return;
  out.files_changed = git_diff_stats_files_changed(raw);
  out.insertions = git_diff_stats_insertions(raw);
  out.deletions = git_diff_stats_deletions(raw);
  git_diff_stats_free(raw);
}

}  // namespace

std::vector<MirroredCommit> read_commits(git_repository* repo, std::uint64_t limit) {
  std::vector<MirroredCommit> out;
  if (!repo) return out;
  git::init();
  const std::optional<std::string> branch = head_branch(repo);
  git::Revwalk walk;
  const int made = git_revwalk_new(git::out_ptr(walk), repo);
  if (made != 0 || !walk) return out;
  (void)git_revwalk_sorting(walk.get(), GIT_SORT_TIME);  // an unsorted walk still lists every commit
  if (git_revwalk_push_head(walk.get()) != 0) return out;
  // The loop tests the limit only after taking a commit, so without this check a limit of 0 would
  // still return one.
  if (limit == 0) return out;
  std::uint64_t taken = 0;
  git_oid oid;
  for (;;) {
    const int rc = git_revwalk_next(&oid, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) continue;  // a failed step is skipped and does not count
    // Counted before the lookup, so a commit that cannot be loaded still uses up one of the
    // `limit` places.
    ++taken;
    git::Commit commit;
    const int found = git_commit_lookup(git::out_ptr(commit), repo, &oid);
    if (found == 0 && commit) {
      MirroredCommit m;
      stats(repo, commit.get(), m);
      char hex[GIT_OID_HEXSZ + 1];
      git_oid_tostr(hex, sizeof hex, &oid);
      m.sha = hex;
      m.branch = branch;
      const char* message = git_commit_message(commit.get());
      std::string_view msg = message ? message : "";
      // The whole message is checked, so a bad byte in the body also leaves the summary empty.
      // Without a newline, find gives npos and substr takes everything.
      if (text::is_utf8(msg)) m.summary = std::string(text::trim(msg.substr(0, msg.find('\n'))));
      const git_signature* author = git_commit_author(commit.get());
      m.author = author && author->name && text::is_utf8(author->name) ? author->name : "unknown";
      // Both values are the committer's, not the author's.
      m.committed_at = rfc3339(git_commit_time(commit.get()), git_commit_time_offset(commit.get()));
      out.push_back(std::move(m));
    }
    if (taken >= limit) break;
  }
  return out;
}

std::vector<Json> payload(const std::vector<MirroredCommit>& commits) {
  std::vector<Json> rows;
  rows.reserve(commits.size());
  for (const MirroredCommit& c : commits) {
    Json row = Json::object();
    // The order of these assignments shows in the dumped text, which the test compares as one
    // string.
    row["commit_id"] = c.sha;
    row["branch"] = c.branch ? Json(*c.branch) : Json(nullptr);
    row["summary"] = c.summary;
    row["committed_at"] = c.committed_at;
    row["ast_node_count"] = 0;
    Json data = Json::object();
    data["source"] = "git";
    data["author"] = c.author;
    data["authored_at"] = c.committed_at;
    data["files_changed"] = c.files_changed;
    data["insertions"] = c.insertions;
    data["deletions"] = c.deletions;
    row["data"] = std::move(data);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zelk::commit_mirror
