#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelk_blocks/block.hpp"
#include "zelk_blockstore/error.hpp"
#include "zelk_blockstore/output_ring.hpp"
#include "zelk_blockstore/pubsub.hpp"
#include "zelk_blockstore/sidebar.hpp"

namespace zelk_blockstore::store {

inline constexpr std::size_t kEventCapacity = 1024;
inline constexpr std::uint32_t kDefaultLimit = 1024;

struct BlockFilter {
  std::optional<zelk_blocks::BlockKind> kind = std::nullopt;
  std::optional<zelk_blocks::block::BlockState> state = std::nullopt;
  std::optional<zelk_blocks::block::BlockId> parent_id = std::nullopt;
  std::optional<std::string> anchor_kind = std::nullopt;
  std::optional<std::string> anchor_value = std::nullopt;
  std::optional<std::int64_t> updated_since_ms = std::nullopt;
  std::optional<std::int64_t> updated_until_ms = std::nullopt;
  std::optional<std::string> actor = std::nullopt;
  std::optional<std::uint32_t> limit = std::nullopt;
};

// The anchor's indexed kind and value ("pr" and "github/acme/app#7"; "none" and nothing).
std::pair<std::string, std::optional<std::string>> anchor_columns(const zelk_blocks::block::AnchorRef& anchor);

// What the store reads the time from: the caller's clock, never the system's
// behind its back, so a program serving several repositories (and a test)
// decides what "now" is.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class BlockStore {
 public:
  // ":memory:" opens a private in-memory database. The sidebar's scores are
  // taken at `clock`'s time (the epoch when no clock is given).
  static error::StoreResult<std::unique_ptr<BlockStore>> open(const std::filesystem::path& path, Clock clock);
  ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  error::StoreResult<void> insert_block(const zelk_blocks::block::Block& block);
  error::StoreResult<std::vector<zelk_blocks::block::Block>> list_blocks(const BlockFilter& filter);
  sidebar::ScoringContext current_ctx() const;

  pubsub::Broadcast<pubsub::StoreEvent>& events() { return events_; }
  const std::shared_ptr<output_ring::RingRegistry>& rings() const { return rings_; }
  const sidebar::Scoring& scoring() const { return scoring_; }

 private:
  struct Conn;
  BlockStore(std::unique_ptr<Conn> conn, Clock clock);

  pubsub::Broadcast<pubsub::StoreEvent> events_{kEventCapacity};
  std::shared_ptr<output_ring::RingRegistry> rings_;
  std::mutex conn_mutex_;
  std::unique_ptr<Conn> conn_;
  sidebar::Scoring scoring_{10.0, 5.0, 3.0, 0.05};
  mutable std::mutex ctx_mutex_;
  sidebar::ScoringContext scoring_ctx_;
  Clock clock_;
};

}  // namespace zelk_blockstore::store
