#pragma once
// The built-in coding-agent providers. Each holds no state; the command lines
// they build are fixed per mode, approval level and reasoning effort.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/provider.hpp"

namespace zelk_agents {

// Shared answers of the built-in providers whose program is one bare name:
// availability through bin_resolve::resolve, version through the probe, both
// with the lookup the provider was made with (by default none: no PATH, no
// home, so only the fixed install directories count).
class SimpleProvider : public AgentProvider {
 public:
  explicit SimpleProvider(bin_resolve::Lookup lookup = {}) : lookup_(std::move(lookup)) {}
  bool is_available() const override;
  std::optional<std::string> version() const override;
  const bin_resolve::Lookup& lookup() const { return lookup_; }

 private:
  bin_resolve::Lookup lookup_;
};

namespace claude_code {
// Claude Code: the only built-in with Claude-style stream-JSON output and a
// prompt on standard input.
class ClaudeCode final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "claude"; }
  std::string label() const override { return "Claude Code"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return CostPer1k{0.003, 0.015}; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace claude_code

namespace codex {
// Codex: headless runs use `exec`; model and effort go in as "-c key=value" overrides.
class Codex final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "codex"; }
  std::string label() const override { return "Codex"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return CostPer1k{0.0025, 0.01}; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace codex

namespace gemini_cli {
// The environment handed to Gemini CLI: GEMINI_API_KEY from ~/.zelk/config.json
// in `home` ("api_keys" -> "gemini") when the caller's environment has no
// usable key of its own (`own_key`, which the child inherits).
std::vector<std::pair<std::string, std::string>> gemini_env(const std::optional<std::string>& own_key,
                                                            const std::optional<std::filesystem::path>& home);

class GeminiCli final : public SimpleProvider {
 public:
  // The key of the caller's environment, if any; the lookup's home holds the configured one.
  explicit GeminiCli(bin_resolve::Lookup lookup = {}, std::optional<std::string> own_key = std::nullopt)
      : SimpleProvider(std::move(lookup)), own_key_(std::move(own_key)) {}
  std::string id() const override { return "gemini"; }
  std::string label() const override { return "Gemini CLI"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return CostPer1k{0.00125, 0.01}; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;

 private:
  std::optional<std::string> own_key_;
};
}  // namespace gemini_cli

namespace cursor {
class Cursor final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "cursor"; }
  std::string label() const override { return "Cursor Agent"; }
  std::string bin_name() const override { return "cursor-agent"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return CostPer1k{0.0, 0.0}; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace cursor

namespace kimi_coder {
// Kimi's program, resolved once per process and lookup from "kimi",
// "kimi-cli", "kimi-coder", "moonshot" (bare name or full path); nothing when
// none exists.
std::optional<std::string> resolve_bin(const bin_resolve::Lookup& lookup);

class KimiCoder final : public AgentProvider {
 public:
  explicit KimiCoder(bin_resolve::Lookup lookup = {}) : lookup_(std::move(lookup)) {}
  std::string id() const override { return "kimi"; }
  std::string label() const override { return "Kimi-Coder"; }
  bool is_available() const override;
  std::optional<std::string> version() const override;
  // The resolved program, or "kimi" when none was found.
  std::string bin_name() const override;
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return CostPer1k{0.0006, 0.0024}; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;

 private:
  bin_resolve::Lookup lookup_;
};
}  // namespace kimi_coder

namespace opencode {
// Options shared by OpenCode's headless and interactive forms: model, variant, approval.
std::vector<std::string> common_args(const InvokeRequest& request);

class OpenCode final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "opencode"; }
  std::string label() const override { return "OpenCode"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return std::nullopt; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace opencode

namespace pi {
class Pi final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "pi"; }
  std::string label() const override { return "Pi"; }
  Capabilities capabilities() const override { return {true, true, true}; }
  std::optional<CostPer1k> cost_per_1k() const override { return std::nullopt; }
  ClassifierPrefs classifier_prefs() const override;
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace pi

namespace antigravity {
// Antigravity: interactive without arguments; for known models the reasoning
// level is part of the model name.
class Antigravity final : public SimpleProvider {
 public:
  using SimpleProvider::SimpleProvider;
  std::string id() const override { return "antigravity"; }
  std::string label() const override { return "Antigravity"; }
  std::string bin_name() const override { return "agy"; }
  Capabilities capabilities() const override { return {false, true, false}; }
  std::optional<CostPer1k> cost_per_1k() const override { return std::nullopt; }
  ClassifierPrefs classifier_prefs() const override { return {}; }
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;
};
}  // namespace antigravity

using antigravity::Antigravity;
using claude_code::ClaudeCode;
using codex::Codex;
using cursor::Cursor;
using gemini_cli::GeminiCli;
using kimi_coder::KimiCoder;
using opencode::OpenCode;
using pi::Pi;

}  // namespace zelk_agents
