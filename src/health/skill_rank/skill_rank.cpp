#include "health/skill_rank/skill_rank.hpp"

#include <algorithm>
#include <map>

#include "zelk/json.hpp"

namespace zelk::skill_rank {

std::optional<LedgerHealth> ledger_health(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (!doc->contains("outcomes") && !doc->contains("dirty")) return std::nullopt;
  LedgerHealth h;
  if (auto it = doc->find("dirty"); it != doc->end() && it->is_array()) h.pending = it->size();
  std::map<std::string, std::uint64_t> counts;
  if (auto it = doc->find("outcomes"); it != doc->end() && it->is_array()) {
    for (const auto& outcome : *it) {
      ++h.total_outcomes;
      auto part = [&](const char* key, const char* fallback) -> std::string {
        if (!outcome.is_object()) return fallback;
        auto t = outcome.find("taxonomy");
        if (t == outcome.end() || !t->is_object()) return fallback;
        auto v = t->find(key);
        return v != t->end() && v->is_string() ? v->get<std::string>() : std::string(fallback);
      };
      ++counts[part("coarse_category", "?") + "/" + part("fine_language", "-") + "/" + part("fine_layer", "-")];
    }
  }
  h.cells = counts.size();
  for (const auto& [key, n] : counts)
    if (n < kMinSamples) h.thin_cells.emplace_back(key, n);
  std::stable_sort(h.thin_cells.begin(), h.thin_cells.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return h;
}

}  // namespace zelk::skill_rank
