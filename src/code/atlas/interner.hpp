#pragma once
// Texts kept once each under a number, for the atlas's compact records.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zelk::atlas {

// Texts kept once each, numbered from 1 in the order first added (0 stands
// for none). The texts stand in blocks that never move, one after another, so
// a number costs its text, four bytes of place and a slot of the index.
class Interner {
 public:
  std::uint32_t add(std::string_view text) {
    if (slots_.empty() || (size() + 1) * 2 > slots_.size()) grow();
    std::size_t at = hash(text) & (slots_.size() - 1);
    for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1))
      if (this->text(slots_[at]) == text) return slots_[at];
    const char* place = store(text);
    texts_.push_back(std::string_view(place, text.size()));
    const auto no = static_cast<std::uint32_t>(texts_.size());
    slots_[at] = no;
    return no;
  }
  // 0 when the text was never added.
  std::uint32_t find(std::string_view text) const {
    if (slots_.empty()) return 0;
    for (std::size_t at = hash(text) & (slots_.size() - 1); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1))
      if (this->text(slots_[at]) == text) return slots_[at];
    return 0;
  }
  std::string_view text(std::uint32_t no) const { return texts_[no - 1]; }
  std::size_t size() const { return texts_.size(); }

 private:
  static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  void grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
    for (std::uint32_t no = 1; no <= texts_.size(); ++no) {
      std::size_t at = hash(text(no)) & (slots.size() - 1);
      while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
      slots[at] = no;
    }
    slots_ = std::move(slots);
  }
  const char* store(std::string_view text) {
    constexpr std::size_t kBlock = 256 * 1024;
    if (blocks_.empty() || used_ + text.size() > block_size_) {
      block_size_ = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique<char[]>(block_size_));
      used_ = 0;
    }
    char* place = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), place);
    used_ += text.size();
    return place;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0, used_ = 0;
  std::vector<std::string_view> texts_;
  std::vector<std::uint32_t> slots_;  // open addressing, at most half full
};

}  // namespace zelk::atlas
