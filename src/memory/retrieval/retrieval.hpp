#pragma once
// Ranks the entries of one memory against a query. Up to four rankings
// ("anchor": entries tagged file:<path> for the file the query names;
// "lexical": BM25 over content and tags, then plain substring matches;
// "semantic": cosine of stored vectors against the query's; "recency": every
// candidate by write time) are fused by Reciprocal Rank Fusion (k = 60).
// The memory is small (50 entries a section), so every ranker scans it all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/store/store.hpp"

namespace zelk::memory::retrieval {

struct RankedResult {
  std::string id;
  std::string content;
  std::vector<std::string> tags;
  std::vector<std::string> legs;
  std::string section;
  std::uint64_t added_at = 0;
  double score = 0.0;
};

// Unicode lower-cased, split at every character neither alphabetic nor numeric.
std::vector<std::string> tokenize(std::string_view text);

std::vector<RankedResult> ranked_search_opts(const ProjectMemory& memory, std::string_view query,
                                             const std::optional<std::vector<float>>& query_vector, bool include_all);

// Gives every entry without a vector one from the embedder; the number given.
std::size_t backfill_embeddings(ProjectMemory& memory, const Embedder& embed);

}  // namespace zelk::memory::retrieval
