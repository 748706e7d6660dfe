#pragma once
// Agent integrations: zelk registers its MCP server in coding agents'
// settings, puts its instruction block into their instruction files and
// installs a status line (Claude Code) and an intent hook (Gemini CLI). Every
// change is recorded in `.zelk/integrations.json`, so that it can be undone
// exactly (a replaced JSON value restored, a block stripped, a created file
// deleted) or refreshed by a newer zelk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::integrations {

enum class Agent { Claude, Codex, Gemini, Kimi, OpenCode, Pi };
std::string_view manifest_key(Agent agent);
std::string_view display_name(Agent agent);
// Trimmed and lower-cased: "claude", "claude-code", "claude code", "codex",
// "gemini", "gemini-cli", "gemini cli", "kimi", "opencode", "open-code", "pi".
std::optional<Agent> parse_agent(std::string_view name);

struct InstallCtx {
  std::filesystem::path root;  // the repository's side: relative recorded paths
  std::filesystem::path home;  // "~/" recorded paths
  std::string program = "zelk";  // put into the user's own MCP entries
  bool program_verified = false;
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

  // The context's directory and HOME (set and not empty, else none), the
  // verified program or the bare name, the context's clock.
  static std::optional<InstallCtx> current(const repo::Context& context, const std::optional<std::string>& program);
};

struct FileRecord {
  std::string path;  // relative to the root, or "~/..." under the home
  std::string kind;  // json | block | created | hook_entries
  std::optional<std::string> pointer;
  std::optional<Json> prior;
  bool created = false;
};
struct AgentRecord {
  std::string installed_at;  // "@" and seconds since the epoch
  std::vector<FileRecord> files;
};
struct Manifest {
  std::uint32_t version = 0;
  std::map<std::string, AgentRecord> agents;  // by manifest key, in byte order
};

std::filesystem::path manifest_path(const std::filesystem::path& root);
// A missing manifest is empty. One that exists but does not read is an error
// naming it, so that no command replaces the only record of what to undo.
Result<Manifest> load_manifest(const std::filesystem::path& root);
// Removes the file when no agent is left; else writes it pretty-printed
// through the atomic writer.
Result<void> save_manifest(const Manifest& manifest, const std::filesystem::path& root);
Result<Manifest> parse_manifest(std::string_view text);
std::string serialise_manifest(const Manifest& manifest);

// Sets `value` at the pointer (segments taken literally), creating objects on
// the way; an existing member keeps its place, a new one is appended.
Result<void> json_set(Json& doc, std::string_view pointer, const Json& value);

// Installs the agents in order; the manifest is saved after each one, so a
// later failure strands no earlier agent's record. One summary line each.
Result<std::vector<std::string>> install(const InstallCtx& ctx, std::span<const Agent> agents);
// Undoes every recorded agent, newest change first, saving after each agent.
// Records that no installation makes (another path, kind or pointer) are
// never acted on: they stay in the manifest and are reported.
Result<std::vector<std::string>> uninstall_all(const InstallCtx& ctx);
// Installs again every agent the manifest records.
Result<std::vector<std::string>> refresh_installed(const InstallCtx& ctx);

// `zelk update`'s refreshes: the block of CLAUDE.md and GEMINI.md brought to
// this version's, then the recorded agents installed again. They never fail
// their caller; what they did is printed.
void refresh_integrations(const std::filesystem::path& root, std::ostream& out, bool colour);
void refresh_owned_integrations(const std::optional<InstallCtx>& ctx, std::ostream& out, bool colour);

// The fixed texts.
inline constexpr std::string_view kStartMarker = "<!-- ZELK_START -->";
inline constexpr std::string_view kEndMarker = "<!-- ZELK_END -->";
const std::string& claude_block();
const std::string& gemini_block();
const std::string& agents_block();
const std::string& gemini_skill();
const std::string& statusline_script();
const std::string& intent_hook_script();

}  // namespace zelk::integrations
