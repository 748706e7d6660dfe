#include "worklog/pr_humanize/pr_humanize.hpp"

#include "zelk/text.hpp"

namespace zelk::pr_humanize {

Json ChangedSymbol::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["action"] = action;
  if (line) j["line"] = *line;
  if (kind) j["kind"] = *kind;
  return j;
}

const IntentRecord* best_scored(std::string_view stem, const std::vector<ChangedSymbol>& symbols,
                                const std::vector<IntentRecord>& records, bool from_notes) {
  const IntentRecord* best = nullptr;
  std::uint64_t best_score = 0;
  for (const auto& r : records) {
    if (r.from_notes != from_notes) continue;
    const std::string text = text::to_lower(r.text);
    const bool stem_hit = stem.size() > 2 && text.find(stem) != std::string::npos;
    std::uint64_t score = 0;
    if (symbols.empty()) {
      score = stem_hit ? 1 : 0;
    } else {
      score = stem_hit ? 2 : 0;
      for (const auto& s : symbols) {
        if (s.name.size() > 2 && text.find(text::to_lower(s.name)) != std::string::npos) ++score;
      }
    }
    if (score == 0) continue;
    bool wins = false;
    if (!best || score > best_score) {
      wins = true;
    } else if (score == best_score) {
      if (r.when && !best->when) wins = true;
      else if (r.when && best->when && *r.when > *best->when) wins = true;
    }
    if (wins) {
      best = &r;
      best_score = score;
    }
  }
  return best;
}

}  // namespace zelk::pr_humanize
