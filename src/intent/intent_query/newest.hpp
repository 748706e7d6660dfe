#pragma once
// The newest rows of those offered, kept in a bounded heap: what the log's
// "latest N" readers hold, whatever the size of the log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"

namespace zelk::intent_query {

// The newest `limit` rows of those offered, by timestamp and then by position
// in the file under the tie rule: a heap of small keys whose top is the one
// to drop first; the rows stay in their slots and a newer one takes the slot
// of the row it drops. Rows may be offered in any order of positions.
class Newest {
 public:
  Newest(std::uint64_t limit, Ties ties) : limit_(limit), ties_(ties) {}

  // Whether a row stamped at most `stamp` at `position` could be kept now.
  bool might_take(std::uint64_t stamp, std::uint64_t position) const {
    if (heap_.size() < limit_) return true;
    if (limit_ == 0) return false;
    return newer(Key{stamp, position, 0}, heap_.front(), ties_);
  }

  void offer(intent_log::IntentRow row, std::uint64_t position) {
    if (limit_ == 0) return;
    Key k{row.timestamp, position, 0};
    auto order = [this](const Key& a, const Key& b) { return newer(a, b, ties_); };
    if (heap_.size() < limit_) {
      k.slot = rows_.size();
      rows_.push_back(std::move(row));
      heap_.push_back(k);
      std::push_heap(heap_.begin(), heap_.end(), order);
      return;
    }
    if (!newer(k, heap_.front(), ties_)) return;
    std::pop_heap(heap_.begin(), heap_.end(), order);
    k.slot = heap_.back().slot;
    rows_[k.slot] = std::move(row);
    heap_.back() = k;
    std::push_heap(heap_.begin(), heap_.end(), order);
  }

  // Offers the rows `other` keeps, which had the same limit and tie rule:
  // the rows kept then are the newest of all offered to either.
  void absorb(Newest&& other) {
    for (const Key& k : other.heap_) offer(std::move(other.rows_[k.slot]), k.position);
    other.heap_.clear();
    other.rows_.clear();
  }

  // The rows kept, newest first.
  std::vector<intent_log::IntentRow> take() {
    std::sort(heap_.begin(), heap_.end(), [this](const Key& a, const Key& b) { return newer(a, b, ties_); });
    std::vector<intent_log::IntentRow> out;
    out.reserve(heap_.size());
    for (const Key& k : heap_) out.push_back(std::move(rows_[k.slot]));
    heap_.clear();
    rows_.clear();
    return out;
  }

 private:
  struct Key {
    std::uint64_t timestamp;
    std::uint64_t position;
    std::size_t slot;
  };
  // As a heap order: the top is the oldest kept.
  static bool newer(const Key& a, const Key& b, Ties ties) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return ties == Ties::later_line_first ? a.position > b.position : a.position < b.position;
  }

  std::uint64_t limit_;
  Ties ties_;
  std::vector<Key> heap_;
  std::vector<intent_log::IntentRow> rows_;
};

}  // namespace zelk::intent_query
