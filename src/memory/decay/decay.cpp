/*
 * Weighs search results by how far each memory entry has faded, records when entries are used, and
 * condenses sections by having a model rewrite their live entries. The two halves of the fading
 * meet in the entry itself: reinforcing raises its access count and stamps its last access, and
 * blending reads both to work out the retention. Condensing runs inside a store change, where the
 * section is replaced only once the model's reply has been parsed and found non-empty. Skips are
 * returned as records, which the single-section call turns into an error or a count of zero.
 */
#include "memory/decay/decay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "memory/provenance/provenance.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk::memory::decay {

namespace {

// Keys and pointers both borrow from `memory`, so the map is valid only while its lists stay
// unchanged.
std::unordered_map<std::string_view, const MemoryEntry*> by_id(const ProjectMemory& memory) {
  std::unordered_map<std::string_view, const MemoryEntry*> out;
  for (const auto& s : kSections)
    for (const auto& e : memory.*s.list) out[e.id] = &e;  // the later one wins
  return out;
}

}  // namespace

// Returns each result with its score already scaled, next to the unclamped retention. The two can
// disagree: with include_all, a retention of 0.01 is reported as such while the score is
// multiplied by 0.05.
std::vector<std::pair<retrieval::RankedResult, double>> blend_results(std::vector<retrieval::RankedResult> results,
                                                                      const ProjectMemory& memory, std::uint64_t now,
                                                                      bool include_all) {
  const auto lookup = by_id(memory);
  std::vector<std::pair<retrieval::RankedResult, double>> out;
  for (auto& r : results) {
    auto it = lookup.find(r.id);
    // A result with no matching entry has no age to judge, so it keeps its score and counts as
    // fully retained.
    if (it == lookup.end()) {
      out.emplace_back(std::move(r), 1.0);
      continue;
    }
    const MemoryEntry& e = *it->second;
    // The write time is capped before the cast because a larger unsigned value would turn
    // negative. A last access that parses replaces it, and one that does not parse leaves it in
    // place.
    std::int64_t ref = static_cast<std::int64_t>(std::min<std::uint64_t>(e.added_at, INT64_MAX));
    if (e.last_accessed)
      if (auto t = time::parse_rfc3339_seconds(*e.last_accessed)) ref = std::max<std::int64_t>(*t, 0);
    const std::int64_t now_i = static_cast<std::int64_t>(std::min<std::uint64_t>(now, INT64_MAX));
    // A reference time in the future gives age 0, so retention cannot rise above 1.
    const double age = now_i > ref ? static_cast<double>(now_i - ref) : 0.0;
    const float imp = std::max(e.importance, 0.3f);
    const std::int32_t exp = static_cast<std::int32_t>(e.access_count) - 1;
    // The time constant, in days. Importance 0.5 with one access gives 1.5 * 2 * 1 = 3; a second
    // access makes it 7.5, and no access at all 1.2. After three days those entries retain about
    // 0.37, 0.67 and 0.08.
    const double tau = (static_cast<double>(imp) + 1.0) * 2.0 * std::pow(2.5, exp);
    const double retention = std::exp(-(age / 86400.0) / tau);
    // The cut falls at about three time constants, so the entry with a constant of 3 days drops
    // out after roughly nine.
    if (retention < 0.05 && !include_all) continue;
    r.score *= std::max(retention, 0.05);
    out.emplace_back(std::move(r), retention);
  }
  // Scaling can reverse the incoming order, so the list is sorted again, with equal scores ordered
  // by id to keep the output repeatable.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first.score > b.first.score) return true;
    if (a.first.score < b.first.score) return false;
    return a.first.id < b.first.id;
  });
  return out;
}

// Returns the number of entries touched, not of ids: an id listed twice counts once, an unknown id
// not at all, and two entries sharing an id both count.
std::size_t reinforce(ProjectMemory& memory, const std::vector<std::string>& ids, std::int64_t now) {
  if (ids.empty()) return 0;
  // Outside the dates RFC 3339 can write, the stamp is the epoch: the entry
  // then decays from its write time, as one never stamped does.
  const std::string stamp = time::format_rfc3339_seconds(now).value_or("1970-01-01T00:00:00+00:00");
  std::size_t count = 0;
  for (const auto& s : kSections)
    for (auto& e : memory.*s.list) {
      if (std::find(ids.begin(), ids.end(), e.id) == ids.end()) continue;
      // Stops at the maximum, since one more step would wrap the count to 0 and make a heavily
      // used entry look unused.
      if (e.access_count < std::numeric_limits<std::uint32_t>::max()) ++e.access_count;
      e.last_accessed = stamp;
      ++count;
    }
  return count;
}

// The match is exact and case-sensitive. Any other name gives nullopt, which compact_section
// reports as a section that cannot be compacted.
std::optional<std::string> canonical_section(std::string_view name) {
  if (name == "gotcha" || name == "gotchas") return "gotchas";
  if (name == "context") return "context";
  if (name == "convention" || name == "conventions") return "conventions";
  return std::nullopt;
}

