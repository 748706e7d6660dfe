// Claude Code: scripts staged per user, hooks recorded in the repository's
// project-local settings file.

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "zelk/repo.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::claude {

namespace {

// Stages the Claude scripts in the user's plugin directory and then records one hook command per
// table row in the repository's .claude/settings.local.json. The table drives the merge: each row
// becomes a Stamp whose command is the quoted script path. Staging comes first, so a failure there
// leaves the settings without commands for scripts that were not written.
struct HookRow {
  std::string_view event;
  std::string_view script;
  std::optional<std::string_view> matcher;
};

// A row without a matcher leaves the Stamp's matcher unset, which is not the same as the "*" given
// for PreToolUse.
constexpr std::array<HookRow, 8> kHookTable{{
    {"SessionStart", "on-session-start.sh", "startup|resume"},
    {"Stop", "on-stop.sh", std::nullopt},
    {"Notification", "on-notification.sh", "idle_prompt"},
    {"PermissionRequest", "on-permission-request.sh", std::nullopt},
    {"UserPromptSubmit", "on-prompt-submit.sh", std::nullopt},
    {"PreToolUse", "on-pre-tool-use.sh", "*"},
    {"PostToolUse", "on-post-tool-use.sh", std::nullopt},
    {"SubagentStop", "on-subagent-stop.sh", std::nullopt},
}};

std::optional<stdfs::path> scripts_dir(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  return zelk::repo::HomeLayout(*context.home).plugin_scripts("zelk-claude");
}

}  // namespace

bool merge_zelk_hooks(zelk::Json& settings, std::string_view dir) {
  std::vector<Stamp> stamps;
  stamps.reserve(kHookTable.size());
  for (const HookRow& row : kHookTable) {
    std::string path(dir);
    // Adds the separator just when it is missing: "/h/s" and "/h/s/" both give "/h/s/on-stop.sh".
    if (!path.empty() && path.back() != '/') path += '/';
    path += row.script;
    // Quoted, so a home directory with spaces or quotes works.
    Stamp stamp{detail::shell_quote(path), std::string(row.event), std::nullopt};
    if (row.matcher) stamp.matcher = std::string(*row.matcher);
    stamps.push_back(std::move(stamp));
  }
  return hooks_json::merge(settings, stamps, kMarker);
}

bool stamp_claude_hooks(const stdfs::path& root, const zelk::repo::Context& context) {
  auto dir = scripts_dir(context);
  if (!dir) return false;
  if (!stage_scripts(*dir, scripts(), kScriptRevision)) return false;
  std::error_code ec;
  const stdfs::path claude_dir = root / ".claude";
  stdfs::create_directories(claude_dir, ec);
  if (ec) return false;
  const stdfs::path settings_path = claude_dir / "settings.local.json";
  // The write follows symbolic links, so the resolved place is checked beforehand. A settings file
  // linked to somewhere outside `root` is not written and the call returns false.
  if (!detail::stays_inside(root, settings_path)) return false;
  // The merge runs under the repository's agent files lock on the settings as they are then, so
  // entries written by another holder of that lock are kept.
  return detail::update_json_object(
      settings_path, [&](zelk::Json& settings) { return merge_zelk_hooks(settings, detail::path_text(*dir)); },
      zelk::repo::Layout(root).agent_files_lock());
}

}  // namespace zelk_hooks::claude
