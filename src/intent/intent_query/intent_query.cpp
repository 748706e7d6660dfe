#include "intent/intent_query/intent_query.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "zelk/text.hpp"

namespace zelk::intent_query {

std::optional<std::string> canonicalize_intent_type(std::string_view text) {
  const std::string_view t = text::trim(text);
  for (std::string_view name : kIntentTypes) {
    if (text::equals_ascii_ci(t, name)) return std::string(name);
  }
  return std::nullopt;
}

bool is_canonical_intent_type(std::string_view text) {
  return std::find(std::begin(kIntentTypes), std::end(kIntentTypes), text) != std::end(kIntentTypes);
}

std::string invalid_intent_type_message(std::string_view text) {
  return fmt::format("unknown intent type '{}' — dropped. Use one of: {}", text::trim(text),
                     fmt::join(kIntentTypes, ", "));
}

IntentQueryResult query_rows(std::vector<IntentRow> rows, std::optional<std::string> intent_type,
                             std::int64_t since_hours, std::uint64_t limit, std::uint64_t now) {
  std::uint64_t cutoff = 0;
  if (since_hours > 0) {
    const auto hours = static_cast<std::uint64_t>(since_hours);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t window = hours > max / 3600 ? max : hours * 3600;
    cutoff = window >= now ? 0 : now - window;
  }

  struct Kept {
    std::size_t position;
    IntentRow* row;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    IntentRow& r = rows[i];
    if (cutoff != 0 && r.timestamp < cutoff) continue;
    if (intent_type && r.intent_type != intent_type) continue;
    kept.push_back({i, &r});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.row->timestamp != b.row->timestamp) return a.row->timestamp > b.row->timestamp;
    return a.position > b.position;
  });

  IntentQueryResult result;
  result.total_matches = kept.size();
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kept.size()));
  result.entries.reserve(take);
  for (std::size_t i = 0; i < take; ++i) result.entries.push_back(std::move(*kept[i].row));
  result.intent_type = std::move(intent_type);
  result.since_hours = since_hours;
  return result;
}

Json IntentQueryResult::to_json() const {
  Json out = Json::object();
  out["since_hours"] = since_hours;
  out["total_matches"] = total_matches;
  out["returned"] = entries.size();
  Json list = Json::array();
  for (const IntentRow& r : entries) list.push_back(r.to_json());
  out["entries"] = std::move(list);
  if (intent_type) out["intent_type"] = *intent_type;
  return out;
}

}  // namespace zelk::intent_query
