#pragma once
// Agents declared by the user in ~/.zelk/agents.toml (and the built-in
// declared agents): a record of argument templates and a provider driven by it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/provider.hpp"

namespace zelk_agents {

struct ClassifierPref {
  std::string keyword;
  std::int32_t score = 0;
  bool operator==(const ClassifierPref&) const = default;
};

// One declared agent; fields in their documented order (also the positional form).
struct GenericProviderConfig {
  std::string id;
  std::string label;
  std::string bin;
  std::vector<std::string> args;  // template for modes without their own
  std::optional<std::vector<std::string>> args_oneshot;
  std::optional<std::vector<std::string>> args_stream;
  std::optional<std::vector<std::string>> args_pty;
  std::vector<ClassifierPref> classifier_prefs;
  std::optional<double> cost_per_1k_in;
  std::optional<double> cost_per_1k_out;
  bool supports_stream = false;
  bool supports_pty = false;
  bool supports_resume = false;
  bool stdout_is_stream_json = false;
  std::map<std::string, std::string> env;

  bool operator==(const GenericProviderConfig&) const = default;
};

// Reads a declared agent from JSON: an object with the keys above (unknown keys
// skipped, a known key given twice refused), or an array of the values in
// declaration order (at least id, label and bin; at most fifteen values).
zelk::Result<GenericProviderConfig> generic_provider_config_from_json(const zelk::json::Node& node);
// All fifteen keys in order; absent lists and prices as null.
zelk::Json to_json(const GenericProviderConfig& config);

class GenericCliProvider final : public AgentProvider {
 public:
  // The program is looked for with `lookup` (by default none: no PATH, no home).
  explicit GenericCliProvider(GenericProviderConfig config, bin_resolve::Lookup lookup = {});

  const GenericProviderConfig& config() const { return config_; }

  std::string id() const override { return config_.id; }
  std::string label() const override { return config_.label; }
  bool is_available() const override;
  std::optional<std::string> version() const override;
  Capabilities capabilities() const override;
  std::optional<CostPer1k> cost_per_1k() const override;
  ClassifierPrefs classifier_prefs() const override { return prefs_; }
  std::string bin_name() const override { return config_.bin; }
  // Fills the mode's template: "{prompt}" becomes the prompt (behind the plan
  // preamble for Plan), "{resume}" the resume id. Without a resume id,
  // "{resume}" is left out together with the option just before it, so the
  // prompt never takes the session id's place. An empty template runs the bare
  // program in Pty mode and is refused in the headless modes.
  zelk::Result<Invocation> build_invocation(const InvokeRequest& request) const override;

 private:
  GenericProviderConfig config_;
  bin_resolve::Lookup lookup_;
  ClassifierPrefs prefs_;
};

}  // namespace zelk_agents
