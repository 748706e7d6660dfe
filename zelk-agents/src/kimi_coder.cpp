// Kimi provider. Its program may be installed under several names, so it is
// resolved once per process and lookup and started by what was found.
#include "prompt_agent.hpp"
#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::kimi_coder {

std::optional<std::string> resolve_bin(const bin_resolve::Lookup& lookup) {
  // bin_resolve keeps the answer for the process, per lookup.
  return bin_resolve::resolve({"kimi", "kimi-cli", "kimi-coder", "moonshot"}, lookup);
}

bool KimiCoder::is_available() const { return resolve_bin(lookup_).has_value(); }

std::string KimiCoder::bin_name() const { return resolve_bin(lookup_).value_or("kimi"); }

std::optional<std::string> KimiCoder::version() const { return bin_resolve::probe_version(bin_name(), lookup_); }

ClassifierPrefs KimiCoder::classifier_prefs() const {
  return {{"chinese", 3}, {"中文", 3}, {"long context", 2}, {"long-context", 2}, {"large file", 2}, {"translate", 2}};
}

zelk::Result<Invocation> KimiCoder::build_invocation(const InvokeRequest& request) const {
  return build_prompt_agent_invocation(bin_name(), "--session", request);
}

}  // namespace zelk_agents::kimi_coder
