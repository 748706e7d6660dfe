#pragma once
// The terminal commands and the command-line program checks: their bodies
// are listed here and expanded into the program's one table of bodies.

#define ZELK_SHELL_BODIES_TERMINALS(X) \
  X(pty_open, false)                   \
  X(pty_write, false)                  \
  X(pty_resize, false)                 \
  X(pty_close, false)                  \
  X(pty_list_alive_plain, false)       \
  X(pty_list_alive, false)             \
  X(pty_recent_commands, false)        \
  X(pty_replay_bytes, false)           \
  X(pty_scrollback_save, false)        \
  X(pty_scrollback_load, false)        \
  X(pty_scrollback_prune, false)       \
  X(pty_daemon_enabled, false)         \
  X(pty_daemon_ping, true)             \
  X(pty_pre_relaunch_signal, true)     \
  X(zelk_cli_version_check, true)      \
  X(zelk_doctor_json, true)            \
  X(zelk_cli_install_bundled, true)    \
  X(zelk_taste_rules, true)            \
  X(worktree_plane, true)              \
  X(worktree_say, true)                \
  X(native_term_open, true)            \
  X(native_term_write, false)          \
  X(native_term_scroll, false)         \
  X(native_term_select, false)         \
  X(native_term_copy, true)            \
  X(native_term_context, true)         \
  X(native_term_focus, false)          \
  X(native_term_set_bounds, false)     \
  X(native_term_close, false)
