// The catalog, the process-wide slot, aliases and keyword choice.
#include "zelk_agents/registry.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "zelk/text.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents {

Registry Registry::with_defaults(const zelk::repo::Context& context) {
  Registry r(context);
  const auto lookup = bin_resolve::Lookup::of(context);
  r.push(std::make_shared<ClaudeCode>(lookup));
  r.push(std::make_shared<GeminiCli>(lookup, context.var("GEMINI_API_KEY")));
  r.push(std::make_shared<Codex>(lookup));
  r.push(std::make_shared<Cursor>(lookup));
  r.push(std::make_shared<KimiCoder>(lookup));
  r.push(std::make_shared<Antigravity>(lookup));
  r.push(std::make_shared<OpenCode>(lookup));
  r.push(std::make_shared<Pi>(lookup));
  for (auto& extra : builtin_catalog::extras()) r.push(std::make_shared<GenericCliProvider>(std::move(extra), lookup));
  if (auto merged = toml_loader::merge_user_toml(r, context); !merged) {
    // The one message the catalog prints: a broken agents.toml must not go unnoticed.
    std::fputs(fmt::format("[zelk-agents] agents.toml: {}\n", merged.error().message).c_str(), stderr);
  }
  return r;
}

void Registry::push(ProviderHandle provider) {
  if (!provider) return;
  std::string id = provider->id();
  auto [it, inserted] = by_id_.insert_or_assign(id, provider);
  (void)it;
  if (!inserted) {
    std::erase_if(providers_, [&](const ProviderHandle& p) { return p->id() == id; });
  }
  providers_.push_back(std::move(provider));
}

ProviderHandle Registry::get(std::string_view id) const {
  if (by_id_.empty()) return nullptr;
  if (auto it = by_id_.find(canonical_agent_id(id)); it != by_id_.end()) return it->second;
  if (auto it = by_id_.find(std::string(id)); it != by_id_.end()) return it->second;
  return nullptr;
}

std::vector<AgentDescriptor> Registry::descriptors() const {
  std::vector<AgentDescriptor> out;
  out.reserve(providers_.size());
  for (const auto& p : providers_) out.push_back(AgentDescriptor::from_provider(*p));
  return out;
}

namespace {

struct Slot {
  explicit Slot(const zelk::repo::Context& context)
      : current(std::make_shared<const Registry>(Registry::with_defaults(context))) {}
  std::shared_mutex lock;
  RegistryHandle current;
};

// Built by the first caller; a second one waits for it.
Slot& slot(const zelk::repo::Context& context) {
  static Slot s(context);
  return s;
}

}  // namespace

RegistryHandle registry(const zelk::repo::Context& context) {
  Slot& s = slot(context);
  std::shared_lock lock(s.lock);
  return s.current;
}

RegistryHandle reload(const zelk::repo::Context& context) {
  Slot& s = slot(context);
  // Built without the lock: reading agents.toml never blocks readers.
  auto fresh = std::make_shared<const Registry>(Registry::with_defaults(context));
  RegistryHandle old;
  {
    std::unique_lock lock(s.lock);
    old = std::move(s.current);
    s.current = fresh;
  }
  return fresh;  // `old` is released outside the lock
}

std::string canonical_agent_id(std::string_view id) {
  const std::string key = zelk::text::to_lower_ascii(zelk::text::trim_ascii(id));
  if (key == "cc" || key == "claudecode" || key == "claude_code" || key == "claude-code") return "claude";
  if (key == "cx") return "codex";
  if (key == "gem") return "gemini";
  if (key == "agy") return "antigravity";
  return std::string(id);
}

ProviderHandle smart_pick(const Registry& registry, std::string_view prompt, std::string_view fallback) {
  // Full Unicode lower-casing, independent of the process locale.
  const std::string lowered = zelk::text::to_lower(prompt);
  ProviderHandle best;
  std::int64_t best_score = 0;
  for (const auto& p : registry.providers()) {
    if (!p->is_available()) continue;
    // Summed in 64 bits: large declared weights must not wrap into negatives.
    std::int64_t score = 0;
    for (const auto& [keyword, weight] : p->classifier_prefs()) {
      if (keyword.empty() || lowered.find(keyword) != std::string::npos) score += weight;
    }
    if (!best || score > best_score) {
      best = p;
      best_score = score;
    }
  }
  if (best && best_score > 0) return best;
  return registry.get(fallback);
}

}  // namespace zelk_agents
