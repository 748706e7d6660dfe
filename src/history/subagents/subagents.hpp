#pragma once
// The subagent runs of a Claude Code session: beside the session's log
// `<dir>/<id>.jsonl` sits `<dir>/<id>/subagents/`, one transcript
// `<agent>.jsonl` per worker and its sidecar `<agent>.meta.json` naming
// what kind of worker it was and what its parent asked of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/transcript_sync/transcript_sync.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::subagents {

struct Run {
  std::string agent_id;
  std::string agent_type = "subagent";
  std::string description;
  std::uint64_t spawn_depth = 1;
  bool is_fork = false;
  std::optional<std::string> parent_agent_id;
  std::optional<std::string> model;
  std::optional<std::string> worktree_branch;
  std::optional<std::uint64_t> last_write;
  std::filesystem::path transcript;

  // "agent_id", "agent_type", "description", "spawn_depth", "is_fork", then
  // "parent_agent_id", "model", "worktree_branch", "last_write" when present.
  Json to_json() const;
};

// Oldest write first (runs without one before all), ties by agent id.
std::vector<Run> runs_of(const std::filesystem::path& session_transcript);

// Every run's transcript synced under the session, each attributed to its
// run; a run that fails is passed over. Primed when some run was primed and
// no turn at all was sent.
transcript_sync::SyncOutcome sync_subagents(const repo::Context& ctx, const transcript_sync::Cloud& cloud,
                                            const std::string& session_id,
                                            const std::filesystem::path& session_transcript, bool backfill);

// Tells the cloud about one run of the session (POST /api/v2/subagent-runs,
// 6-second bound, one request): the run's JSON with the session, the slug of
// the context's repository, the branch of the repository at `repo_path` and
// the last message (trimmed, cut to 4,000 bytes), each only when known.
// True when the service accepted it; no token, a transport error or a
// status outside 2xx give false, and nothing is printed.
bool push(const repo::Context& ctx, const transcript_sync::Cloud& cloud, const std::string& session_id, const Run& run,
          const std::optional<std::string>& last_message, const std::filesystem::path& repo_path);

}  // namespace zelk::subagents
