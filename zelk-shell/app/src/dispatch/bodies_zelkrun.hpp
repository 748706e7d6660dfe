#pragma once
// Tracking, live collaboration, the `zelk` passthrough and the conflict
// overview: their bodies are listed here and expanded into the program's one
// table of bodies.

#define ZELK_SHELL_BODIES_ZELKRUN(X)   \
  X(zelk_ensure_tracked, true)         \
  X(zelk_git_init_and_track, true)     \
  X(zelk_live_start, true)             \
  X(zelk_live_stop, true)              \
  X(zelk_live_status, true)            \
  X(zelk_live_peers, true)             \
  X(zelk_ask, true)                    \
  X(zelk_cli, true)                    \
  X(zelk_list_conflicts, true)
