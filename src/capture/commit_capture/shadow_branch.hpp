#pragma once
// The shadow branch refs/heads/zelk/checkpoints: an archive of every
// checkpoint filed after a commit, with the session and transcript that
// produced it, never checked out. Each filing adds one commit whose tree
// holds everything filed so far:
//   <id[0:2]>/<id[2:]>/metadata.json        rewritten on every filing
//   <id[0:2]>/<id[2:]>/<n>/checkpoint.json  n = 0, 1, ... per filing
//   <id[0:2]>/<id[2:]>/<n>/session.json     when a session text was given
//   <id[0:2]>/<id[2:]>/<n>/transcript.jsonl the newest transcript, when any

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "code/checkpoint/checkpoint.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::shadow_branch {

inline constexpr std::string_view kShadowRef = "refs/heads/zelk/checkpoints";

// "zelk: checkpoint <first 8 characters of the id> (session <n>)".
std::string commit_message(std::string_view id, std::size_t filing);

// The one-line metadata.json text; `node_count` stands in for the number of
// the checkpoint's nodes when they were only counted.
std::string metadata_text(const checkpoint::CheckpointData& checkpoint, std::size_t session_count);
std::string metadata_text(const checkpoint::CheckpointData& checkpoint, std::size_t session_count,
                          std::size_t node_count);

// A checkpoint whose stored text is at hand: the text, its node count and,
// when the text is in a blob already (the commit's note), that blob's id
// (40 hex digits), which is filed as it is.
//
// `blob_written`, when set and `blob` is empty, says that another handle is
// writing the text's blob meanwhile (the commit's note): the blob's id is
// then worked out from the text, the branch's trees are made around it, and
// the branch moves only once `blob_written` has answered. True: the blob is
// stored; false: it is written here first, so the branch never names a
// missing object.
struct StoredText {
  std::string_view text;
  std::size_t node_count = 0;
  std::string_view blob;
  std::function<bool()> blob_written;
};

// Files the checkpoint. Without the branch here, a branch fetched from a
// remote (refs/remotes/origin/zelk/checkpoints first, else any remote's) is
// built on, so a clone's first filing continues the shared archive. `transcripts_dir` is searched for the newest *.jsonl
// (created when missing); an empty or unreadable one is left out.
// With `stored`, the checkpoint (which may then lack its nodes) is filed
// from that text, or that blob, without being written again.
Result<void> condense_to_shadow(git_repository* repo, const checkpoint::CheckpointData& checkpoint,
                                const std::optional<std::string>& session_text,
                                const std::filesystem::path& transcripts_dir, const StoredText* stored = nullptr);

// Unites the commit `incoming` (40 hex digits; the branch as fetched from a
// remote) into the branch: made or moved forward when one history holds the
// other, else a merge commit with both parents whose tree holds every filing
// of either side (a filing number both use for different filings gives the
// incoming one the next free number). Returns whether the branch changed.
Result<bool> unite_shadow(git_repository* repo, std::string_view incoming);

// How many checkpoints the branch holds (0 without the branch).
Result<std::size_t> count_shadow_checkpoints(git_repository* repo);

// Whether HEAD's abbreviated id differs from the one recorded at the last call
// (in zelk-sessions/base_commit.txt of the git directory); records it.
Result<bool> migrate_shadow_if_needed(git_repository* repo);

}  // namespace zelk::shadow_branch
