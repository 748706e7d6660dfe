#pragma once
// Global sync: the client of the cloud service's sync endpoints. Every
// operation is best effort: it never fails its caller, never retries and
// queues nothing; it sends only with a cloud token (ZELK_CLOUD_TOKEN, else
// the stored one, never for an address that only the environment gave) and
// prints at most its outcome lines. Local data stays the reference.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::global_sync {

// The caller's context and where outcome lines go.
struct Sync {
  const repo::Context& context;
  std::ostream& out;
  bool colour = false;
};

// At most this many graph nodes per push (the most recently changed), in
// requests of at most kMerkleBatch rows.
inline constexpr std::size_t kMerkleNodes = 2000;
inline constexpr std::size_t kMerkleBatch = 250;

// POST <origin>/api/v2/<kind> with `body`, 5 seconds at most, only while
// `sync_enabled` is on; the outcome is ignored.
void post_v2(const Sync& s, std::string_view kind, Json body);

// node id -> (changed at, ms; node)
using NodeMap = std::map<std::string, std::pair<std::uint64_t, const models::AstNode*>>;
// content hash -> the content hash of the node listing it among its children
using ParentMap = std::map<std::string, std::string>;

struct MerkleRows {
  std::vector<Json> rows;        // by node_id
  std::uint64_t held_back = 0;   // older nodes left for a later push
};
// The rows of the kMerkleNodes most recently changed nodes (ties by node id).
MerkleRows merkle_rows(const NodeMap& nodes, const ParentMap& parents);

// Sends the rows to /api/v1/sync/merkle in batches; the number of nodes the
// cloud accepted. The first failure stops the sending (reported on `out`).
std::uint64_t push_merkle(const Sync& s, std::string_view repo, std::vector<Json> rows, std::uint64_t held_back);

// Single records, each through post_v2. `repo` is a remote URL or a slug,
// sent as its canonical "owner/name".
void push_handover(const Sync& s, const std::optional<std::string>& session_id, std::string_view agent_name,
                   std::string_view summary, std::int32_t token_count);
void push_snapshot(const Sync& s, std::string_view file_path, std::string_view content_sha256, std::int64_t size_bytes,
                   std::string_view trigger, std::string_view agent_id, const std::optional<std::string>& repo);
void push_memory_entry(const Sync& s, std::string_view kind, const std::optional<std::string>& title,
                       std::string_view body, const std::optional<std::string>& repo);
void push_orchestration(const Sync& s, std::string_view mode, Json agents, std::string_view status,
                        const std::optional<std::string>& session_id, bool ended);
void push_plan(const Sync& s, std::string_view objective, Json waves, std::string_view status,
               const std::optional<std::string>& repo);
void push_zone(const Sync& s, std::string_view zone_path, std::string_view claim_type);

// The sender the snapshot store announces its copies through: push_snapshot
// with the context (copied), printing nothing.
snapshot::Announcer snapshot_announcer(const repo::Context& context);

}  // namespace zelk::global_sync

namespace zelk::global_sync {

// The repository's checkpoints to the cloud (with a token: all of them in
// one request, then their code graph; without one: the newest checkpoint's
// nodes to the vault and the shared checkpoint branch fetched from
// `repo`). The repository is the one at the context's folder.
void sync_checkpoints(const Sync& s, std::string_view repo);

// The newest `limit` commits of the branch to the cloud's commit list; the
// number the cloud accepted.
std::uint64_t sync_commits(const Sync& s, std::string_view repo, git_repository* repository, std::uint64_t limit);

// The metadata (never the content) of every snapshot under .zelk/snapshots
// of the context's folder; the number accepted.
std::uint64_t backfill_snapshots(const Sync& s, const std::optional<std::string>& repo);

// The code graph of the working tree under `root`, pushed at once; the
// number of nodes accepted.
std::uint64_t sync_graph_worktree(const Sync& s, std::string_view repo, const std::filesystem::path& root);

}  // namespace zelk::global_sync
