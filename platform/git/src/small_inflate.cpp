#include "small_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace zelk::git::detail {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitTableBits = 9;
constexpr unsigned kDistTableBits = 7;
constexpr unsigned kPreTableBits = 7;  // every precode is at most 7 bits: its table is whole
constexpr unsigned kLitSymbols = 288;
constexpr unsigned kDistSymbols = 32;

// The bits of `code`, `bits` long, in the other order: deflate sends a code's bits from its
// highest, and the stream is read from each byte's lowest.
constexpr std::array<std::uint16_t, 1u << kLitTableBits> kReversed = [] {
  std::array<std::uint16_t, 1u << kLitTableBits> r{};
  for (unsigned v = 0; v < r.size(); ++v) {
    unsigned out = 0;
    for (unsigned b = 0; b < kLitTableBits; ++b) out |= ((v >> b) & 1u) << (kLitTableBits - 1 - b);
    r[v] = static_cast<std::uint16_t>(out);
  }
  return r;
}();

// Repeats the first `half` entries of a table after them. Eight bytes a step: the sizes
// are small powers of two, for which a call to copy costs more than the copying.
inline void double_table(std::uint16_t* t, unsigned half) {
  if (half < 4) {
    for (unsigned i = 0; i < half; ++i) t[half + i] = t[i];
    return;
  }
  for (unsigned i = 0; i < half; i += 4) {
    std::uint64_t four;
    std::memcpy(&four, t + i, sizeof four);
    std::memcpy(t + half + i, &four, sizeof four);
  }
}

// A set of codes: a table of the next `table_bits` bits for the codes that short (an entry
// is the symbol above 4 bits of the code's length; 0 where the bits begin a longer code),
// and the counts and symbols by length from which a longer code is decoded.
template <unsigned kTableBits, unsigned kSymbols>
struct Codes {
  static_assert(kTableBits <= kLitTableBits);
  std::array<std::uint16_t, 1u << kTableBits> table;
  std::array<std::uint16_t, kMaxCodeBits + 1> count;
  std::array<std::uint16_t, kSymbols> sorted;  // by length, then by symbol

  // From the code lengths `lengths[used[i]]` of the symbols `used[i] - first` that have a
  // code, in order (the others have none): a few dozen of a header's hundreds, so that
  // neither the counting nor the sorting passes over the unused. False for lengths that
  // make no complete set of codes: too many codes of some length, or too few to fill it.
  bool build(const std::uint8_t* lengths, const std::uint16_t* used, unsigned n_used, unsigned first) {
    count.fill(0);
    for (unsigned i = 0; i < n_used; ++i) ++count[lengths[used[i]]];
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left != 0) return false;
    std::array<std::uint16_t, kMaxCodeBits + 2> at{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) at[len + 1] = static_cast<std::uint16_t>(at[len] + count[len]);
    for (unsigned i = 0; i < n_used; ++i) sorted[at[lengths[used[i]]]++] = static_cast<std::uint16_t>(used[i] - first);
    // The table made for one bit, then doubled for each next one: a code of `len` bits is
    // written once, where its bits lead, and each doubling repeats it for the bit after.
    // Canonical codes: each length's first follows the last of the length before.
    // The table is as long as the longest code needs, up to `kTableBits`: a small set
    // (a delta's few symbols) has a small table.
    unsigned longest = kMaxCodeBits;
    while (count[longest] == 0) --longest;
    bits = std::min(longest, kTableBits);
    std::uint16_t* const t = table.data();
    t[0] = t[1] = 0;
    unsigned code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= bits; ++len) {
      if (len > 1) double_table(t, 1u << (len - 1));
      for (unsigned i = 0; i < count[len]; ++i, ++code, ++k) {
        // The code's bits reversed, in the table's lowest `len` bits.
        t[kReversed[code << (kLitTableBits - len)]] = static_cast<std::uint16_t>(sorted[k] << 4 | len);
      }
      code <<= 1;
    }
    return true;
  }

  unsigned bits = 0;  // of the table
};

using LitCodes = Codes<kLitTableBits, kLitSymbols>;
using DistCodes = Codes<kDistTableBits, kDistSymbols>;
using PreCodes = Codes<kPreTableBits, 19>;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,   2,   3,   4,    5,    7,    9,    13,   17,    25,
                                                     33,  49,  65,  97,   129,  193,  257,  385,  513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kPreOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The stream's bits from each byte's lowest, at least 56 of them held after `refill` while
