/*
 * Supplies what command bodies need at both ends of a call: a reader for arguments that are lists
 * of strings, and a conversion from a module's result to the Outcome sent to the page. Failures go
 * through one helper, so each becomes a JSON string holding just the message. The list macro names
 * the commands once, each with a flag, and leaves it to the includer to decide what a row expands
 * to.
 */
#pragma once
// The files-and-git commands (editor, search and replace, git) and the
// session daemon's. Each body reads its arguments and calls its module; all
// run on the blocking pool.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dispatch/call.hpp"

namespace zelk_shell::dispatch::bodies {

// A required argument that is an array of strings.
Arg<std::vector<std::string>> text_list(const Call& call, std::string_view key);
// A module's failure as the page's error string.
inline Outcome failed(const zelk::Error& e) { return std::unexpected(zelk::Json(e.message)); }
// A module's answer as the page's reply: its value as JSON, null for none, or its failure.
template <class T>
Outcome reply(zelk::Result<T> r) {
  // Checked before the value is touched, since dereferencing a result that holds an error is
  // undefined.
  if (!r) return failed(r.error());
  // Decided at compile time: a Result<void> has no value to move, and the discarded branch is not
  // instantiated, so the dereference need not compile for void.
  if constexpr (std::is_void_v<T>) {
    // A successful Result<void> answers null, whereas a Result<bool> holding false answers false,
    // so the page can tell the two apart.
    return nullptr;
  } else {
    // The result was taken by value, so its content can be moved into the JSON.
    return zelk::Json(std::move(*r));
  }
}

// The caller passes its own macro as X. With X(name, flag) defined as "Outcome name(Call&);" the
// first row becomes "Outcome list_dir(Call&);". Each row except the last must end in a backslash,
// or the macro stops there and the remaining rows become stray code.
#define ZELK_SHELL_BODIES_FILES(X) \
  X(list_dir, true)                \
  X(read_file, true)               \
  X(read_file_base64, true)        \
  X(write_file, true)              \
  X(fs_create_file, true)          \
  X(fs_create_folder, true)        \
  X(fs_rename, true)               \
  X(fs_delete, true)               \
  X(fs_reveal_in_finder, true)     \
  X(app_bundle_location, false)    \
  X(fs_grep_content, true)         \
  X(fs_grep_symbol, true)          \
  X(fs_replace_in_files, true)     \
  X(fs_find_files, true)           \
  X(git_status, true)              \
  X(git_status_v2, true)           \
  X(git_stage, true)               \
  X(git_unstage, true)             \
  X(git_discard, true)             \
  X(git_commit, true)              \
  X(git_last_commit_age, true)         \
  X(git_branch, true)                  \
  X(git_branches, true)                \
  X(git_branches_rich, true)           \
  X(git_create_branch, true)           \
  X(git_checkout, true)                \
  X(git_ahead_behind, true)            \
  X(git_diff, true)                    \
  X(git_diff_base, true)               \
  X(git_diff_at_commit, true)          \
  X(git_diff_stats_per_file, true)     \
  X(git_blame_lines, true)             \
  X(git_show_head, true)               \
  X(git_commit_graph, true)            \
  X(git_show_commit, true)             \
  X(git_commit_file_stats, true)       \
  X(git_branch_diff_files, true)       \
  X(git_branch_diff_file, true)        \
  X(git_clone, true)                   \
  X(git_init, true)                    \
  X(scaffold_template, true)           \
  X(git_remote_origin, true)           \
  X(git_fetch, true)                   \
  X(git_pull, true)                    \
  X(git_push, true)                    \
  X(git_sync, true)                    \
  X(git_merge_branch, true)            \
  X(daemon_status, true)               \
  X(daemon_spawn, true)                \
  X(daemon_list_sessions, true)        \
  X(daemon_open_session, true)         \
  X(daemon_close_session, true)        \
  X(daemon_list_blocks, true)          \
  X(daemon_claim_zone, true)           \
  X(daemon_send_message, true)         \
  X(daemon_handover, true)             \
  X(git_worktree_list, true)           \
  X(git_worktree_add, true)            \
  X(git_worktree_rebase, true)         \
  X(git_worktree_remove, true)         \
  X(worktree_resolve_path, true)       \
  X(worktree_resolve_ref, true)        \
  X(worktree_create_derudud, true)     \
  X(worktree_remove_derudud, true)     \
  X(worktree_scan_lost, true)          \
  X(worktree_reattach, true)           \
  X(worktree_prune_ghosts, true)       \
  X(repo_hosts, true)                  \
  X(repo_state, true)                  \
  X(repo_name_free, true)              \
  X(repo_publish, true)                \
  X(repo_worktree_settings_get, true)  \
  X(repo_worktree_settings_set, true)

}  // namespace zelk_shell::dispatch::bodies
