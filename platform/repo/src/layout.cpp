/*
 * Maps a repository root or a home directory to the paths kept under it, and finds the repository
 * root. The path methods only join names: they touch no disk, create nothing and cannot tell
 * whether a file exists. Apart from the agent note they go through dir(), so each class applies
 * the state directory's name in one place. find_root() does look at the disk, and Context::at
 * stores its result.
 */
#include "zelk/repo.hpp"

#include <system_error>

namespace zelk::repo {

namespace stdfs = std::filesystem;

stdfs::path Layout::dir() const { return root_ / kZelkDir; }
stdfs::path Layout::gitignore() const { return dir() / ".gitignore"; }
stdfs::path Layout::intent_log() const { return dir() / "intent_log.jsonl"; }
stdfs::path Layout::intent_logged_marker() const { return dir() / ".intent_logged"; }
stdfs::path Layout::edit_reasons() const { return dir() / "edit_reasons.json"; }
stdfs::path Layout::edit_reasons_lock() const { return dir() / ".edit_reasons.lock"; }
stdfs::path Layout::gitignore_lock() const { return dir() / ".gitignore.lock"; }
stdfs::path Layout::agent_files_lock() const { return dir() / ".agent-files.lock"; }
stdfs::path Layout::identity() const { return dir() / "identity.json"; }
stdfs::path Layout::repo_identity() const { return dir() / "repo.json"; }
stdfs::path Layout::policy() const { return dir() / "policy.toml"; }
stdfs::path Layout::active_task() const { return dir() / "active_task"; }
stdfs::path Layout::function_history() const { return dir() / "function_history"; }
stdfs::path Layout::snapshots() const { return dir() / "snapshots"; }
stdfs::path Layout::blocks() const { return dir() / "blocks"; }
// Built on blocks() so that the store follows if that directory is renamed; the files under
// board_tasks() and live() lean on their parent methods in the same way.
stdfs::path Layout::block_store() const { return blocks() / "store.db"; }
stdfs::path Layout::attest() const { return dir() / "attest"; }
stdfs::path Layout::outbox() const { return dir() / "outbox"; }
stdfs::path Layout::quarantine_events() const { return dir() / "quarantine" / "events.jsonl"; }
stdfs::path Layout::context_slice_cache() const { return dir() / "cache" / "context_slices"; }
stdfs::path Layout::loop_graph() const { return dir() / "a2a"; }
// Sits directly in the root, next to the state directory instead of inside it, so whatever is done
// to dir() as a whole leaves it out.
stdfs::path Layout::agent_note() const { return root_ / kAgentNoteFile; }
stdfs::path Layout::pending_backfill() const { return dir() / "agent_pending_backfill.json"; }
stdfs::path Layout::board_tasks() const { return dir() / "tasks"; }
stdfs::path Layout::team_keys() const { return dir() / "team" / "keys.jsonl"; }
stdfs::path Layout::board_file() const { return board_tasks() / "tasks.json"; }
stdfs::path Layout::board_lock() const { return board_tasks() / ".board.lock"; }
stdfs::path Layout::board_meta() const { return board_tasks() / "_meta.json"; }
stdfs::path Layout::task_comments() const { return board_tasks() / "task_comments.json"; }
stdfs::path Layout::board_notes() const { return dir() / "notes"; }
stdfs::path Layout::activity_feed() const { return dir() / "activity.jsonl"; }
stdfs::path Layout::crews() const { return dir() / "crew" / "crews.json"; }
stdfs::path Layout::crews_lock() const { return dir() / "crew" / ".crews.lock"; }
stdfs::path Layout::crew_runs() const { return dir() / "crew" / "runs.jsonl"; }
stdfs::path Layout::settings() const { return dir() / "settings.toml"; }
stdfs::path Layout::env_lock() const { return dir() / "env.lock.json"; }
stdfs::path Layout::pipelines() const { return dir() / "pipelines"; }
stdfs::path Layout::live() const { return dir() / "live"; }
stdfs::path Layout::intent_contract() const { return dir() / "intent_contract.json"; }
stdfs::path Layout::test_result() const { return dir() / "test_result.json"; }
stdfs::path Layout::commit_rationales() const { return dir() / "commit_rationales.jsonl"; }
stdfs::path Layout::atlas_json() const { return dir() / "atlas.json"; }
stdfs::path Layout::atlas_md() const { return dir() / "atlas.md"; }
stdfs::path Layout::live_impacts_pending() const { return live() / "impacts_pending"; }
stdfs::path Layout::goal_ledger() const { return dir() / "goals.jsonl"; }
stdfs::path Layout::transcripts() const { return dir() / "transcripts"; }
// The name has to be relative, since operator/ lets an absolute right-hand side replace everything
// before it.
stdfs::path Layout::worktree_state(std::string_view name) const { return dir() / "worktrees" / name; }

// Uses the same kZelkDir name as a repository, so changing that constant moves both layouts.
stdfs::path HomeLayout::dir() const { return home_ / kZelkDir; }
stdfs::path HomeLayout::credentials() const { return dir() / "credentials.json"; }
stdfs::path HomeLayout::credentials_lock() const { return dir() / ".credentials.lock"; }
stdfs::path HomeLayout::device() const { return dir() / "device.json"; }
stdfs::path HomeLayout::mothership_fingerprint() const { return dir() / "mothership_fingerprint"; }
stdfs::path HomeLayout::agent_skills() const { return dir() / "agent_skills.json"; }
stdfs::path HomeLayout::agents_toml() const { return dir() / "agents.toml"; }
stdfs::path HomeLayout::agents_toml_lock() const { return dir() / ".agents.toml.lock"; }
stdfs::path HomeLayout::agent_versions() const { return dir() / "agent-versions.json"; }
stdfs::path HomeLayout::derudur_sessions() const { return dir() / "derudur-sessions"; }
stdfs::path HomeLayout::agent_policy() const { return dir() / "agent-policy.toml"; }
stdfs::path HomeLayout::agent_policy_cache() const { return dir() / "cache" / "agent-policy.json"; }
stdfs::path HomeLayout::gemini_config() const { return dir() / "config.json"; }
stdfs::path HomeLayout::shell_mcp_config() const { return dir() / "shell-mcp-config.json"; }
stdfs::path HomeLayout::plugin_scripts(std::string_view plugin) const { return dir() / "plugins" / plugin / "scripts"; }

// Climbs from start towards the filesystem root. The first .git met ends the climb, even when a
// state directory was seen lower down; the nearest state directory is only the fallback. With
// git/.git and git/a/b/.zelk, a start of git/a/b remembers b, climbs on and returns git.
std::optional<stdfs::path> find_root(const stdfs::path& start, const stdfs::path& cwd) {
  stdfs::path dir = (start.is_absolute() ? start : cwd / start).lexically_normal();
  // A trailing slash leaves an empty last component, which would make the first parent_path()
  // yield the same directory again: /r/a/ becomes /r/a. The path / has no relative part and is
  // left alone.
  if (dir.has_relative_path() && !dir.has_filename()) dir = dir.parent_path();
  std::optional<stdfs::path> zelk_only;
  std::error_code ec;
  for (;; dir = dir.parent_path()) {
    // symlink_status looks at the entry itself, so a .git file or a dangling link counts as much
    // as a directory. With ec passed, a failed lookup does not throw.
    if (stdfs::exists(stdfs::symlink_status(dir / ".git", ec))) return dir;
    if (!zelk_only && stdfs::exists(stdfs::symlink_status(dir / kZelkDir, ec))) zelk_only = dir;
    // Tested after both lookups so that the topmost directory is examined too; / is its own
    // parent, which is what ends the loop there.
    if (dir.empty() || dir == dir.parent_path()) break;
  }
  return zelk_only;
}

}  // namespace zelk::repo
