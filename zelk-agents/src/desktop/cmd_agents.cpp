// The page's agent list, cards and install health.
#include "zelk_agents/cmd_agents.hpp"

#include <exception>

#include "zelk/text.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_agents::cmd_agents {

// An unknown program is null, but an unknown version is an empty string, as agent_discover fills
// it in.
zelk::Json to_json(const AgentInfo& info) {
  zelk::Json out = zelk::Json::object();
  out["id"] = info.id;
  out["label"] = info.label;
  out["bin"] = info.bin ? zelk::Json(*info.bin) : zelk::Json(nullptr);
  out["version"] = info.version;
  out["monogram"] = info.monogram;
  out["available"] = info.available;
  out["continuable"] = info.continuable;
  return out;
}

zelk::Json to_json(const std::vector<AgentInfo>& infos) {
  zelk::Json out = zelk::Json::array();
  for (const auto& i : infos) out.push_back(to_json(i));
  return out;
}

// Fixed monograms come first, because some ids would otherwise share a letter: "codex", "claude"
// and "cursor" all start with c but give X, C and U. Any other id gives its first character, with
// ASCII letters raised, so "droid" becomes "D".
std::string monogram_for(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"", "?"},          {"pi", "\u03C0"},   {"amp", "Am"},     {"aider", "Ai"}, {"kimi", "K"},
      {"codex", "X"},     {"claude", "C"},    {"gemini", "G"},   {"cursor", "U"}, {"antigravity", "A"},
  };
  for (const auto& [known, monogram] : kFixed) {
    if (id == known) return std::string(monogram);
  }
  // front() needs a non-empty id; the "" row of the table has already returned for the empty one.
  const char first = id.front();
  if (first >= 'a' && first <= 'z') return std::string(1, static_cast<char>(first - 'a' + 'A'));
  // The whole first character, however many bytes it takes.
  std::size_t width = zelk::json::utf8_sequence_length(id);
  // Falls back to a single byte when no width is found or the id ends in the middle of a
  // character, so the slice is never empty and never runs past the end.
  if (width == 0 || width > id.size()) width = 1;
  return zelk::json::utf8_lossy(id.substr(0, width));
}

std::optional<std::string> which(std::string_view program, const std::optional<std::string>& path_var) {
  return bin_resolve::which(program, path_var);
}

zelk::Json agents_list(const Registry& registry) { return to_json(registry.descriptors()); }
zelk::Json agents_list(const zelk::repo::Context& context) { return agents_list(*registry(context)); }
zelk::Json agents_reload(const zelk::repo::Context& context) { return agents_list(*reload(context)); }

// Builds the cards in registry order and lists agents that aren't installed as well.
std::vector<AgentInfo> agent_discover(const Registry& registry, const std::optional<std::string>& path_var) {
  std::vector<AgentInfo> out;
  for (const auto& provider : registry.providers()) {
    AgentInfo info;
    info.bin = which(provider->bin_name(), path_var);
    // Needs both answers: the program found on the given path and the provider's own test. A
    // declared agent searches with its own lookup, so one found only there still shows as
    // unavailable.
    info.available = info.bin && provider->is_available();
    info.id = provider->id();
    info.label = provider->label();
    info.version = provider->version().value_or("");
    // Works from info.id, so the id has to be filled in first.
    info.monogram = monogram_for(info.id);
    info.continuable = provider->capabilities().resume;
    out.push_back(std::move(info));
  }
  return out;
}

// Turns an exception from the probe into an error result, so a failing probe reaches the caller as
// a message.
zelk::Result<zelk::Json> agents_installs_get(const std::vector<agent_installs::SearchDir>& dirs) {
  try {
    return agent_installs::to_json(agent_installs::collect_install_health(dirs));
  } catch (const std::exception& e) {
    return zelk::fail(std::string("install probe panicked: ") + e.what());
  }
}

// The same conversion, with the search directories left to the collector.
zelk::Result<zelk::Json> agents_installs_get(const zelk::repo::Context& context) {
  try {
    return agent_installs::to_json(agent_installs::collect_install_health(context));
  } catch (const std::exception& e) {
    return zelk::fail(std::string("install probe panicked: ") + e.what());
  }
}

}  // namespace zelk_agents::cmd_agents
