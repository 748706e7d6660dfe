// The compact lists of atlas entries: each text once in a pool, each entry a
// record of numbers, made whole when read.

#include <algorithm>

#include "code/atlas/entry_pool.hpp"

namespace zelk::atlas {

EntryList::EntryList() = default;
EntryList::~EntryList() = default;
EntryList::EntryList(const EntryList&) = default;
EntryList::EntryList(EntryList&&) noexcept = default;
EntryList& EntryList::operator=(const EntryList&) = default;
EntryList& EntryList::operator=(EntryList&&) noexcept = default;

EntryList::EntryList(std::shared_ptr<Pool> pool, std::vector<std::uint32_t> at)
    : pool_(std::move(pool)), at_(std::move(at)) {}

void EntryList::push_back(const AtlasEntry& entry) {
  // A list copied from another shares its pool; an entry added to it is new
  // to the pool and leaves the other list as it stands.
  if (!pool_) pool_ = std::make_shared<Pool>();
  at_.push_back(pool_->add(entry));
}

AtlasEntry EntryList::operator[](std::size_t i) const {
  AtlasEntry e = pool_->get(at_[i]);
  for (const Summary& s : summaries_)
    if (s.i == i) {
      e.summary = s.summary;
      e.summarySource = s.source;
    }
  return e;
}

void EntryList::set_summary(std::size_t i, std::string summary, std::string source) {
  for (Summary& s : summaries_)
    if (s.i == i) {
      s.summary = std::move(summary);
      s.source = std::move(source);
      return;
    }
  summaries_.push_back(Summary{static_cast<std::uint32_t>(i), std::move(summary), std::move(source)});
}

}  // namespace zelk::atlas
