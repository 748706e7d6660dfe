#pragma once
// Wiring of the coding agents: hook scripts and extension modules staged under
// ~/.zelk/plugins/, hook entries merged into each agent's own configuration, and
// the MCP server entries of `zelk mcp`. Every operation is best effort and
// answers with a flag or an optional value; nothing here prints or throws.
// The user's home, PATH and XDG_CONFIG_HOME are those of the caller's
// context, never the process's own; without a home nothing per-user is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk_hooks {

namespace stdfs = std::filesystem;

// One hook entry to merge into a hooks file.
struct Stamp {
  std::string command;                 // the shell command the agent runs
  std::string event;                   // the agent's hook event name
  std::optional<std::string> matcher;  // the agent's matcher pattern
};

// What `wire_agents_for_repo` managed to write, one flag per target.
struct WireReport {
  bool shell_mcp = false;
  bool repo_mcp = false;
  bool claude = false;
  bool gemini = false;
  bool codex = false;
  bool kimi = false;
  bool opencode = false;
  bool pi = false;
};

// A staged file: its name relative to the staging directory and its text.
struct ScriptFile {
  std::string_view name;
  std::string_view contents;
};

// Wires every agent for the repository at `root` (or the current directory
// outside a repository) for the user of `context`; each step runs whatever
// the others did.
WireReport wire_agents_for_repo(const stdfs::path& root, const zelk::repo::Context& context);

// Writes `contents` over `path` (parents created); files ending in ".sh" get mode 0755.
bool write_script(const stdfs::path& path, std::string_view contents);

// Writes the scripts into `dir` and records `revision` in its ".rev", unless a
// newer revision is already staged there.
bool stage_scripts(const stdfs::path& dir, std::span<const ScriptFile> scripts, std::uint32_t revision);

namespace shared {
// Marker that identifies hook commands pointing into the shared scripts directory.
inline constexpr std::string_view kMarker = "/.zelk/plugins/zelk-agent/scripts/";
// ~/.zelk/plugins/zelk-agent/scripts/ with its post-tool-use script freshly written.
std::optional<stdfs::path> stage_shared_scripts(const zelk::repo::Context& context);
// ~/<name> when that is an existing directory.
std::optional<stdfs::path> existing_agent_dir(const zelk::repo::Context& context, std::string_view name);
// "ZELK_HOOK_AGENT=<label> '<dir>/on-post-tool-use.sh'" with the path quoted for a POSIX shell.
std::string hook_command(const stdfs::path& scripts_dir, std::string_view agent_label);
}  // namespace shared

namespace hooks_json {
// Merges the stamps into root["hooks"]; false when root is not an object or
// "hooks" is not an object (nothing changed then).
bool merge(zelk::Json& root, std::span<const Stamp> stamps, std::string_view marker);
// The same on a file; a file that does not hold a JSON object is left untouched.
bool merge_file(const stdfs::path& path, std::span<const Stamp> stamps, std::string_view marker);
}  // namespace hooks_json

namespace claude {
inline constexpr std::string_view kMarker = "/.zelk/plugins/zelk-claude/scripts/";
inline constexpr std::uint32_t kScriptRevision = 3;
// The staged Claude script set, in writing order.
std::span<const ScriptFile> scripts();
bool stamp_claude_hooks(const stdfs::path& root, const zelk::repo::Context& context);
bool merge_zelk_hooks(zelk::Json& settings, std::string_view scripts_dir);
}  // namespace claude

namespace codex {
bool stamp_codex_hooks(const zelk::repo::Context& context);
}

namespace kimi {
bool stamp_kimi_hooks(const zelk::repo::Context& context);
// The layout-keeping edit of a Kimi config.toml text: ensures exactly one hooks
// entry running `command`. Nothing when the text does not parse or `hooks` has
// another kind; otherwise the new text, or the unchanged text with `changed` false.
struct Edit {
  std::string text;
  bool changed = false;
};
std::optional<Edit> ensure_hook_entry(std::string_view toml_text, std::string_view command);
}  // namespace kimi

namespace gemini {
// The extension files relative to ~/.gemini/extensions/zelk-gemini/, in writing order.
std::span<const ScriptFile> files();
bool stamp_gemini_extension(const zelk::repo::Context& context);
}  // namespace gemini

namespace opencode {
std::string_view plugin_module();
// In $XDG_CONFIG_HOME/opencode (the context's; empty counts as unset), else ~/.config/opencode.
bool stamp_opencode_plugin(const zelk::repo::Context& context);
bool write_if_changed(const stdfs::path& path, std::string_view contents);
}  // namespace opencode

namespace pi {
std::string_view extension_module();
bool stamp_pi_extension(const zelk::repo::Context& context);
}  // namespace pi

namespace texts {
// The shared post-tool-use script run by Codex, Kimi and the two modules.
std::string_view shared_post_tool_use();
}  // namespace texts

namespace mcp {
inline constexpr std::string_view kServerKey = "zelk-vcs";
inline constexpr std::string_view kLegacyKey = "zelk";
// The full path of `zelk` on the context's PATH.
std::optional<std::string> which_zelk(const zelk::repo::Context& context);
// {"command": <which_zelk or "zelk">, "args": ["mcp"]}
zelk::Json zelk_server(const zelk::repo::Context& context);
bool is_legacy_zelk_server(const zelk::Json& value);
bool ensure_repo_mcp_json(const stdfs::path& root, const zelk::repo::Context& context);
std::optional<std::string> ensure_shell_mcp_config(const zelk::repo::Context& context);
}  // namespace mcp

}  // namespace zelk_hooks
