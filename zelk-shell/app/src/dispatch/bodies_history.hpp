#pragma once
// The semantic history views and the file overlays: their bodies are listed
// here and expanded into the program's one table of bodies.

#define ZELK_SHELL_BODIES_HISTORY(X) \
  X(zelk_conflicts_record, false)    \
  X(zelk_conflicts_resolve, false)   \
  X(zelk_conflicts_list, false)      \
  X(zelk_read_impacts, true)         \
  X(zelk_resolve_impact, true)       \
  X(zelk_changes_list, true)         \
  X(zelk_changes_resolve, true)      \
  X(zelk_grants_pending, true)       \
  X(zelk_grant_revoke, true)         \
  X(zelk_strict_mode, true)          \
  X(zelk_change_note, true)          \
  X(resolve_pr_range, true)          \
  X(zelk_radar, true)                \
  X(cli_detect, true)                \
  X(zelk_count_audit_unacked, true)  \
  X(zelk_read_audit_log_v2, true)    \
  X(zelk_usage_summary, true)        \
  X(zelk_count_snapshots_today, true) \
  X(zelk_list_snapshots, true)        \
  X(zelk_list_waves, true)            \
  X(zelk_read_orchestrate, true)
