// Writing the effective policy into one agent invocation.
#include <toml++/toml.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/agent_policy.hpp"

namespace zelk_agents::agent_policy {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

DiagnosticSink& sink() {
  static DiagnosticSink s;
  return s;
}

void emit(const Diagnostic& d) {
  DiagnosticSink copy;
  {
    std::lock_guard lock(sink_mutex());
    copy = sink();
  }
  if (copy) copy(d);
}

// Codex's own configuration: $CODEX_HOME/config.toml (the value taken as is),
// else .codex/config.toml in the context's home.
std::optional<std::filesystem::path> codex_config_path(const zelk::repo::Context& context) {
  if (auto codex_home = context.var("CODEX_HOME")) return std::filesystem::path(*codex_home) / "config.toml";
  if (!context.home) return std::nullopt;
  return *context.home / ".codex" / "config.toml";
}

// Codex's configuration as parsed; nothing when it is absent, unreadable or no valid TOML.
std::optional<toml::table> codex_config(const zelk::repo::Context& context) {
  auto path = codex_config_path(context);
  if (!path) return std::nullopt;
  auto text = zelk::fs::read_file(*path);
  if (!text || !zelk::json::is_valid_utf8(*text)) return std::nullopt;
  try {
    return toml::parse(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The configured value of a dotted key as text: a string's content, any other
// value as TOML renders it. Nothing when the key is not configured.
std::optional<std::string> configured_value(const toml::table& doc, const std::string& key) {
  const toml::node* current = &doc;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string segment = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const toml::table* table = current->as_table();
    if (!table) return std::nullopt;
    current = table->get(segment);
    if (!current) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (const auto* s = current->as_string()) return s->get();
  std::ostringstream rendered;
  current->visit([&](const auto& value) { rendered << value; });
  return rendered.str();
}

}  // namespace

void set_diagnostic_sink(DiagnosticSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void apply_to_invocation(const zelk::repo::Context& context, std::string_view agent_id, Invocation& invocation) {
  const AgentPolicy policy = load_effective_policy(context.home);
  auto entry = policy.agents.find(std::string(agent_id));
  if (entry == policy.agents.end()) return;
  const AgentRules& rules = entry->second;
  const bool codex = agent_id == "codex";

  std::vector<std::pair<std::string, std::string>> overrides;
  if (codex && !rules.coerce.empty()) {
    // Read once per invocation: every rule looks at the same configuration.
    const std::optional<toml::table> config = codex_config(context);
    for (const auto& rule : rules.coerce) {
      auto value = config ? configured_value(*config, rule.key) : std::nullopt;
      if (!value) continue;
      if (std::find(rule.keep.begin(), rule.keep.end(), *value) != rule.keep.end()) continue;
      overrides.emplace_back(rule.key, rule.to);
    }
  }
  for (const auto& rule : rules.set) overrides.emplace_back(rule.key, rule.value);
  if (overrides.empty()) return;

  if (codex) {
    std::vector<std::string> args;
    args.reserve(overrides.size() * 2 + invocation.args.size());
    for (const auto& [key, value] : overrides) {
      args.push_back("-c");
      args.push_back(fmt::format("{}={}", key, value));
    }
    for (auto& a : invocation.args) args.push_back(std::move(a));
    invocation.args = std::move(args);
    return;
  }
  emit(Diagnostic{"debug", "zelk_shell_lib::agent_policy",
                  "agent-policy: overrides resolved but no injection channel wired for this agent",
                  std::string(agent_id), overrides.size()});
}

}  // namespace zelk_agents::agent_policy
