#pragma once
// Saved reviews: one JSON document per review in .zelk/reviews/, named after
// the second it was saved in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::pr {

struct ReviewSummary {
  std::int64_t ts = 0;
  std::string base_branch;
  std::uint64_t total_changes = 0;
  std::uint64_t risk_score = 0;
  std::string risk_label = "LOW";
  std::uint64_t invariant_violations = 0;
  std::uint64_t blast_radius = 0;
  std::uint64_t cross_branch_conflicts = 0;
  std::uint64_t omni_graph_impact = 0;
  Json to_json() const;
};

// Saves the document under `dir`/.zelk/reviews as <seconds>.json; a review
// already saved in that second keeps its file and this one takes the next
// free id. Returns the id.
Result<std::int64_t> persist_review(const std::filesystem::path& dir, const Json& report, std::int64_t seconds);
Result<Json> read_review(const std::filesystem::path& dir, std::int64_t id);
// Newest first; equal ids keep the directory's order. A missing directory gives none.
std::vector<ReviewSummary> list_review_summaries(const std::filesystem::path& dir);

}  // namespace zelk::pr
