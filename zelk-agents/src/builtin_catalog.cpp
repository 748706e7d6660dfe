// Declared agents that ship with the catalog.
#include "zelk_agents/registry.hpp"

namespace zelk_agents::builtin_catalog {

// Supplies agents described by configuration alone: each names its id, label and program and turns
// on pty support, while the remaining fields keep their defaults.
GenericProviderConfig interactive(std::string id, std::string label, std::string bin) {
  GenericProviderConfig c;
  c.id = std::move(id);
  c.label = std::move(label);
  c.bin = std::move(bin);
  c.supports_pty = true;
  return c;
}

std::vector<GenericProviderConfig> extras() {
  std::vector<GenericProviderConfig> out;
  out.push_back(interactive("aider", "Aider", "aider"));
  out.push_back(interactive("amp", "Amp", "amp"));
  return out;
}

}  // namespace zelk_agents::builtin_catalog
