#pragma once
// Forgetting and compaction. A search's fused scores are scaled by a
// retention factor that falls exponentially with the time since an entry was
// last used (more slowly for entries retrieved often or marked important);
// retrieving an entry reinforces it; and consolidation has a model compress a
// section's live entries into at most five when it holds ten or more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "memory/retrieval/retrieval.hpp"
#include "memory/store/store.hpp"

namespace zelk::memory::decay {

inline constexpr std::size_t kConsolidateThreshold = 10;
inline constexpr std::size_t kConsolidateTarget = 5;

std::vector<std::pair<retrieval::RankedResult, double>> blend_results(std::vector<retrieval::RankedResult> results,
                                                                      const ProjectMemory& memory, std::uint64_t now,
                                                                      bool include_all);
std::size_t reinforce(ProjectMemory& memory, const std::vector<std::string>& ids, std::int64_t now);

std::optional<std::string> canonical_section(std::string_view name);

struct BelowThreshold {
  std::size_t live = 0;
};
struct ModelUnavailable {
  std::string message;
};
struct BadReply {
  std::string message;
};
using SkipReason = std::variant<BelowThreshold, ModelUnavailable, BadReply>;

struct SectionConsolidation {
  std::string section;
  std::size_t live_before = 0;
  std::size_t compacted = 0;
  std::optional<SkipReason> skipped;
};
Json consolidation_json(const SectionConsolidation& record);

std::vector<SectionConsolidation> consolidate_mem(ProjectMemory& memory, const std::optional<std::string>& section,
                                                  const ModelCall& model, std::uint64_t now,
                                                  const repo::Context& context);

// Consolidates one section of the checkout's memory under its lock: the
// number of live entries compacted away (0 below the threshold), or the
// model's failure; "Cannot compact section '{}'" for a section consolidation
// does not take.
Result<std::size_t> compact_section(const MemoryStore& store, std::string_view section, const ModelCall& model);

// A model reply with its ```json fences removed.
std::string strip_fences(std::string_view reply);

}  // namespace zelk::memory::decay
