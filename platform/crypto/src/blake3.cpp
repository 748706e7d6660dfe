// BLAKE3 in its plain hashing mode with the 32-byte output: one thread, no
// vector instructions. Chunks of 1024 bytes are compressed block by block
// and their chaining values merged into the tree as soon as a subtree is
// complete, so the memory used stays one chunk and one value per level.

#include <algorithm>
#include <cstring>
#include <vector>

#include "zelk/crypto.hpp"

namespace zelk::crypto {
namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::size_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kBlockLen = 64, kChunkLen = 1024;

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(Words16& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_len,
                 std::uint32_t flags) {
  Words16 s = {cv[0],  cv[1],  cv[2],  cv[3],  cv[4],  cv[5],
               cv[6],  cv[7],  kIv[0], kIv[1], kIv[2], kIv[3],
               static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int round = 0; round < 7; ++round) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (round < 6) {
      Words16 p;
      for (std::size_t i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
      m = p;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words8 first8(const Words16& w) {
  Words8 out;
  std::copy(w.begin(), w.begin() + 8, out.begin());
  return out;
}

Words16 words_of(const std::uint8_t* bytes, std::size_t len) {
  std::uint8_t buf[kBlockLen] = {};
  std::memcpy(buf, bytes, len);
  Words16 w;
  for (std::size_t i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(buf[4 * i]) | static_cast<std::uint32_t>(buf[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(buf[4 * i + 2]) << 16 | static_cast<std::uint32_t>(buf[4 * i + 3]) << 24;
  return w;
}

// What the last compression of a node takes, kept until it is known whether
// the node is the root.
struct Output {
  Words8 cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len, flags;
  Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
  Words16 root_words() const { return compress(cv, block, 0, block_len, flags | kRoot); }
};

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return {Words8{kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]}, block, 0, kBlockLen, kParent};
}

// One chunk: its whole blocks compressed, the last one (maybe partial) held.
Output chunk_output(const std::uint8_t* data, std::size_t len, std::uint64_t counter) {
  Words8 cv{kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]};
  std::uint32_t start = kChunkStart;
  while (len > kBlockLen) {
    cv = first8(compress(cv, words_of(data, kBlockLen), counter, kBlockLen, start));
    start = 0;
    data += kBlockLen;
    len -= kBlockLen;
  }
  return {cv, words_of(data, len), counter, static_cast<std::uint32_t>(len), start | kChunkEnd};
}

}  // namespace

Digest32 blake3(std::string_view data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t len = data.size();
  std::vector<Words8> stack;  // one chaining value per complete subtree, largest first
  std::uint64_t chunks = 0;
  // Every chunk but the last goes into the tree; the last may be the root.
  while (len > kChunkLen) {
    Words8 cv = chunk_output(bytes, kChunkLen, chunks).chaining_value();
    ++chunks;
    for (std::uint64_t total = chunks; (total & 1) == 0; total >>= 1) {
      cv = parent_output(stack.back(), cv).chaining_value();
      stack.pop_back();
    }
    stack.push_back(cv);
    bytes += kChunkLen;
    len -= kChunkLen;
  }
  Output out = chunk_output(bytes, len, chunks);
  while (!stack.empty()) {
    out = parent_output(stack.back(), out.chaining_value());
    stack.pop_back();
  }
  const Words16 words = out.root_words();
  Digest32 digest;
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  return digest;
}

std::string blake3_hex(std::string_view data) {
  const Digest32 d = blake3(data);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace zelk::crypto
