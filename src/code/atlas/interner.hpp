#pragma once
// Texts kept once each under a number, for the atlas's compact records.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::atlas {

// A list that grows in blocks that never move: a list of millions of small
// records grows without a copy of itself beside it, and without room for as
// many again past its end.
template <class T>
class BlockList {
 public:
  static constexpr std::size_t kBlock = 8192;
  void push_back(const T& value) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique<T[]>(kBlock));
    blocks_.back()[size_ % kBlock] = value;
    ++size_;
  }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Texts kept once each, numbered from 1 in the order first added (0 stands
// for none). The texts stand in blocks that never move, one after another,
// each after its length in seven-bit groups, so a number costs its text, a
// byte or two of length, the eight bytes of its place and a slot of the index.
class Interner {
 public:
  std::uint32_t add(std::string_view text) {
    if (slots_.empty() || (size() + 1) * 4 > slots_.size() * 3) grow();
    std::size_t at = hash(text) & (slots_.size() - 1);
    for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1))
      if (this->text(slots_[at]) == text) return slots_[at];
    texts_.push_back(store(text));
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
  std::string_view text(std::uint32_t no) const {
    const auto* at = reinterpret_cast<const unsigned char*>(texts_[no - 1]);
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = *at++;
      length |= std::size_t{b & 0x7fu} << shift;
      if (b < 0x80) break;
    }
    return std::string_view(reinterpret_cast<const char*>(at), length);
  }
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
    unsigned char length[10];
    std::size_t length_size = 0;
    for (std::size_t n = text.size();; n >>= 7) {
      length[length_size++] = static_cast<unsigned char>((n & 0x7fu) | (n >= 0x80 ? 0x80u : 0u));
      if (n < 0x80) break;
    }
    const std::size_t need = length_size + text.size();
    if (blocks_.empty() || used_ + need > block_size_) {
      block_size_ = std::max(kBlock, need);
      blocks_.push_back(std::make_unique<char[]>(block_size_));
      used_ = 0;
    }
    char* place = blocks_.back().get() + used_;
    std::copy(length, length + length_size, place);
    std::copy(text.begin(), text.end(), place + length_size);
    used_ += need;
    return place;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0, used_ = 0;
  BlockList<const char*> texts_;  // each at its length
  std::vector<std::uint32_t> slots_;  // open addressing, at most three quarters full
};

// Node ids numbered from 0 in the order first added. The parser names a node
// "node1_" and sixteen lowercase hex digits; such an id is kept as the 64-bit
// value the digits spell, a third of its text's room, and made text again
// when read. Any other id (a checkpoint may carry ids of any form: other
// prefixes, upper-case digits, other lengths) is kept as the text it is.
// Either way an id reads back byte for byte as it was added.
class IdTable {
 public:
  static constexpr std::string_view kPrefix = "node1_";
  static constexpr std::size_t kDigits = 16;
  // Room for the text of an id kept as a value.
  using Buffer = char[kPrefix.size() + kDigits];

  std::uint32_t add(std::string_view id) {
    std::uint64_t value = 0;
    if (!parse(id, value)) {
      const std::uint32_t text_no = texts_.add(id);
      if (text_no <= text_ids_.size()) return text_ids_[text_no - 1];
      text_ids_.push_back(push(text_no, true));
      return text_ids_.back();
    }
    if (slots_.empty() || (value_count_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t at = slot_of(value);
    for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1))
      if (!is_text_[slots_[at] - 1] && values_[slots_[at] - 1] == value) return slots_[at] - 1;
    const std::uint32_t no = push(value, false);
    slots_[at] = no + 1;
    ++value_count_;
    return no;
  }

  std::string_view text(std::uint32_t no, Buffer& buffer) const {
    if (is_text_[no]) return texts_.text(static_cast<std::uint32_t>(values_[no]));
    static constexpr char kHex[] = "0123456789abcdef";
    std::copy(kPrefix.begin(), kPrefix.end(), buffer);
    for (std::size_t i = 0; i < kDigits; ++i) buffer[kPrefix.size() + i] = kHex[(values_[no] >> (60 - 4 * i)) & 15];
    return std::string_view(buffer, sizeof(Buffer));
  }
  std::string text(std::uint32_t no) const {
    Buffer buffer;
    return std::string(text(no, buffer));
  }
  // Whether the text of id x sorts before that of id y.
  bool less(std::uint32_t x, std::uint32_t y) const {
    // Texts of one length and prefix in lowercase hex sort as their values.
    if (!is_text_[x] && !is_text_[y]) return values_[x] < values_[y];
    Buffer bx, by;
    return text(x, bx) < text(y, by);
  }
  std::size_t size() const { return values_.size(); }

 private:
  static bool parse(std::string_view id, std::uint64_t& value) {
    if (id.size() != sizeof(Buffer) || !id.starts_with(kPrefix)) return false;
    value = 0;
    for (const char c : id.substr(kPrefix.size())) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
      if (digit < 0) return false;
      value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
  }
  std::uint32_t push(std::uint64_t value, bool text) {
    values_.push_back(value);
    is_text_.push_back(text);
    return static_cast<std::uint32_t>(values_.size() - 1);
  }
  std::size_t slot_of(std::uint64_t value) const {
    // The digits come from a hash, but ids read from a file may not: mix.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return static_cast<std::size_t>(value) & (slots_.size() - 1);
  }
  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    for (std::uint32_t no = 0; no < values_.size(); ++no) {
      if (is_text_[no]) continue;
      std::size_t at = slot_of(values_[no]);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = no + 1;
    }
  }

  BlockList<std::uint64_t> values_;  // by number: the value, or the number of the text in texts_
  std::vector<bool> is_text_;
  Interner texts_;
  std::vector<std::uint32_t> text_ids_;  // by number in texts_ (from 1): the id's number
  std::vector<std::uint32_t> slots_;     // of the values: number + 1, open addressing, at most three quarters full
  std::size_t value_count_ = 0;
};

}  // namespace zelk::atlas
