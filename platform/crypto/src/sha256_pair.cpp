// SHA-256 of two messages side by side. The processor's SHA instructions
// take several cycles each and every round waits on the one before, so one
// message leaves the unit idle most of the time; a second, independent
// message interleaved in the same loop fills those gaps and the pair costs
// little more than one. Without the instructions each message goes through
// sha256 on its own.

#include <cstdint>
#include <cstring>

#include "zelk/sha256_pair.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZELK_SHA256_X86 1
#endif

namespace zelk::crypto {

#ifdef ZELK_SHA256_X86
namespace {

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

bool has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & bit_SSSE3) || !(c & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_SHA) != 0;
}

// A message as the compression function sees it: its whole blocks, read in
// place, then the one or two blocks that hold its last bytes, the 0x80 byte,
// the zeros and the length in bits.
struct Blocks {
  const unsigned char* data;
  std::size_t whole;  // blocks read from data
  std::size_t count;  // whole + tail blocks
  alignas(16) unsigned char tail[128];

  explicit Blocks(std::string_view m) : data(reinterpret_cast<const unsigned char*>(m.data())) {
    whole = m.size() / 64;
    const std::size_t rest = m.size() % 64;
    const std::size_t tail_blocks = rest < 56 ? 1 : 2;
    count = whole + tail_blocks;
    std::memset(tail, 0, sizeof tail);
    if (rest) std::memcpy(tail, data + whole * 64, rest);
    tail[rest] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(m.size()) * 8;
    unsigned char* len = tail + tail_blocks * 64 - 8;
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  }
  const unsigned char* block(std::size_t i) const { return i < whole ? data + i * 64 : tail + (i - whole) * 64; }
};

// _mm_alignr_epi8 by whole 32-bit words. The intrinsic scales its count to
// bits inside an inline function, which an unoptimised build does not fold
// into the immediate the instruction needs; the builtin takes it as given.
#define ZELK_ALIGNR_WORDS(hi, lo, words) \
  ((__m128i)__builtin_ia32_palignr128((__v2di)(hi), (__v2di)(lo), (words) * 32))

// The state as the instructions hold it: ABEF and CDGH.
struct State {
  __m128i abef, cdgh;
};

__attribute__((target("sha,ssse3,sse4.1"))) inline State initial_state() {
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kInitial[0]));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kInitial[4]));
  const __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  return {ZELK_ALIGNR_WORDS(cdab, hgfe, 2), _mm_blend_epi16(hgfe, cdab, 0xF0)};
}

__attribute__((target("sha,ssse3,sse4.1"))) inline void store_digest(const State& s, Digest32& out) {
  const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  const __m128i dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  const __m128i hgfe = ZELK_ALIGNR_WORDS(dchg, feba, 2);
  // The words big-endian: each is reversed byte by byte.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), _mm_shuffle_epi8(dcba, swap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 16), _mm_shuffle_epi8(hgfe, swap));
}

// Compresses one block into each of the N states, the N in lock step: the
// rounds of different states do not depend on each other and overlap.
template <int N>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void compress(State* s,
                                                                                const unsigned char* const* block) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i w[N][4];
  State saved[N];
  for (int k = 0; k < N; ++k) {
    saved[k] = s[k];
    for (int j = 0; j < 4; ++j)
      w[k][j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block[k] + 16 * j)), swap);
  }
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    const __m128i round = _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g]));
    for (int k = 0; k < N; ++k) {
      // Words 4g to 4g+3 of the schedule; from the fifth group on, made from
      // the four groups before, which the ring holds.
      if (g >= 4) {
        __m128i& next = w[k][g & 3];
        const __m128i prev1 = w[k][(g - 1) & 3];
        const __m128i prev2 = w[k][(g - 2) & 3];
        next = _mm_sha256msg1_epu32(next, w[k][(g - 3) & 3]);
        next = _mm_add_epi32(next, ZELK_ALIGNR_WORDS(prev1, prev2, 1));
        next = _mm_sha256msg2_epu32(next, prev1);
      }
      __m128i m = _mm_add_epi32(w[k][g & 3], round);
      s[k].cdgh = _mm_sha256rnds2_epu32(s[k].cdgh, s[k].abef, m);
      m = _mm_shuffle_epi32(m, 0x0E);
      s[k].abef = _mm_sha256rnds2_epu32(s[k].abef, s[k].cdgh, m);
    }
  }
  for (int k = 0; k < N; ++k) {
    s[k].abef = _mm_add_epi32(s[k].abef, saved[k].abef);
    s[k].cdgh = _mm_add_epi32(s[k].cdgh, saved[k].cdgh);
  }
}

__attribute__((target("sha,ssse3,sse4.1"))) std::array<Digest32, 2> pair_with_sha_instructions(std::string_view a,
                                                                                              std::string_view b) {
  const Blocks ma(a), mb(b);
  State s[2] = {initial_state(), initial_state()};
  const std::size_t both = std::min(ma.count, mb.count);
  std::size_t i = 0;
  for (; i < both; ++i) {
    const unsigned char* blocks[2] = {ma.block(i), mb.block(i)};
    compress<2>(s, blocks);
  }
  // The longer message goes on alone.
  const Blocks& longer = ma.count > both ? ma : mb;
  State& alone = ma.count > both ? s[0] : s[1];
  for (; i < longer.count; ++i) {
    const unsigned char* block = longer.block(i);
    compress<1>(&alone, &block);
  }
  std::array<Digest32, 2> out;
  store_digest(s[0], out[0]);
  store_digest(s[1], out[1]);
  return out;
}

}  // namespace
#endif

std::array<Digest32, 2> sha256_pair(std::string_view a, std::string_view b) {
#ifdef ZELK_SHA256_X86
  static const bool fast = has_sha_instructions();
  if (fast) return pair_with_sha_instructions(a, b);
#endif
  return {sha256(a), sha256(b)};
}

}  // namespace zelk::crypto
