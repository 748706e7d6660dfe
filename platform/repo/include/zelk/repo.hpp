#pragma once
// A repository as the layers above see it: the names of the files and folders
// of its `.zelk/` (and of the user's `~/.zelk/`), spelled here once; how a
// repository's root is found; and the context a program hands its libraries
// instead of process-wide state.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::repo {

// The directory every repository's own zelk files live in, at its root.
inline constexpr std::string_view kZelkDir = ".zelk";

// The intent drop files agents leave at the top of the work tree for the next
// commit; the MCP log-intent tool writes the first. None of them is ever part
// of a commit's own writes.
inline constexpr std::string_view kAgentNoteFile = ".gemini.intent";
inline constexpr std::string_view kAgentIntentFiles[] = {".zelk.intent", kAgentNoteFile, ".claude.intent"};

// Paths of one repository's `.zelk/` files, all under `root`. Nothing is read
// or created: these are names only.
class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path dir() const;                    // .zelk
  std::filesystem::path agent_note() const;             // .gemini.intent, in the work tree itself
  std::filesystem::path pending_backfill() const;       // .zelk/agent_pending_backfill.json
  std::filesystem::path gitignore() const;              // .zelk/.gitignore
  std::filesystem::path intent_log() const;             // .zelk/intent_log.jsonl
  std::filesystem::path intent_logged_marker() const;   // .zelk/.intent_logged
  std::filesystem::path edit_reasons() const;           // .zelk/edit_reasons.json
  std::filesystem::path edit_reasons_lock() const;      // .zelk/.edit_reasons.lock
  std::filesystem::path gitignore_lock() const;         // .zelk/.gitignore.lock, taken by every writer of .gitignore
  // .zelk/.agent-files.lock: taken by every writer of the agents' files in the work tree
  // (.claude/settings.json, .claude/settings.local.json, .mcp.json), kept here so that no
  // lock file of ours shows among the user's own files.
  std::filesystem::path agent_files_lock() const;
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
  std::filesystem::path board_file() const;             // .zelk/tasks/tasks.json
  // .zelk/tasks/.board.lock: held by every writer of the board's files for its whole read,
  // change and write (tasks.json, _meta.json, the card files, task_comments.json).
  std::filesystem::path board_lock() const;
  std::filesystem::path board_meta() const;             // .zelk/tasks/_meta.json
  std::filesystem::path task_comments() const;          // .zelk/tasks/task_comments.json
  std::filesystem::path board_notes() const;            // .zelk/notes, the pages of the board
  std::filesystem::path activity_feed() const;          // .zelk/activity.jsonl
  std::filesystem::path crews() const;                  // .zelk/crew/crews.json
  std::filesystem::path crews_lock() const;             // .zelk/crew/.crews.lock, taken by every writer of crews.json
  std::filesystem::path crew_runs() const;              // .zelk/crew/runs.jsonl
  std::filesystem::path settings() const;               // .zelk/settings.toml
  std::filesystem::path env_lock() const;               // .zelk/env.lock.json
  std::filesystem::path pipelines() const;              // .zelk/pipelines
  std::filesystem::path live() const;                   // .zelk/live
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

// Paths of the user's own `~/.zelk/` files, all under the home directory
// `home`. Names only, as for a repository.
class HomeLayout {
 public:
  explicit HomeLayout(std::filesystem::path home) : home_(std::move(home)) {}
  const std::filesystem::path& home() const { return home_; }

  std::filesystem::path dir() const;                    // ~/.zelk
  std::filesystem::path credentials() const;            // ~/.zelk/credentials.json
  std::filesystem::path credentials_lock() const;       // ~/.zelk/.credentials.lock, taken by every writer of credentials.json
  std::filesystem::path device() const;                 // ~/.zelk/device.json
  std::filesystem::path mothership_fingerprint() const; // ~/.zelk/mothership_fingerprint
  std::filesystem::path agent_skills() const;           // ~/.zelk/agent_skills.json
  std::filesystem::path agents_toml() const;            // ~/.zelk/agents.toml
  std::filesystem::path agents_toml_lock() const;       // ~/.zelk/.agents.toml.lock, taken by every writer of agents.toml
  std::filesystem::path agent_versions() const;         // ~/.zelk/agent-versions.json
  std::filesystem::path derudur_sessions() const;       // ~/.zelk/derudur-sessions, the desktop derudur's session files
  std::filesystem::path agent_policy() const;           // ~/.zelk/agent-policy.toml
  std::filesystem::path agent_policy_cache() const;     // ~/.zelk/cache/agent-policy.json
  std::filesystem::path gemini_config() const;          // ~/.zelk/config.json
  std::filesystem::path shell_mcp_config() const;       // ~/.zelk/shell-mcp-config.json
  // ~/.zelk/plugins/<plugin>/scripts: the hook scripts of an installed plugin.
  std::filesystem::path plugin_scripts(std::string_view plugin) const;

 private:
  std::filesystem::path home_;
};

// The root of the repository around `start`: the nearest directory from
// `start` upwards that holds `.git` (a directory, or the file of a linked
// worktree or submodule), failing that the nearest that holds `.zelk`;
// nullopt when there is neither. `start` is made absolute against `cwd`; a
// link named `.git` or `.zelk` counts without being followed.
std::optional<std::filesystem::path> find_root(const std::filesystem::path& start,
                                               const std::filesystem::path& cwd);


// What a library call may know of the process it runs in: the directory it
// was asked about, the repository there, the user's home, the environment and
// the clock. The program's edge reads them once and passes this value down,
// so one process can serve several repositories and a test can set each part.
struct Context {
  std::filesystem::path cwd;                  // absolute; relative paths of a request are taken from here
  std::optional<std::filesystem::path> root;  // the repository around cwd (find_root), if any
  std::optional<std::filesystem::path> home;  // the user's home directory, if one is known
  std::map<std::string, std::string, std::less<>> env;  // the environment variables that matter
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

  // The variable's value; nullopt when it is unset.
  std::optional<std::string> var(std::string_view name) const;
  std::chrono::system_clock::time_point now() const { return clock(); }

  // A context for `dir` (made absolute against the process's directory only
  // when relative): its repository root, no home, no variables, the system
  // clock.
  static Context at(const std::filesystem::path& dir);
  // The process's own directory, home (by the one home rule), whole
  // environment and the system clock. Only a program's entry point calls it.
  static Context from_process();
};

}  // namespace zelk::repo
