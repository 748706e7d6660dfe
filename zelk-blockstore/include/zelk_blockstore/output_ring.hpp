#pragma once

// Per-block output rings: recent output chunks and operations of a running block.
// The store keeps an (empty) registry; nothing fills it yet.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelk_blocks/ids.hpp"

namespace zelk_blockstore::output_ring {

struct OutputChunk {
  std::uint64_t seq = 0;
  std::string data;
};

struct OutputRing {
  std::deque<OutputChunk> chunks;
  std::vector<std::string> ops;
};

class RingRegistry {
 public:
  static std::shared_ptr<RingRegistry> create();  // an empty registry
  std::shared_ptr<OutputRing> get(const zelk_blocks::block::BlockId& id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<zelk_blocks::block::BlockId, std::shared_ptr<OutputRing>> rings_;
};

}  // namespace zelk_blockstore::output_ring