// `skipped` is an object whose single key names the reason, for example {"BelowThreshold":3}; it
// is left out when the section was rewritten.
Json consolidation_json(const SectionConsolidation& r) {
  Json o = Json::object();
  o["section"] = r.section;
  o["live_before"] = r.live_before;
  o["compacted"] = r.compacted;
  if (r.skipped) {
    if (auto* b = std::get_if<BelowThreshold>(&*r.skipped)) o["skipped"] = Json{{"BelowThreshold", b->live}};
    else if (auto* m = std::get_if<ModelUnavailable>(&*r.skipped)) o["skipped"] = Json{{"ModelUnavailable", m->message}};
    else o["skipped"] = Json{{"BadReply", std::get<BadReply>(*r.skipped).message}};
  }
  return o;
}

// The longer fence goes first, because removing the bare backticks would leave the word "json" in
// front of the array and the parse would fail.
std::string strip_fences(std::string_view reply) {
  std::string_view s = text::trim(reply);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  return std::string(text::trim(s));
}

// Gives one record per section handled, in the order of the loop, and an empty list when `section`
// names none of the three. Each skip happens before the list is touched, so a failed call leaves
// that section as it was.
std::vector<SectionConsolidation> consolidate_mem(ProjectMemory& memory, const std::optional<std::string>& section,
                                                  const ModelCall& model, std::uint64_t now,
                                                  const repo::Context& context) {
  std::vector<SectionConsolidation> out;
  for (const char* name : {"conventions", "gotchas", "context"}) {
    if (section && *section != name) continue;
    // Each of the three names must be present in kSections, since the pointer is dereferenced
    // right after the lookup.
    std::vector<MemoryEntry>* list = nullptr;
    for (const auto& s : kSections)
      if (s.name == name) list = &(memory.*s.list);
    std::vector<std::string> contents;
    for (const auto& e : *list)
      if (e.live()) contents.push_back("- " + e.content);
    const std::size_t live = contents.size();
    if (live < kConsolidateThreshold) {
      out.push_back({name, live, 0, BelowThreshold{live}});
      continue;
    }
    const std::string prompt = fmt::format(
        "Compress these {} '{}' entries into at most {} dense entries. Each entry should be one clear sentence. "
        "Return ONLY a JSON array of strings, nothing else.\n\n{}",
        live, name, kConsolidateTarget, text::join(contents, "\n"));
    auto reply = model(prompt);
    if (!reply) {
      out.push_back({name, live, 0, ModelUnavailable{reply.error().message}});
      continue;
    }
    auto node = json::parse_node(strip_fences(*reply));
    Result<std::vector<std::string>> strings =
        node ? json::as_list(*node, json::as_text) : Result<std::vector<std::string>>(std::unexpected(node.error()));
    if (!strings) {
      out.push_back({name, live, 0, BadReply{"Failed to parse AI response: " + strings.error().message}});
      continue;
    }
    // An empty array parses without error, but accepting it would erase the live entries and put
    // nothing in their place.
    if (strings->empty()) {
      out.push_back({name, live, 0, BadReply{"model returned an empty array — section left untouched"}});
      continue;
    }
    if (strings->size() > kConsolidateTarget) strings->resize(kConsolidateTarget);
    // Entries that are no longer live were not in the prompt, so they are kept. The removal must
    // come before the new entries are appended, or it could take them too.
    std::erase_if(*list, [](const MemoryEntry& e) { return e.live(); });
    const auto prov = provenance::capture(context);
    for (const auto& s : *strings) {
      MemoryEntry e;
      e.id = new_entry_id();
      e.content = cut_text(s);
      e.tags = {"compacted"};
      e.added_by = "zelk-compactor";
      e.added_at = now;
      e.source_commit = prov.source_commit;
      e.valid_from = prov.captured_at;
      list->push_back(std::move(e));
    }
    // Thirty live entries replaced by ten give 20. The subtraction is unsigned, so
    // kConsolidateTarget must not exceed kConsolidateThreshold, or a reply longer than the old
    // list would wrap.
    out.push_back({name, live, live - strings->size(), std::nullopt});
  }
  return out;
}

Result<std::size_t> compact_section(const MemoryStore& store, std::string_view section, const ModelCall& model) {
  const auto name = canonical_section(section);
  if (!name) return fail(fmt::format("Cannot compact section '{}'", section));
  std::size_t compacted = 0;
  // Carries the reason out of the callback, which returns false for a skip and so reports no error
  // of its own.
  std::optional<Error> skipped;
  auto r = store.change([&](ProjectMemory& m) -> Result<bool> {
    const std::uint64_t now = unix_now(store.context());
    const auto records = consolidate_mem(m, name, model, now, store.context());
    if (records.empty()) return fail(fmt::format("Cannot compact section '{}'", section));
    const auto& rec = records.front();
    if (!rec.skipped) {
      m.consolidated_at = rfc3339_now(store.context());
      m.last_updated = now;
      compacted = rec.compacted;
      return true;
    }
    if (auto* bad = std::get_if<BadReply>(&*rec.skipped)) skipped = Error{bad->message, {}};
    if (auto* none = std::get_if<ModelUnavailable>(&*rec.skipped)) skipped = Error{none->message, {}};
    // A section below the threshold also ends here, with `skipped` unset, so the caller gets 0 as
    // a success; a bad reply or an unavailable model becomes an error.
    return false;
  });
  if (!r) return std::unexpected(r.error());
  if (skipped) return std::unexpected(*skipped);
  return compacted;
}

}  // namespace zelk::memory::decay
