#pragma once
// The intent timeline and the intent edits: their bodies are listed here and
// expanded into the program's one table of bodies.

#define ZELK_SHELL_BODIES_TIMELINE(X) \
  X(zelk_intent_recent, true)         \
  X(zelk_log_intent, true)            \
  X(zelk_snapshot, true)              \
  X(zelk_recent_blocks, true)         \
  X(zelk_intent_merge, true)          \
  X(zelk_intent_split, true)          \
  X(zelk_intent_attribute, true)      \
  X(zelk_intent_coverage, true)
