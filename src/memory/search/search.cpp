/*
 * Answers a text query from the project memory and returns the hits as JSON objects. The ranking
 * runs inside MemoryStore::change, so vector backfill, scoring and access records all work on one
 * document loaded under the lock, and the dirty flag decides whether it is written back. A copy
 * taken in that callback then feeds the plain text matches, which follow the scored entries and
 * carry no score. If the callback never runs, the same steps go over an empty memory.
 */
#include "memory/search/search.hpp"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "memory/decay/decay.hpp"
#include "memory/retrieval/retrieval.hpp"
#include "memory/truth/truth.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::search {

namespace {

std::vector<Json> ranked(const MemoryStore& store, ProjectMemory& m, std::string_view query, bool include_all,
                         const Embedder& embed, const provenance::ParserFactory& parsers, bool& dirty) {
  // Stays empty without an embedder or when embed yields nothing; the ranking then gets no query
  // vector and no entry is backfilled.
  std::optional<std::vector<float>> qv;
  if (embed) qv = embed(query);
  bool backfilled = false;
  // Comes before the ranking, so entries given a vector here can already be compared with the
  // query's.
  if (qv) backfilled = retrieval::backfill_embeddings(m, embed) > 0;
  auto results = retrieval::ranked_search_opts(m, query, qv, include_all);
  const std::uint64_t now = unix_now(store.context());
  auto blended = decay::blend_results(std::move(results), m, now, include_all);

  // Keys and values point into the section lists of m, so those lists must not grow, shrink or be
  // reordered while the map is in use. If an id occurs twice, the later entry wins.
  std::unordered_map<std::string_view, const MemoryEntry*> lookup;
  for (const auto& s : kSections)
    for (const auto& e : m.*s.list) lookup[e.id] = &e;

  const auto root = provenance::anchor_root(store.context());
  std::optional<parser::SemanticParser> parser;
  std::vector<Json> out;
  std::vector<std::string> ids;
  for (auto& [r, retention] : blended) {
    Json o = Json::object();
    o["section"] = r.section;
    o["id"] = r.id;
    o["content"] = r.content;
    o["tags"] = r.tags;
    o["added_at"] = r.added_at;
    o["score"] = r.score;
    o["retention"] = retention;
    o["legs"] = r.legs;
    ids.push_back(r.id);
    auto it = lookup.find(r.id);
    if (it != lookup.end()) {
      const MemoryEntry& e = *it->second;
      // Any valid_to counts as superseded; its date is not compared with now.
      if (e.valid_to) {
        o["superseded"] = true;
        o["valid_to"] = *e.valid_to;
      }
      if (e.shared_at) {
        o["shared_at"] = *e.shared_at;
        o["shared_signature"] = e.shared_signature.value_or("unsigned");
      } else if (e.shared_retracted_at) {
        o["shared_retracted_at"] = *e.shared_retracted_at;
      }
      if (e.source_symbol) {
        if (e.source_commit) o["source_commit"] = *e.source_commit;
        o["source_symbol"] = *e.source_symbol;
        if (!parser) {
          // Made once per search, and only when an anchored entry needs it.
          if (auto p = parsers()) parser.emplace(std::move(*p));
        }
        // Without a parser the truth fields are left out, so a missing "stale" means unchecked,
        // not fresh.
        if (parser) {
          const auto report = truth::evaluate(e, std::nullopt, *parser, root);
          const bool stale = report.state == truth::TruthState::stale;
          o["truth_state"] = truth::state_name(report.state);
          o["truth_reason"] = report.reason;
          o["stale"] = stale;
          if (stale) o["stale_reason"] = report.reason;
        }
      }
    }
    out.push_back(std::move(o));
  }
  // Runs after the blend, so the reported scores and retention reflect the accesses before this
  // search.
  const std::size_t touched = decay::reinforce(m, ids, static_cast<std::int64_t>(now));
  dirty = touched > 0 || backfilled;
  return out;
}

void append_other_parts(const ProjectMemory& m, std::string_view query, std::vector<Json>& out) {
  // Both sides are lowered, so "Cache" finds "LRU cache layer". An empty query is found in every
  // text and adds them all.
  const std::string q = text::to_lower(query);
  auto holds = [&](std::string_view s) { return text::to_lower(s).find(q) != std::string::npos; };
  if (holds(m.identity)) out.push_back(Json{{"section", "identity"}, {"content", m.identity}});
  for (const auto& c : m.architecture)
    if (holds(c.name) || holds(c.description))
      out.push_back(Json{{"section", "architecture"}, {"name", c.name}, {"description", c.description}});
  for (const auto& d : m.decisions)
    if (holds(d.title) || holds(d.description))
      out.push_back(Json{{"section", "timeline"}, {"date", d.date}, {"title", d.title}, {"description", d.description}});
}

}  // namespace

std::vector<Json> search_opts(const MemoryStore& store, std::string_view query, bool include_all,
                              const Embedder& embed, const provenance::ParserFactory& parsers) {
  std::vector<Json> out;
  ProjectMemory seen;
  // Tells a failure before the callback, which leaves out and seen empty, from a failed save,
  // which comes after both are filled.
  bool ran = false;
  // A failed save only loses this search's access records; the results stand.
  (void)store.change([&](ProjectMemory& m) -> Result<bool> {
    bool dirty = false;
    out = ranked(store, m, query, include_all, embed, parsers, dirty);
    seen = m;
    ran = true;
    return dirty;
  });
  if (!ran) {
    // The memory file does not read: search nothing, write nothing.
    bool dirty = false;
    out = ranked(store, seen, query, include_all, embed, parsers, dirty);
  }
  append_other_parts(seen, query, out);
  return out;
}

}  // namespace zelk::memory::search
