/*
 * Picks the stated intent that best explains a changed file, in one pass that scores each record
 * by substring hits and keeps the best so far.
 */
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
    // The text is lower-cased but the stem is searched as given, so callers must pass it in lower
    // case.
    const bool stem_hit = stem.size() > 2 && text.find(stem) != std::string::npos;
    std::uint64_t names_hit = 0;
    for (const auto& s : symbols) {
      if (s.name.size() > 2 && text.find(text::to_lower(s.name)) != std::string::npos) ++names_hit;
    }
    // With symbols given, the stem and two names score 2 + 2 = 4 and beat three names alone, at 3.
    const std::uint64_t score = intent_score(stem_hit, !symbols.empty(), names_hit);
    if (score == 0) continue;
    if (!best || score > best_score || (score == best_score && later_stated(r.when, best->when))) {
      best = &r;
      best_score = score;
    }
  }
  // Points into the caller's records, so it lasts only as long as they do.
  return best;
}

}  // namespace zelk::pr_humanize