// input is left; past the end it reads zeros, which `overran` then tells.
class Bits {
 public:
  Bits(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

  void refill() {
    if (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      held_ |= word << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (p_ < end_) held_ |= std::uint64_t{*p_++} << count_;
      else ++past_;
      count_ += 8;
    }
  }
  // At most 32 bits, held already.
  unsigned peek(unsigned n) const { return static_cast<unsigned>(held_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    held_ >>= n;
    count_ -= n;
  }
  unsigned take(unsigned n) {
    const unsigned v = peek(n);
    drop(n);
    return v;
  }
  unsigned held() const { return count_; }
  // Whether bits past the input's end were taken, not only held.
  bool overran() const { return past_ * 8 > count_; }
  // Where the next whole byte begins, once the bits of the byte under way are dropped.
  const unsigned char* byte_boundary() {
    drop(count_ & 7);
    return p_ - (count_ >> 3) + past_;
  }
  void restart_at(const unsigned char* p) {
    p_ = p;
    held_ = 0;
    count_ = 0;
    past_ = 0;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  std::uint64_t held_ = 0;
  unsigned count_ = 0;
  unsigned past_ = 0;  // zero bytes held past the end
};

// The next symbol of `codes`, with at least 15 bits held; -1 for bits that begin no code.
template <typename C>
int decode(Bits& bits, const C& codes) {
  const std::uint16_t entry = codes.table[bits.peek(codes.bits)];
  if (entry != 0) {
    bits.drop(entry & 15u);
    return entry >> 4;
  }
  // A longer code: walked a bit at a time through the counts by length.
  const unsigned peeked = bits.peek(kMaxCodeBits);
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    code |= static_cast<int>((peeked >> (len - 1)) & 1u);
    const int count = codes.count[len];
    if (code - count < first) {
      bits.drop(len);
      return codes.sorted[static_cast<std::size_t>(index + (code - first))];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

struct FixedCodes {
  LitCodes lit;
  DistCodes dist;
  bool sound = false;
  FixedCodes() {
    std::array<std::uint8_t, kLitSymbols + kDistSymbols> lengths{};
    std::array<std::uint16_t, kLitSymbols + kDistSymbols> all{};
    for (unsigned s = 0; s < all.size(); ++s) {
      all[s] = static_cast<std::uint16_t>(s);
      lengths[s] = s >= kLitSymbols ? 5 : s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    sound = lit.build(lengths.data(), all.data(), kLitSymbols, 0) &&
            dist.build(lengths.data(), all.data() + kLitSymbols, kDistSymbols, kLitSymbols);
  }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

// A block's symbols into `out` up to its end of block; false where they do not decode, or
// would reach outside the output. `bits` and `out` are the caller's locals (see below).
inline bool inflate_symbols(Bits& bits, const LitCodes& lit, const DistCodes& dist, unsigned char* begin,
                            unsigned char*& out, unsigned char* end) {
  for (;;) {
    // A length and its distance take at most 48 bits.
    if (bits.held() < 48) bits.refill();
    const int sym = decode(bits, lit);
    if (sym < 256) {
      if (sym < 0 || out == end) return false;
      *out++ = static_cast<unsigned char>(sym);
      continue;
    }
    if (sym == 256) return true;
    const unsigned l = static_cast<unsigned>(sym) - 257;
    if (l >= kLengthBase.size()) return false;
    // 15 + 5 bits taken of the 56 held: the distance's 15 + 13 are held too.
    const unsigned length = kLengthBase[l] + bits.take(kLengthExtra[l]);
    const int d = decode(bits, dist);
    if (d < 0 || static_cast<unsigned>(d) >= kDistBase.size()) return false;
    const unsigned distance = kDistBase[static_cast<unsigned>(d)] + bits.take(kDistExtra[static_cast<unsigned>(d)]);
    if (distance > static_cast<std::size_t>(out - begin) || length > static_cast<std::size_t>(end - out)) return false;
    const unsigned char* from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
    } else {
      for (unsigned i = 0; i < length; ++i) out[i] = from[i];
    }
    out += length;
  }
}

// The same on the reading's state copied into locals of this frame: a byte written through
// `out` may be any object's to the compiler, which would otherwise load and store that
// state again around each byte.
bool inflate_block(Bits& stream, const LitCodes& lit, const DistCodes& dist, unsigned char* begin,
                   unsigned char*& written, unsigned char* end) {
  Bits bits = stream;
  unsigned char* out = written;
  const bool ended = inflate_symbols(bits, lit, dist, begin, out, end);
  stream = bits;
  written = out;
  return ended;
}

// A dynamic block's codes, read from its header.
bool read_codes(Bits& bits, LitCodes& lit, DistCodes& dist) {
  bits.refill();
  const unsigned lits = bits.take(5) + 257;
  const unsigned dists = bits.take(5) + 1;
  const unsigned pres = bits.take(4) + 4;
  if (lits > 286 || dists > 30) return false;
  std::array<std::uint8_t, 19> pre_lengths{};
  std::array<std::uint16_t, 19> pre_used{};
  unsigned pre_n = 0;
  for (unsigned i = 0; i < pres; ++i) {
    if (bits.held() < 3) bits.refill();
    pre_lengths[kPreOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
  }
  for (unsigned s = 0; s < 19; ++s) {
    if (pre_lengths[s] != 0) pre_used[pre_n++] = static_cast<std::uint16_t>(s);
  }
  PreCodes pre;
  if (!pre.build(pre_lengths.data(), pre_used.data(), pre_n, 0)) return false;
  // The lengths of both sets in one row, as the header gives them (a run may go from the
  // one set into the other), and the symbols given a code.
  std::array<std::uint8_t, 286 + 30> lengths;
  std::array<std::uint16_t, 286 + 30> used;
  unsigned n_used = 0;
  const unsigned total = lits + dists;
  unsigned n = 0;
  while (n < total) {
    bits.refill();
    const int sym = decode(bits, pre);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[n] = static_cast<std::uint8_t>(sym);
      used[n_used] = static_cast<std::uint16_t>(n);
      n_used += sym != 0;
      ++n;
      continue;
    }
    unsigned repeat;
    if (sym == 16) {
      if (n == 0) return false;
      repeat = 3 + bits.take(2);
      if (repeat > total - n) return false;
      const std::uint8_t value = lengths[n - 1];
      for (unsigned i = 0; i < repeat; ++i, ++n) {
        lengths[n] = value;
        used[n_used] = static_cast<std::uint16_t>(n);
        n_used += value != 0;
      }
      continue;
    }
    repeat = sym == 17 ? 3 + bits.take(3) : 11 + bits.take(7);
    if (repeat > total - n) return false;
    std::memset(lengths.data() + n, 0, repeat);
    n += repeat;
  }
  if (lengths[256] == 0) return false;
  unsigned lit_used = 0;
  while (lit_used < n_used && used[lit_used] < lits) ++lit_used;
  return lit.build(lengths.data(), used.data(), lit_used, 0) &&
         dist.build(lengths.data(), used.data() + lit_used, n_used - lit_used, lits);
}

}  // namespace

std::optional<std::size_t> small_inflate(const unsigned char* in, std::size_t in_size, char* out_chars,
                                         std::size_t capacity) {
  // The zlib header: deflate with a window git's writers use, no preset dictionary.
  if (in_size < 2 + 4) return std::nullopt;
  const unsigned cmf = in[0];
  const unsigned flg = in[1];
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return std::nullopt;
  const unsigned char* const end_in = in + in_size;
  auto* const begin = reinterpret_cast<unsigned char*>(out_chars);
  unsigned char* out = begin;
  unsigned char* const end = begin + capacity;
  Bits bits(in + 2, end_in);
  LitCodes lit;
  DistCodes dist;
  for (bool last = false; !last;) {
    bits.refill();
    last = bits.take(1) != 0;
    const unsigned type = bits.take(2);
    if (type == 0) {
      const unsigned char* p = bits.byte_boundary();
      if (end_in - p < 4) return std::nullopt;
      const unsigned len = p[0] | unsigned{p[1]} << 8;
      const unsigned nlen = p[2] | unsigned{p[3]} << 8;
      if ((len ^ 0xffffu) != nlen) return std::nullopt;
      p += 4;
      if (static_cast<std::size_t>(end_in - p) < len || static_cast<std::size_t>(end - out) < len) return std::nullopt;
      std::memcpy(out, p, len);
      out += len;
      bits.restart_at(p + len);
    } else if (type == 1) {
      const FixedCodes& fixed = fixed_codes();
      if (!fixed.sound || !inflate_block(bits, fixed.lit, fixed.dist, begin, out, end)) return std::nullopt;
    } else if (type == 2) {
      if (!read_codes(bits, lit, dist) || !inflate_block(bits, lit, dist, begin, out, end)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (bits.overran()) return std::nullopt;
  }
  const unsigned char* trailer = bits.byte_boundary();
  if (end_in - trailer < 4) return std::nullopt;
  const std::uint32_t stated = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                               std::uint32_t{trailer[2]} << 8 | std::uint32_t{trailer[3]};
  const auto made = static_cast<std::size_t>(out - begin);
  if (libdeflate_adler32(1, begin, made) != stated) return std::nullopt;
  return made;
}

}  // namespace zelk::git::detail
