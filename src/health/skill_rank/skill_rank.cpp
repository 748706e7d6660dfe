/*
 * Ranks providers from a statistics reply and, on a separate path, sums up the text of a skill
 * ledger. For the ranking, parse_stats_rows finds the row array and sends each item through
 * read_row, best scores what is left and picks one row, and to_json writes it out. ledger_health
 * counts outcomes per cell. The two paths share no state, only the kMinSamples threshold. Types
 * are checked before values are read, so badly shaped input ends as a dropped row, a fallback or
 * nullopt.
 */
#include "health/skill_rank/skill_rank.hpp"

#include <algorithm>
#include <map>

#include "zelk/json.hpp"

namespace zelk::skill_rank {

namespace {

// A number for an optional field: absent or null is none; anything but a
// number makes the row unreadable.
bool optional_number(const Json& v, std::optional<double>& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool count_of(const Json& v, std::uint32_t& out) {
  // The sign is tested before the unsigned read, because a negative number would wrap to a huge
  // count. A value written as 10.0 is a float to the parser and is refused.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    // Without this bound the cast would cut off high bits: 4294967296 would become 0.
    if (n > 0xffffffffULL) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  return false;
}

std::optional<StatsRow> read_row(const Json& item) {
  StatsRow row;
  if (item.is_object()) {
    auto id = item.find("provider_id");
    auto n = item.find("n");
    if (id == item.end() || !id->is_string() || n == item.end() || !count_of(*n, row.n)) return std::nullopt;
    row.provider_id = id->get<std::string>();
    // The pairs point into `row`, so a hit fills it directly. A missing key leaves the field
    // empty, but a wrong type such as "q":"high" discards the whole row.
    for (auto [key, field] : {std::pair{"q", &row.q}, std::pair{"c", &row.c}, std::pair{"pr_pass_rate", &row.pr_pass_rate}})
      if (auto it = item.find(key); it != item.end() && !optional_number(*it, *field)) return std::nullopt;
    return row;
  }
  if (item.is_array()) {
    // Trailing fields may be left off, down to the id and count. The upper limit of 5 also keeps
    // `fields[i - 2]` below within its three entries.
    if (item.size() < 2 || item.size() > 5 || !item[0].is_string() || !count_of(item[1], row.n)) return std::nullopt;
    row.provider_id = item[0].get<std::string>();
    std::optional<double>* fields[] = {&row.q, &row.c, &row.pr_pass_rate};
    for (std::size_t i = 2; i < item.size(); ++i)
      if (!optional_number(item[i], *fields[i - 2])) return std::nullopt;
    return row;
  }
  return std::nullopt;
}

}  // namespace

std::vector<StatsRow> parse_stats_rows(const Json& reply) {
  const Json* rows = nullptr;
  if (reply.is_object()) {
    if (auto it = reply.find("rows"); it != reply.end() && it->is_array()) rows = &*it;
  } else if (reply.is_array()) {
    rows = &reply;
  }
  std::vector<StatsRow> out;
  if (!rows) return out;
  for (const Json& item : *rows)
    if (auto row = read_row(item)) out.push_back(std::move(*row));
  return out;
}

std::optional<RankedProvider> best(const std::vector<StatsRow>& rows) {
  std::vector<RankedProvider> ranked;
  for (const StatsRow& r : rows) {
    if (r.n < kMinSamples) continue;
    // Quality 4, pass rate 0.5 and cost 1 give 4 * 0.5 / (1 + 1) = 1.0; a row with only an id and
    // a count scores 3.0.
    const double numerator = r.q.value_or(3.0) * r.pr_pass_rate.value_or(1.0);
    const double denominator = r.c && *r.c > 0 ? 1.0 + *r.c : 1.0;  // NaN is not > 0
    ranked.push_back({r.provider_id, numerator / denominator, r.n});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedProvider& a, const RankedProvider& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return a.sample_count > b.sample_count;  // equal or incomparable scores
  });
  if (ranked.empty()) return std::nullopt;
  return ranked.front();
}

Json to_json(const RankedProvider& ranked) {
  Json out = Json::object();
  out["provider_id"] = ranked.provider_id;
  out["score"] = ranked.score;
  out["sample_count"] = ranked.sample_count;
  return out;
}

std::optional<LedgerHealth> ledger_health(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // One of the two keys is enough: an empty object gives nullopt, while {"dirty":[]} gives a
  // summary of zeros.
  if (!doc->contains("outcomes") && !doc->contains("dirty")) return std::nullopt;
  LedgerHealth h;
  if (auto it = doc->find("dirty"); it != doc->end() && it->is_array()) h.pending = it->size();
  std::map<std::string, std::uint64_t> counts;
  if (auto it = doc->find("outcomes"); it != doc->end() && it->is_array()) {
    for (const auto& outcome : *it) {
      // Counted before its shape is looked at, so an outcome that is not even an object still adds
      // to the total and lands in the cell "?/-/-".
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
  // The map yields keys in order and the stable sort below keeps that order among equal counts:
  // a=3, b=7, c=3 comes out as b, a, c.
  for (const auto& [key, n] : counts)
    if (n < kMinSamples) h.thin_cells.emplace_back(key, n);
  std::stable_sort(h.thin_cells.begin(), h.thin_cells.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return h;
}

}  // namespace zelk::skill_rank
