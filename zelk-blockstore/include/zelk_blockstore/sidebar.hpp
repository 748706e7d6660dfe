#pragma once

#include <optional>
#include <set>
#include <string>

#include "zelk_blocks/block.hpp"
#include "zelk_blockstore/error.hpp"

namespace SQLite {
class Database;
}

namespace zelk_blockstore::sidebar {

struct Scoring {
  double focus_boost = 10.0;
  double zone_boost = 5.0;
  double unread_boost = 3.0;
  double decay_per_hour = 0.05;

  double compute(const zelk_blocks::block::Block& block, const struct ScoringContext& ctx) const;
};

struct ScoringContext {
  std::optional<std::string> viewer;
  zelk_blocks::block::Timestamp now;
  std::set<std::string> focus_anchors;
  std::set<std::string> focus_zones;
  std::set<zelk_blocks::block::BlockId> seen;
};

int priority_bucket(const zelk_blocks::block::Block& block);
std::optional<std::string> anchor_label(const zelk_blocks::block::AnchorRef& anchor);
std::string summary_for(const zelk_blocks::block::Block& block);
// Microseconds since the Unix epoch, truncated toward zero.
std::int64_t to_micros(const zelk_blocks::block::Timestamp& t);

// Writes (or rewrites) the block's card; keeps children_count and created_at of an existing card.
error::StoreResult<void> upsert_sidebar_card(SQLite::Database& db, const zelk_blocks::block::Block& block,
                                             const Scoring& scoring, const ScoringContext& ctx);

}  // namespace zelk_blockstore::sidebar
