#pragma once
// Mirrors: a hosted repository holding `zelk-mirror.json` follows its
// upstream. A sync fetches the upstream's branches and tags (pruning what it
// no longer has) and signs every ref change into the ref log, holding the
// repository's ref-log lock from the snapshot before the fetch through the
// append, so a sync never overlaps a push or another sync of the repository.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"

namespace zelk::node_mirror {

struct MirrorConfig {
  std::uint32_t schema_version = 1;
  std::string repo_id;
  std::string upstream;
  std::int64_t added_at = 0;
  std::int64_t last_sync = 0;
  bool last_sync_ok = false;
  std::optional<std::string> last_error;
  std::uint64_t last_changes = 0;
};

struct SyncOutcome {
  std::vector<node_store::RefChange> changes;
  std::uint64_t signed_entries = 0;
};

// What a sync needs of the program: the clock, git's PATH and the
// operator's warning line.
struct Env {
  std::function<std::int64_t()> now;
  std::optional<std::string> path_var;
  std::function<void(const std::string&)> warn;
};

std::filesystem::path record_path(const std::filesystem::path& repo_dir);
Result<std::optional<MirrorConfig>> read(const std::filesystem::path& repo_dir);
Result<void> write(const std::filesystem::path& repo_dir, const MirrorConfig& config);
bool is_mirror(const std::filesystem::path& repo_dir);
std::map<std::string, MirrorConfig> all_mirrors(const node_store::NodeStore& store);

// The user part of every URL in the text shown as "[REDACTED]".
std::string redact(std::string_view text);
Result<std::string> derive_repo_id(std::string_view upstream);
std::string humanize_age(std::int64_t seconds);

Result<SyncOutcome> sync_one(const node_store::NodeStore& store, const std::string& repo_id, MirrorConfig& config,
                             const Env& env);
void record_failure(const node_store::NodeStore& store, const std::string& repo_id, MirrorConfig& config,
                    const std::string& failure, const Env& env);
std::vector<std::pair<std::string, Result<SyncOutcome>>> sync_all(const node_store::NodeStore& store, const Env& env);
void print_sync_result(std::ostream& out, bool colour, const std::string& repo_id, const SyncOutcome& outcome);

// The commands.
Result<void> add(const node_store::NodeStore& store, const std::string& upstream, const std::optional<std::string>& id,
                 bool no_fetch, const Env& env, std::ostream& out, bool colour);
Result<void> list(const node_store::NodeStore& store, const Env& env, std::ostream& out, bool colour);
Result<void> sync(const node_store::NodeStore& store, const std::optional<std::string>& id, bool all, const Env& env,
                  std::ostream& out, bool colour);
Result<void> remove(const node_store::NodeStore& store, const std::string& id, std::ostream& out, bool colour);

}  // namespace zelk::node_mirror
