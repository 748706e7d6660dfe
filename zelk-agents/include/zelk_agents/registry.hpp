#pragma once
// The catalog of coding agents: built-in providers, the built-in declared
// agents and the user's declared agents, in display order; lookup by id or
// alias, and choice of an agent for a prompt.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk_agents/generic_cli.hpp"
#include "zelk_agents/provider.hpp"

namespace zelk_agents {

class Registry {
 public:
  // An empty catalog; the one with a context keeps it for its agents' starts.
  Registry() = default;
  explicit Registry(zelk::repo::Context context) : context_(std::move(context)) {}

  // The eight built-in providers, Aider and Amp, then ~/.zelk/agents.toml of
  // the context's home; programs are looked for on the context's PATH and
  // under its home, and the catalog keeps the context for what its agents
  // are started with. A broken agents.toml is reported as
  // "[zelk-agents] agents.toml: {}" on standard error and the catalog keeps
  // what was built. Never fails.
  static Registry with_defaults(const zelk::repo::Context& context);

  // Adds a provider, or replaces the one with the same id; the new one goes
  // to the end of the display order.
  void push(ProviderHandle provider);
  // By canonical id first (aliases such as "cc"), then by the id as given.
  ProviderHandle get(std::string_view id) const;
  // One descriptor per provider in display order (runs every version probe).
  std::vector<AgentDescriptor> descriptors() const;

  // Registration order: display order and the scan order of smart_pick.
  const std::vector<ProviderHandle>& providers() const { return providers_; }
  // The context the catalog was built with (empty for one built by hand).
  const zelk::repo::Context& context() const { return context_; }

 private:
  zelk::repo::Context context_;
  std::vector<ProviderHandle> providers_;
  std::unordered_map<std::string, ProviderHandle> by_id_;
};

using RegistryHandle = std::shared_ptr<const Registry>;

// The process-wide catalog, built on first use with the first caller's
// context (the user's home and PATH are one per program).
RegistryHandle registry(const zelk::repo::Context& context);
// Rebuilds the catalog with `context` (reading agents.toml again) outside the
// lock, installs it and returns it. Holders of the old catalog keep using it.
RegistryHandle reload(const zelk::repo::Context& context);

// "cc", "claudecode", "claude_code", "claude-code" -> "claude"; "cx" -> "codex";
// "gem" -> "gemini"; "agy" -> "antigravity" (compared trimmed and ASCII
// lower-cased); anything else is returned exactly as given.
std::string canonical_agent_id(std::string_view id);

// The available provider whose keywords score highest on the lower-cased
// prompt (ties keep the earlier one); when no score is positive, the catalog's
// provider for `fallback` (not checked for availability), or nothing.
ProviderHandle smart_pick(const Registry& registry, std::string_view prompt, std::string_view fallback);

namespace builtin_catalog {
// A declared agent used only interactively: no templates, Pty only.
GenericProviderConfig interactive(std::string id, std::string label, std::string bin);
// Aider, then Amp.
std::vector<GenericProviderConfig> extras();
}  // namespace builtin_catalog

namespace toml_loader {
// Parses an agents.toml document: the array of tables "agent", each a
// GenericProviderConfig. Errors carry the reader's message.
zelk::Result<std::vector<GenericProviderConfig>> parse_agents_toml(std::string_view text);
// Pushes every valid entry of ~/.zelk/agents.toml in the context's home into
// the catalog, each looking for its program with the context's PATH and home.
// No home or no file adds nothing and is no error. Entries before a failing
// one stay pushed.
zelk::Result<void> merge_user_toml(Registry& registry, const zelk::repo::Context& context);
}  // namespace toml_loader

}  // namespace zelk_agents
