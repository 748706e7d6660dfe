#pragma once
// The `.zelk/` directory of a repository: the names of its files and folders,
// spelled here once, and how a repository's root is found.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelk::repo {

// The directory every repository's own zelk files live in, at its root.
inline constexpr std::string_view kZelkDir = ".zelk";

// Paths of one repository's `.zelk/` files, all under `root`. Nothing is read
// or created: these are names only.
class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path dir() const;                    // .zelk
  std::filesystem::path intent_log() const;             // .zelk/intent_log.jsonl
  std::filesystem::path intent_logged_marker() const;   // .zelk/.intent_logged
  std::filesystem::path edit_reasons() const;           // .zelk/edit_reasons.json
  std::filesystem::path edit_reasons_lock() const;      // .zelk/.edit_reasons.lock
  std::filesystem::path identity() const;               // .zelk/identity.json
  std::filesystem::path repo_identity() const;          // .zelk/repo.json
  std::filesystem::path policy() const;                 // .zelk/policy.toml
  std::filesystem::path active_task() const;            // .zelk/active_task
  std::filesystem::path function_history() const;       // .zelk/function_history
  std::filesystem::path snapshots() const;              // .zelk/snapshots
  std::filesystem::path blocks() const;                 // .zelk/blocks
  std::filesystem::path block_store() const;            // .zelk/blocks/store.db
  std::filesystem::path attest() const;                 // .zelk/attest
  std::filesystem::path outbox() const;                 // .zelk/outbox
  std::filesystem::path quarantine_events() const;      // .zelk/quarantine/events.jsonl
  std::filesystem::path context_slice_cache() const;    // .zelk/cache/context_slices
  std::filesystem::path loop_graph() const;             // .zelk/a2a
  std::filesystem::path board_tasks() const;            // .zelk/tasks
  std::filesystem::path team_keys() const;              // .zelk/team/keys.jsonl
  std::filesystem::path intent_contract() const;        // .zelk/intent_contract.json
  std::filesystem::path test_result() const;            // .zelk/test_result.json
  std::filesystem::path commit_rationales() const;      // .zelk/commit_rationales.jsonl
  std::filesystem::path atlas_json() const;             // .zelk/atlas.json
  std::filesystem::path atlas_md() const;               // .zelk/atlas.md
  std::filesystem::path live_impacts_pending() const;   // .zelk/live/impacts_pending
  std::filesystem::path goal_ledger() const;            // .zelk/goals.jsonl
  std::filesystem::path transcripts() const;            // .zelk/transcripts
  // .zelk/worktrees/<name>: the private state of the linked worktree `name`.
  std::filesystem::path worktree_state(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

// The root of the repository around `start`: the nearest directory from
// `start` upwards that holds `.git` (a directory, or the file of a linked
// worktree or submodule), failing that the nearest that holds `.zelk`;
// nullopt when there is neither. `start` is made absolute against `cwd`; a
// link named `.git` or `.zelk` counts without being followed.
std::optional<std::filesystem::path> find_root(const std::filesystem::path& start,
                                               const std::filesystem::path& cwd);

}  // namespace zelk::repo
