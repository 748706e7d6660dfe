/*
 * Computes the keyed 64-bit SipHash of a byte string, with the number of rounds per word and at
 * the end as parameters. The public functions pick those counts, and the text form appends one
 * 0xFF byte and then takes the 1-3 variant.
 */
#include <bit>
#include <string>

#include "zelk/crypto.hpp"

namespace zelk::crypto {

namespace {

// Needs n of at most 8, because a shift by 64 or more is undefined; n of 0 gives 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

std::uint64_t siphash(std::string_view bytes, const SipKey& key, int c, int d) {
  const std::uint64_t k0 = load_le(key.data(), 8), k1 = load_le(key.data() + 8, 8);
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  const auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) compress(load_le(p + i, 8));
  // The last word holds the 0 to 7 bytes left over, with the length modulo 256 in its top byte, so
  // it is compressed even for empty input. Ten bytes leave two, under a top byte of 10.
  compress((static_cast<std::uint64_t>(n) << 56) | load_le(p + i, n - i));
  v2 ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, const SipKey& key) { return siphash(bytes, key, 1, 3); }
std::uint64_t siphash24(std::string_view bytes, const SipKey& key) { return siphash(bytes, key, 2, 4); }

std::uint64_t siphash13_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text).push_back(static_cast<char>(0xFF));
  return siphash13(bytes);
}

}  // namespace zelk::crypto
