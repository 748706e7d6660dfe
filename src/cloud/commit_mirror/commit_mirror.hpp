#pragma once
// The newest commits of the current branch read straight from git (so
// commits made without zelk's hooks are mirrored too) and turned into the
// rows of the cloud service's commit list. Neither operation fails: git
// errors shorten the list or zero a statistic.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

struct git_repository;

namespace zelk::commit_mirror {

struct MirroredCommit {
  std::string sha;                    // 40 lower-case hex digits
  std::string summary;                // the first line, trimmed; empty when not UTF-8
  std::string author;                 // "unknown" when not UTF-8
  std::string committed_at;           // RFC 3339 with the commit's own offset
  std::optional<std::string> branch;  // HEAD's branch; none when detached
  std::uint64_t files_changed = 0;    // against the first parent
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
};

// At most `limit` commits from HEAD, newest first by commit time.
std::vector<MirroredCommit> read_commits(git_repository* repo, std::uint64_t limit);

// One row per commit: commit_id, branch, summary, committed_at,
// ast_node_count 0, data {source "git", author, authored_at, files_changed,
// insertions, deletions}.
std::vector<Json> payload(const std::vector<MirroredCommit>& commits);

}  // namespace zelk::commit_mirror
