#pragma once
// The file overlays' readers and change summaries: their bodies are listed
// here and expanded into the program's one table of bodies.

#define ZELK_SHELL_BODIES_OVERLAYS(X)   \
  X(git_recent_commits, true)           \
  X(git_contributors, true)             \
  X(git_diff_stats, true)               \
  X(git_diff_stats_batch, false)        \
  X(zelk_read_snapshot, true)           \
  X(zelk_list_snapshots_v2, true)       \
  X(zelk_read_intent_log, true)         \
  X(zelk_read_intent_log_v2, true)      \
  X(zelk_semantic_outline, true)        \
  X(zelk_count_intents_today, true)     \
  X(summarize_file_change, true)        \
  X(explain_change, true)               \
  X(explain_change_diff, true)          \
  X(explain_symbols, true)              \
  X(prewarm_change_summaries, true)
