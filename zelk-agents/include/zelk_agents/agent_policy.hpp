#pragma once
// The agent policy of the desktop program: per-agent configuration overrides
// in three layers (built in, the user's ~/.zelk/agent-policy.toml, the host
// policy cached in ~/.zelk/cache/agent-policy.json), applied to an agent's
// invocation after its provider built it and before it starts.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/provider.hpp"

namespace zelk_agents::agent_policy {

// Replace the configured value of `key` with `to` unless it is one of `keep`.
struct CoerceRule {
  std::string key;  // dotted path into the agent's own configuration
  std::vector<std::string> keep;
  std::string to;
  bool operator==(const CoerceRule&) const = default;
};

// Always set `key` to `value`.
struct SetRule {
  std::string key;
  std::string value;
  bool operator==(const SetRule&) const = default;
};

struct AgentRules {
  std::vector<CoerceRule> coerce;
  std::vector<SetRule> set;
  bool operator==(const AgentRules&) const = default;
};

struct AgentPolicy {
  std::map<std::string, AgentRules> agents;  // by agent id, compared exactly
  bool operator==(const AgentPolicy&) const = default;
};

// Codex keeps its service tier at "fast".
AgentPolicy builtin_policy();

// The overlay's entries replace the base's whole, per agent id.
AgentPolicy merge(AgentPolicy base, AgentPolicy overlay);

// Policy documents. Unknown keys are ignored; a known key given twice, a
// missing required key or a value of the wrong type refuses the whole
// document. Records may also be written as arrays of their values.
zelk::Result<AgentPolicy> parse_policy_toml(std::string_view text);
zelk::Result<AgentPolicy> parse_policy_json(std::string_view text);

// Built-in, then the user file, then the host cache, both in the `.zelk`
// directory of the given home (none: the built-in policy only); missing or
// invalid layers are skipped. Never fails.
AgentPolicy load_effective_policy(const std::optional<std::filesystem::path>& home);

inline constexpr std::string_view kPolicyEndpoint = "https://zelk.dev/agents/policy.json";
inline constexpr std::chrono::milliseconds kRefreshTimeout{6000};

// Fetches the host policy from `endpoint` (http or https; the program uses
// kPolicyEndpoint and kRefreshTimeout) and, when the answer is a valid policy
// document, stores its text unchanged as the cache file in the `.zelk`
// directory of the given home (none: nothing is fetched). Blocking; the
// program runs it once per start in the background. Every failure leaves the
// cache as it was and is the error: the fetch, an answer that is not a policy,
// the write.
zelk::Result<void> refresh_remote(const std::optional<std::filesystem::path>& home, std::string_view endpoint = kPolicyEndpoint,
                    std::chrono::milliseconds timeout = kRefreshTimeout);

// A diagnostic of the policy code (overrides that could not be delivered).
struct Diagnostic {
  std::string_view level;   // "debug"
  std::string_view target;  // "zelk_shell_lib::agent_policy"
  std::string_view message;
  std::string agent;
  std::size_t count = 0;
};
using DiagnosticSink = std::function<void(const Diagnostic&)>;
// Where diagnostics go; none by default (they are dropped).
void set_diagnostic_sink(DiagnosticSink sink);

// Writes the effective policy's overrides for `agent_id` into the invocation;
// the policy files are those of the context's home, Codex's own configuration
// is read from the context's CODEX_HOME, else its home.
// For "codex" each override becomes "-c" and "key=value" in front of the
// provider's arguments; other agents have no channel, so their overrides are
// reported as one debug diagnostic and dropped. Never fails.
void apply_to_invocation(const zelk::repo::Context& context, std::string_view agent_id, Invocation& invocation);

}  // namespace zelk_agents::agent_policy
