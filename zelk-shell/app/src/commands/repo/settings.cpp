// Worktree settings commands: arguments read here, the work done by cmd_repo_settings.

#include "cmd_repo_settings/cmd_repo_settings.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace rs = zelk_shell_lib::cmd_repo_settings;

Outcome repo_worktree_settings_get(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return rs::to_json(rs::repo_worktree_settings_get(*root));
}

Outcome repo_worktree_settings_set(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto raw = a.json("settings");
  if (!raw) return std::unexpected(raw.error());
  auto settings = rs::from_json(*raw);
  if (!settings) return std::unexpected(zelk::Json(invalid_args_text("settings", call.entry.name, settings.error().message)));
  auto r = rs::repo_worktree_settings_set(*root, *settings);
  if (!r) return failed(r.error());
  return nullptr;
}

}  // namespace zelk_shell::dispatch::bodies
