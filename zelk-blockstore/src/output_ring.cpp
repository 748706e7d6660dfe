/*
 * Looks up shared output rings by block id under a mutex; get hands out shared ownership, so a
 * ring outlives the lock and the map entry.
 */
#include "zelk_blockstore/output_ring.hpp"

namespace zelk_blockstore::output_ring {

std::shared_ptr<RingRegistry> RingRegistry::create() { return std::make_shared<RingRegistry>(); }

std::shared_ptr<OutputRing> RingRegistry::get(const zelk_blocks::block::BlockId& id) const {
  std::lock_guard lock(mutex_);
  auto it = rings_.find(id);
  return it == rings_.end() ? nullptr : it->second;
}

std::size_t RingRegistry::size() const {
  std::lock_guard lock(mutex_);
  return rings_.size();
}

}  // namespace zelk_blockstore::output_ring
