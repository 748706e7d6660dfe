/*
 * Scores the entries of a memory against a query in several independent rankings and fuses them by
 * position, so that scores on different scales need not be compared. ranked_search_opts first
 * flattens the sections into a list of documents, and from then on an entry is known by its index
 * there, which also settles ties. Anchor, lexical and semantic matches decide which entries are
 * candidates; recency only reorders those. backfill_embeddings supplies the stored vectors that
 * the semantic ranking reads, and entries without one are simply absent from it.
 */
#include "memory/retrieval/retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "zelk/text.hpp"

namespace zelk::memory::retrieval {

namespace {

// Borrows its entry from the memory being searched, so it must not outlive that memory. The tokens
// cover content and tags alike.
struct Doc {
  const MemoryEntry* entry;
  std::string section;
  std::vector<std::string> tokens;
};

// Orders two floats, higher first; values without an order compare equal.
int cmp_desc(double a, double b) {
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

// Makes paths comparable across spellings: ".\src\Auth.rs" and "/src/auth.rs/" both become
// "src/auth.rs".
std::string normalize_path(std::string_view raw) {
  std::string s(text::trim(raw));
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.starts_with("./")) s.erase(0, 2);
  while (!s.empty() && s.front() == '/') s.erase(0, 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return text::to_lower(s);
}

// Returns the paths as written in the tags, since the exact comparison later needs them before
// normalizing. A bare "file:" gives nothing.
std::vector<std::string> anchor_paths(const MemoryEntry& e) {
  std::vector<std::string> out;
  for (const auto& t : e.tags) {
    if (t.size() < 5 || !t.starts_with("file:")) continue;
    std::string path(text::trim(std::string_view(t).substr(5)));
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view input) {
  const std::string lower = text::to_lower(input);
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < lower.size();) {
    auto c = text::utf8_at(lower, i);
    if (c.valid && text::is_alphanumeric(c.value)) {
      cur.append(lower, i, c.length);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next token
      // starts.
      cur.clear();
    }
    i += c.length;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<RankedResult> ranked_search_opts(const ProjectMemory& memory, std::string_view query,
                                             const std::optional<std::vector<float>>& query_vector,
                                             bool include_all) {
  std::vector<Doc> docs;
  for (const auto& s : kSections)
    for (const auto& e : memory.*s.list)
      if (include_all || e.live()) docs.push_back(Doc{&e, std::string(s.name), {}});
  if (docs.empty()) return {};
  for (auto& d : docs) {
    d.tokens = tokenize(d.entry->content);
    for (const auto& t : d.entry->tags) {
      auto more = tokenize(t);
      d.tokens.insert(d.tokens.end(), more.begin(), more.end());
    }
  }
  const auto query_tokens = tokenize(query);
  const std::size_t n = docs.size();

  // BM25, k1 = 1.2, b = 0.75.
  std::vector<double> bm25(n, 0.0);
  if (!query_tokens.empty()) {
    double total = 0;
    for (const auto& d : docs) total += static_cast<double>(d.tokens.size());
    double avgdl = total / static_cast<double>(n);
    // When no document has a token the average is 0, and the length ratio below would divide by
    // it.
    if (!(avgdl > 0)) avgdl = 1.0;
    std::vector<std::string> terms;
    // A word repeated in the query counts once.
    for (const auto& t : query_tokens)
      if (std::find(terms.begin(), terms.end(), t) == terms.end()) terms.push_back(t);
    for (const auto& term : terms) {
      std::size_t df = 0;
      for (const auto& d : docs)
        if (std::find(d.tokens.begin(), d.tokens.end(), term) != d.tokens.end()) ++df;
      // The 1.0 inside the logarithm keeps the weight positive even for a term found in every
      // document: with n = 2 and df = 2 it is ln(1.2), about 0.18. The later tests rely on this,
      // as they read a score above 0 as "has a token match".
      const double idf =
          std::log((static_cast<double>(n) - static_cast<double>(df) + 0.5) / (static_cast<double>(df) + 0.5) + 1.0);
      for (std::size_t i = 0; i < n; ++i) {
        const double dl = static_cast<double>(docs[i].tokens.size());
        if (docs[i].tokens.empty()) continue;
        const double tf = static_cast<double>(std::count(docs[i].tokens.begin(), docs[i].tokens.end(), term));
        if (tf <= 0) continue;
        // Length penalty: a document of average length gets k = 1.2, so a single occurrence scores
        // exactly idf. Longer documents get a larger k and score less.
        const double k = (dl * 0.75 / avgdl + 0.25) * 1.2;
        bm25[i] += idf * tf * 2.2 / (tf + k);
      }
    }
  }
  // Falling back to the index makes this a total order, so equal write times still give a
  // repeatable result.
  auto newer_then_index = [&](std::size_t a, std::size_t b) {
    if (docs[a].entry->added_at != docs[b].entry->added_at) return docs[a].entry->added_at > docs[b].entry->added_at;
    return a < b;
  };

  // Lexical: whole-token matches by score, then substring matches.
  std::vector<std::size_t> lexical;
  for (std::size_t i = 0; i < n; ++i)
    if (bm25[i] > 0) lexical.push_back(i);
  std::stable_sort(lexical.begin(), lexical.end(), [&](std::size_t a, std::size_t b) {
    if (int c = cmp_desc(bm25[a], bm25[b]); c != 0) return c < 0;
    return newer_then_index(a, b);
  });
  const std::string lower_query = text::to_lower(query);
  // A blank query must stop here, because an empty string is found in every text. The search
  // itself uses the untrimmed query, so its spaces count.
  if (!text::trim(lower_query).empty()) {
    std::vector<std::size_t> part;
    for (std::size_t i = 0; i < n; ++i) {
      // Skipping token matches keeps an entry from holding two positions in the lexical ranking.
      if (bm25[i] > 0) continue;
      bool hit = text::to_lower(docs[i].entry->content).find(lower_query) != std::string::npos;
      for (const auto& t : docs[i].entry->tags)
        if (!hit && text::to_lower(t).find(lower_query) != std::string::npos) hit = true;
      if (hit) part.push_back(i);
    }
    std::stable_sort(part.begin(), part.end(), newer_then_index);
    lexical.insert(lexical.end(), part.begin(), part.end());
  }

  // Anchor: file:<path> tags naming the queried file (or a path ending in it).
  std::vector<std::size_t> anchor;
  std::vector<bool> exact(n, false);
  const std::string nq = normalize_path(query);
  const std::string trimmed_query(text::trim(query));
  if (!nq.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      bool hit = false;
      for (const auto& p : anchor_paths(*docs[i].entry)) {
        const std::string np = normalize_path(p);
        if (np.empty()) continue;
        // A suffix counts only at a directory boundary. For "src/auth.rs" the query "auth.rs" is
        // preceded by "/" and hits, while "th.rs" is preceded by "u" and does not. The strict size
        // test keeps the index from wrapping below zero.
        if (np == nq || (np.size() > nq.size() && np.ends_with(nq) && np[np.size() - nq.size() - 1] == '/'))
          hit = true;
        // Marks tags that spell the path as the query does, apart from ASCII case; these sort
        // ahead of suffix matches.
        if (text::equals_ascii_ci(p, trimmed_query)) exact[i] = true;
      }
      if (hit) anchor.push_back(i);
    }
    std::stable_sort(anchor.begin(), anchor.end(), [&](std::size_t a, std::size_t b) {
      if (exact[a] != exact[b]) return static_cast<bool>(exact[a]);
      return newer_then_index(a, b);
    });
  }

  // Semantic: cosine against stored vectors of the query vector's length.
  std::vector<std::size_t> semantic;
  if (query_vector && !query_vector->empty()) {
    const auto& q = *query_vector;
    std::vector<std::pair<std::size_t, float>> scored;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& emb = docs[i].entry->embedding;
      // Vectors of another length cannot be compared with the query, so such entries are passed
      // over without an error.
      if (!emb || emb->size() != q.size()) continue;
      float dot = 0, qq = 0, dd = 0;
      for (std::size_t j = 0; j < q.size(); ++j) {
        dot += q[j] * (*emb)[j];
        qq += q[j] * q[j];
        dd += (*emb)[j] * (*emb)[j];
      }
      // A zero vector has no direction and would divide by zero.
      if (qq == 0.0f || dd == 0.0f) continue;
      const float cosine = dot / (std::sqrt(qq) * std::sqrt(dd));
      // Written as a negation so that a NaN cosine is dropped too.
      if (!(cosine >= 0.05f)) continue;
      scored.emplace_back(i, cosine);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
      if (int c = cmp_desc(a.second, b.second); c != 0) return c < 0;
      return a.first < b.first;
    });
    for (std::size_t k = 0; k < scored.size() && k < 10; ++k) semantic.push_back(scored[k].first);
  }

  std::vector<std::size_t> candidates;
  std::vector<bool> seen(n, false);
  for (const auto* list : {&anchor, &lexical, &semantic})
    for (std::size_t i : *list)
      if (!seen[i]) {
        seen[i] = true;
        candidates.push_back(i);
      }
  if (candidates.empty()) return {};
  // Recency ranks only what another ranking found, so a new but unrelated entry does not surface.
  std::vector<std::size_t> recency = candidates;
  std::stable_sort(recency.begin(), recency.end(), newer_then_index);

  std::map<std::size_t, RankedResult> fused;
  // This order also fixes the order of names in legs, with "anchor" first when present.
  const std::pair<const char*, const std::vector<std::size_t>*> rankings[] = {
      {"anchor", &anchor}, {"lexical", &lexical}, {"semantic", &semantic}, {"recency", &recency}};
  for (const auto& [name, list] : rankings) {
    for (std::size_t p = 0; p < list->size(); ++p) {
      const std::size_t i = (*list)[p];
      auto [it, fresh] = fused.try_emplace(i);
      if (fresh) {
        const MemoryEntry& e = *docs[i].entry;
        it->second = RankedResult{e.id, e.content, e.tags, {}, docs[i].section, e.added_at, 0.0};
      }
      // Positions count from 1. First place in two rankings gives 2/61, about 0.0328, and each
      // further ranking adds its own share.
      it->second.score += 1.0 / (60.0 + static_cast<double>(p + 1));
      it->second.legs.emplace_back(name);
    }
  }
  std::vector<std::pair<std::size_t, RankedResult>> out(fused.begin(), fused.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (int c = cmp_desc(a.second.score, b.second.score); c != 0) return c < 0;
    return a.first < b.first;
  });
  std::vector<RankedResult> results;
  results.reserve(out.size());
  for (auto& [i, r] : out) results.push_back(std::move(r));
  return results;
}

// Embeds content followed by tags, the same text the lexical ranking covers. An entry for which
// the embedder gives nothing stays without a vector and is tried again on the next call. The
// memory is changed in place, and nothing is saved here.
std::size_t backfill_embeddings(ProjectMemory& memory, const Embedder& embed) {
  std::size_t count = 0;
  for (const auto& s : kSections)
    for (auto& e : memory.*s.list) {
      if (e.embedding) continue;
      std::string textual = e.content;
      if (!e.tags.empty()) {
        textual += ' ';
        textual += text::join(e.tags, " ");
      }
      if (auto v = embed(textual)) {
        e.embedding = std::move(*v);
        ++count;
      }
    }
  return count;
}

}  // namespace zelk::memory::retrieval
