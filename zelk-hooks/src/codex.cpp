// Codex: one PostToolUse hook in ~/.codex/hooks.json running the shared script.

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::codex {

bool stamp_codex_hooks(const zelk::repo::Context& context) {
  auto codex_dir = shared::existing_agent_dir(context, ".codex");
  if (!codex_dir) return false;
  auto scripts = shared::stage_shared_scripts(context);
  if (!scripts) return false;
  const Stamp stamp{shared::hook_command(*scripts, "Codex"), "PostToolUse", std::nullopt};
  return hooks_json::merge_file(*codex_dir / "hooks.json", std::span(&stamp, 1), shared::kMarker);
}

}  // namespace zelk_hooks::codex
