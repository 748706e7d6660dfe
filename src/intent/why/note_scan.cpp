#include "intent/why/note_scan.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zelk/text.hpp"

namespace zelk::why::note_scan {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The most integer digits a number may have here: well inside what a double
// holds, so the number is never out of range.
constexpr std::ptrdiff_t kMostDigits = 300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Past the number without exponent at `p`, or nothing; what follows it is
// for the caller to judge.
const char* number_end(const char* p, const char* end) {
  if (*p == '-') ++p;
  if (p == end || !is_digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    const char* first = p;
    while (p != end && is_digit(*p)) ++p;
    if (p - first > kMostDigits) return nullptr;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    while (p != end && is_digit(*p)) ++p;
  }
  return p;
}

// An escape at its backslash.
bool escape_at(const char* p, const char* end) {
  ++p;
  if (p == end) return false;
  const char e = *p++;
  if (e == 'u') {
    if (end - p < 4) return false;
    unsigned code = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p[k]);
      if (h < 0) return false;
      code = code << 4 | static_cast<unsigned>(h);
    }
    return code < 0xD800 || code > 0xDFFF;
  }
  return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
}

// The check a byte at a time (eight while nothing needs a look): the grammar
// walked token by token.
class NoteScan {
 public:
  NoteScan(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

  Piece run(Piece::Start start) {
    Piece out;
    // Where the scan stands between tokens.
    enum class At { document, open_object, open_array, key, value, comma_outside, after };
    At at = start == Piece::Start::document      ? At::document
            : start == Piece::Start::after_brace   ? At::open_object
            : start == Piece::Start::after_bracket ? At::open_array
                                                   : At::comma_outside;
    std::ptrdiff_t depth = 0;
    int member = 0;  // which of the two the key before the coming value names
    auto close = [&](char c) {
      const char kind = c == '}' ? '{' : '[';
      if (out.open.empty()) {
        out.demands.push_back({true, kind});
      } else if (out.open.back() != kind) {
        return false;
      } else {
        out.open.pop_back();
      }
      --depth;
      ++p_;
      at = At::after;
      return true;
    };
    // A key at its opening quote, through its colon.
    auto key = [&] {
      bool escaped = false;
      const char* name = p_ + 1;
      if (!string(escaped) || escaped) return false;
      const std::string_view text(name, static_cast<std::size_t>(p_ - 1 - name));
      member = text == "id" ? 1 : text == "checkpoint_id" ? 2 : 0;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      at = At::value;
      return true;
    };
    auto value = [&] {
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (member != 0) out.members.push_back({depth, member, std::nullopt});
        out.open.push_back(c);
        out.deepest = std::max(out.deepest, ++depth);
        if (out.deepest > static_cast<std::ptrdiff_t>(kMostDepth)) return false;
        ++p_;
        at = c == '{' ? At::open_object : At::open_array;
      } else if (c == '"') {
        bool escaped = false;
        const char* text = p_ + 1;
        if (!string(escaped)) return false;
        if (member != 0) {
          if (escaped) return false;
          out.members.push_back({depth, member,
                                 std::pair{static_cast<std::size_t>(text - begin_), static_cast<std::size_t>(p_ - 1 - text)}});
        }
        at = At::after;
      } else {
        if (!scalar()) return false;
        if (member != 0) out.members.push_back({depth, member, std::nullopt});
        at = At::after;
      }
      member = 0;
      return true;
    };
    for (;;) {
      skip_space();
      if (p_ == end_) break;
      const char c = *p_;
      bool ok = false;
      switch (at) {
        case At::document:
          ok = c == '{' && value();
          break;
        case At::open_object:
          ok = c == '}' ? close(c) : c == '"' && key();
          break;
        case At::open_array:
          ok = c == ']' ? close(c) : value();
          break;
        case At::key:
          ok = c == '"' && key();
          break;
        case At::value:
          ok = value();
          break;
        case At::comma_outside: {
          // A comma of a container open at the start: what follows it
          // tells which kind of container that is.
          if (c == '"') {
            const char* quote = p_;
            bool escaped = false;
            if (!string(escaped)) break;
            skip_space();
            const bool is_key = p_ != end_ && *p_ == ':';
            p_ = quote;
            out.demands.push_back({false, is_key ? '{' : '['});
            ok = is_key ? key() : value();
          } else if (c != '}' && c != ']' && c != ',' && c != ':') {
            out.demands.push_back({false, '['});
            ok = value();
          }
          break;
        }
        case At::after:
          if (c == ',') {
            ++p_;
            at = out.open.empty() ? At::comma_outside : out.open.back() == '{' ? At::key : At::value;
            ok = true;
          } else if (c == '}' || c == ']') {
            ok = close(c);
          }
          break;
      }
      if (!ok) return out;
    }
    out.sound = true;
    out.ends_after_value = at == At::after;
    return out;
  }

 private:
  static std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The bytes of a word that are zero flagged in their high bits; the flag
  // of the lowest is exact (the test carries only into higher bytes), and a
  // word is read little end first, so it tells the first of them.
  static std::uint64_t zero_bytes(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }

  // The layout between tokens: a line feed, then the spaces of an indent.
  void skip_space() {
    for (;;) {
      if (end_ - p_ >= 8) {
        const std::uint64_t not_space = word_at(p_) ^ (kOnes * ' ');
        if (not_space == 0) {
          p_ += 8;
          continue;
        }
        p_ += std::countr_zero(not_space) / 8;
      }
      if (p_ == end_) return;
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }

  // A string from its opening quote to past its closing one, eight bytes at
  // a time while none of them is a quote, a backslash, a control character or
  // past ASCII; each character past ASCII must be well-formed UTF-8. (Outside
  // strings the grammar takes ASCII alone, so the text is UTF-8 once it scans.)
  bool string(bool& escaped) {
    ++p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        const std::uint64_t w = word_at(p_);
        const std::uint64_t special = ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh) |
                                      zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
        if (special != 0) {
          p_ += std::countr_zero(special) / 8;
          break;
        }
        p_ += 8;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const text::Utf8Char u = text::utf8_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!u.valid) return false;
        p_ += u.length;
        continue;
      }
      ++p_;
      if (c != '\\') continue;
      escaped = true;
      if (!escape_at(p_ - 1, end_)) return false;
      p_ += *p_ == 'u' ? 5 : 1;
    }
  }

  // A number without exponent, `true`, `false` or `null`.
  bool scalar() {
    if (*p_ == 't' || *p_ == 'f' || *p_ == 'n') {
      const std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
      if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
        return false;
      }
      p_ += word.size();
      return true;
    }
    const char* past = number_end(p_, end_);
    if (past == nullptr) return false;
    p_ = past;
    // An exponent, or a digit after a leading zero, is left to the parser.
    return p_ == end_ || !(*p_ == 'e' || *p_ == 'E' || is_digit(*p_));
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};


// The places of the text the grammar is walked over, found 64 bytes at a
// time with vector compares: every opening quote, bracket, brace, colon and
// comma outside strings, the first byte of every other run of bytes outside
// strings (a number or a word), and every backslash that begins an escape.
// Past any of these, up to the next, stands nothing but white space, the rest
// of a string, or the rest of the run a number or word began (which the walk
// reads through and checks is all of the run). The pass itself checks what
// strings hold elsewhere: no raw control character and no backslash outside
// them, and the last one closed, and that the text is UTF-8.
class Places {
 public:
  Places(const char* begin, const char* end) : begin_(begin), end_(end), next_block_(begin) {}

  // The next place, or nothing past the last.
  const char* next() {
    if (at_ == count_) [[unlikely]] {
      if (!fill()) return nullptr;
    }
    return begin_ + found_[at_++];
  }

  // Whether what the pass saw of the text, to the end, lets it be sound.
  bool sound() const { return !bad_ && in_string_ == 0 && !utf8_open_; }

 private:
  static constexpr std::size_t kChunk = 4096;  // bytes classified at a time

  // The places of the next chunk; false at the end of the text or where the
  // pass finds the text not sound.
  bool fill() {
    while (!bad_ && next_block_ < end_) {
      classify_chunk();
      if (count_ != 0) return true;
    }
    return false;
  }

  __attribute__((target("avx2,pclmul"))) void classify_chunk();
  // Whether the block, after those before it, is well-formed UTF-8 so far.
  __attribute__((target("avx2,pclmul"))) bool utf8_block(const char* block);

  const char* begin_;
  const char* end_;
  const char* next_block_;
  alignas(32) unsigned char utf8_before_[32] = {};  // the last 32 bytes before the block, where any was past ASCII
  bool utf8_open_ = false;                          // the block before ended inside a character
  bool bad_ = false;
  std::uint64_t escaped_ = 0;    // the first byte of the next block follows an escaping backslash
  std::uint64_t in_string_ = 0;  // all ones when the block before ended inside a string
  std::uint64_t other_ = 0;      // the last byte before was of a run of a number or word
  std::uint32_t at_ = 0, count_ = 0;
  // Room for a place at every byte, and for the eight written at once past the last.
  std::uint32_t found_[kChunk + 8];
};

bool has_vector_scan() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & bit_PCLMUL) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  // The processor's 256-bit registers kept by the system across switches.
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0;
}

#define ZELK_VECTOR_TARGET __attribute__((target("avx2,pclmul")))

ZELK_VECTOR_TARGET inline std::uint64_t bits(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

ZELK_VECTOR_TARGET inline std::uint64_t prefix_xor(std::uint64_t m) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(m)), all, 0)));
}

// The classes of 64 bytes, one bit a byte.
struct Classes {
  std::uint64_t quote, backslash, space, op, control, high;
};

ZELK_VECTOR_TARGET inline void classify_half(__m256i v, __m256i& quote, __m256i& backslash, __m256i& space,
                                             __m256i& op, __m256i& control) {
  quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
  backslash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
  // By the low four bits, looked up: the one space and the one operator each
  // may be (a byte past ASCII looks up zero). '[' and ']' are '{' and '}'
  // with the 0x20 bit clear; 0x0C and 0x1A, control characters, look like ','
  // and ':' that way, and as operators outside strings are refused where
  // they stand, as they would be anywhere there.
  const __m256i spaces = _mm256_setr_epi8(' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112, 100, '\r', 100, 100,
                                          ' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112, 100, '\r', 100, 100);
  const __m256i ops = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0);
  space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, v), v);
  op = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(ops, v), _mm256_or_si256(v, _mm256_set1_epi8(0x20)));
  control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
}

ZELK_VECTOR_TARGET inline Classes classify(const char* block) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  __m256i q0, b0, s0, o0, c0, q1, b1, s1, o1, c1;
  classify_half(lo, q0, b0, s0, o0, c0);
  classify_half(hi, q1, b1, s1, o1, c1);
  return {bits(q0, q1), bits(b0, b1), bits(s0, s1), bits(o0, o1), bits(c0, c1), bits(lo, hi)};
}

// UTF-8 checked 32 bytes at a time by the ranges each byte may take after the
// one, two and three before it: three tables looked up by the high and low
// four bits of the byte before and the high four of the byte name the
// errors a pair can show, and a byte two or three after a lead of three or
// four bytes must be a continuation.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // past U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 then 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // a continuation after one that ends a character
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

ZELK_VECTOR_TARGET inline __m256i table(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3,
                                        std::uint8_t t4, std::uint8_t t5, std::uint8_t t6, std::uint8_t t7,
                                        std::uint8_t t8, std::uint8_t t9, std::uint8_t t10, std::uint8_t t11,
                                        std::uint8_t t12, std::uint8_t t13, std::uint8_t t14, std::uint8_t t15) {
  const auto c = [](std::uint8_t v) { return static_cast<char>(v); };
  return _mm256_setr_epi8(c(t0), c(t1), c(t2), c(t3), c(t4), c(t5), c(t6), c(t7), c(t8), c(t9), c(t10), c(t11),
                          c(t12), c(t13), c(t14), c(t15), c(t0), c(t1), c(t2), c(t3), c(t4), c(t5), c(t6), c(t7),
                          c(t8), c(t9), c(t10), c(t11), c(t12), c(t13), c(t14), c(t15));
}


ZELK_VECTOR_TARGET inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The errors of the 32 bytes at `at`, the three before them read as well:
// nonzero bytes where there are any.
ZELK_VECTOR_TARGET inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ZELK_VECTOR_TARGET inline __m256i utf8_errors(const unsigned char* at) {
  const __m256i in = load(at);
  const __m256i prev1 = load(at - 1);
  const __m256i byte_1_high = _mm256_shuffle_epi8(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
            kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
      high_nibbles(prev1));
  const __m256i byte_1_low = _mm256_shuffle_epi8(
      table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
            kCarry | kTooLarge | kTooLarge1000),
      _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  const __m256i byte_2_high = _mm256_shuffle_epi8(
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
            kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
            kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort),
      high_nibbles(in));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  const __m256i third = _mm256_subs_epu8(load(at - 2), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(load(at - 3), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

// Whether the last bytes of `in` begin a character that goes on past them.
ZELK_VECTOR_TARGET inline bool ends_inside_character(__m256i in) {
  const __m256i most = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                        static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  const __m256i past = _mm256_subs_epu8(in, most);
  return !_mm256_testz_si256(past, past);
}

__attribute__((target("avx2,pclmul"))) bool Places::utf8_block(const char* block) {
  // The block after the bytes before it, so that each byte's three before it
  // are read in one load.
  alignas(32) unsigned char bytes[96];
  std::memcpy(bytes, utf8_before_, 32);
  std::memcpy(bytes + 32, block, 64);
  const __m256i errors = _mm256_or_si256(utf8_errors(bytes + 32), utf8_errors(bytes + 64));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 64));
  _mm256_store_si256(reinterpret_cast<__m256i*>(utf8_before_), hi);
  utf8_open_ = ends_inside_character(hi);
  return _mm256_testz_si256(errors, errors);
}

__attribute__((target("avx2,pclmul"))) void Places::classify_chunk() {
  at_ = 0;
  count_ = 0;
  // Pointers go no further than the text's end: the last block may be short.
  const char* const stop = next_block_ + std::min(static_cast<std::ptrdiff_t>(kChunk), end_ - next_block_);
  alignas(32) char tail[64];
  for (; next_block_ < stop; next_block_ += std::min(std::ptrdiff_t{64}, end_ - next_block_)) {
    const char* bytes = next_block_;
    if (end_ - next_block_ < 64) {
      // Spaces after the end: they begin nothing.
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, next_block_, static_cast<std::size_t>(end_ - next_block_));
      bytes = tail;
    }
    const Classes k = classify(bytes);
    if (k.high != 0) {
      if (!utf8_block(bytes)) {
        bad_ = true;
        count_ = 0;
        return;
      }
    } else if (utf8_open_) {
      bad_ = true;  // a character cut short by ASCII
      count_ = 0;
      return;
    } else {
      std::memset(utf8_before_, 0, sizeof utf8_before_);
    }
    // The bytes a backslash escapes: an odd run of backslashes escapes the
    // byte after it.
    std::uint64_t escaped;
    const std::uint64_t backslash = k.backslash & ~escaped_;
    if (backslash == 0) {
      escaped = escaped_;
      escaped_ = 0;
    } else {
      const std::uint64_t follows = backslash << 1 | escaped_;
      constexpr std::uint64_t kEven = 0x5555555555555555ULL;
      const std::uint64_t odd_starts = backslash & ~kEven & ~follows;
      std::uint64_t even_runs;
      escaped_ = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
      escaped = (kEven ^ (even_runs << 1)) & follows;
    }
    const std::uint64_t quote = k.quote & ~escaped;
    // From each opening quote up to its closing one, the closing one not.
    const std::uint64_t in_string = prefix_xor(quote) ^ in_string_;
    in_string_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
    if ((k.control & in_string) != 0 || (k.backslash & ~in_string) != 0) {
      bad_ = true;
      count_ = 0;
      return;
    }
    const std::uint64_t outside = ~in_string & ~quote;
    const std::uint64_t other = outside & ~k.space & ~k.op;
    const std::uint64_t run_starts = other & ~(other << 1 | other_);
    other_ = other >> 63;
    std::uint64_t places = (quote & in_string) | (k.op & outside) | run_starts | (k.backslash & ~escaped);
    // Eight at a time, past the last as well: a block holds few.
    const auto base = static_cast<std::uint32_t>(next_block_ - begin_);
    const auto n = static_cast<std::uint32_t>(std::popcount(places));
    std::uint32_t* out = found_ + count_;
    do {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        out[j] = base + static_cast<std::uint32_t>(std::countr_zero(places));
        places &= places - 1;
      }
      out += 8;
    } while (places != 0);
    count_ += n;
  }
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// A number without exponent, `true`, `false` or `null` from `p`: past it, or
// nothing. The run it begins must end with it.
const char* scalar_at(const char* p, const char* end) {
  if (*p == 't' || *p == 'f' || *p == 'n') {
    // The four bytes of `true` and `null`, of `fals` and then `e`.
    if (end - p < 4) return nullptr;
    std::uint32_t word, want;
    std::memcpy(&word, p, sizeof word);
    std::memcpy(&want, *p == 't' ? "true" : *p == 'f' ? "fals" : "null", sizeof want);
    if (word != want) return nullptr;
    p += 4;
    if (*(p - 4) == 'f') {
      if (p == end || *p != 'e') return nullptr;
      ++p;
    }
  } else {
    p = number_end(p, end);
    if (p == nullptr) return nullptr;
  }
  if (p == end) return p;
  const char n = *p;
  return is_space(n) || n == ',' || n == ':' || n == '"' || n == '{' || n == '}' || n == '[' || n == ']' ? p : nullptr;
}

// Which of the two a key names, read at its opening quote: neither name holds
// a backslash, so the quote after it is the key's closing one.
inline int names(const char* quote, const char* end) {
  const auto left = end - quote;
  if (left >= 16) {
    std::uint32_t head;
    std::memcpy(&head, quote, sizeof head);
    std::uint32_t id;
    std::memcpy(&id, "\"id\"", sizeof id);
    if (head == id) return 1;
    std::uint64_t first, second, want_first, want_second;
    std::memcpy(&first, quote, 8);
    std::memcpy(&second, quote + 7, 8);
    std::memcpy(&want_first, "\"checkpo", 8);
    std::memcpy(&want_second, "oint_id\"", 8);
    return first == want_first && second == want_second ? 2 : 0;
  }
  if (left >= 4 && std::memcmp(quote, "\"id\"", 4) == 0) return 1;
  if (left >= 15 && std::memcmp(quote, "\"checkpoint_id\"", 15) == 0) return 2;
  return 0;
}

// The grammar walked over the places, as NoteScan walks it over the bytes:
// each label a point between tokens, `e` the place at hand (nothing at the
// end of the text).
Piece walk(const char* begin, const char* end, Piece::Start start) {
  Places places(begin, end);
  Piece out;
  std::ptrdiff_t depth = 0;
  int member = 0;  // which of the two the key before the coming value names
  bool after_value = false;
  const char* e = nullptr;
  const char* string = nullptr;
  bool escaped = false;

  // The escapes of the string whose opening quote `string` is, and the place past it.
#define ZELK_STRING_AT(quote)                              \
  string = (quote);                                        \
  escaped = false;                                         \
  e = places.next();                                       \
  while (e != nullptr && *e == '\\') [[unlikely]] {        \
    if (!escape_at(e, end)) return Piece{};                \
    escaped = true;                                        \
    e = places.next();                                     \
  }

  switch (start) {
    case Piece::Start::document:
      e = places.next();
      if (e == nullptr) goto done;
      if (*e != '{') return Piece{};
      goto value;
    case Piece::Start::after_brace:
      goto object_first;
    case Piece::Start::after_bracket:
      goto array_first;
    case Piece::Start::after_comma:
      goto comma_outside;
  }

value:  // at a value's first byte
  if (*e == '{' || *e == '[') {
    if (member != 0) out.members.push_back({depth, member, std::nullopt});
    member = 0;
    out.open.push_back(*e);
    out.deepest = std::max(out.deepest, ++depth);
    if (out.deepest > static_cast<std::ptrdiff_t>(kMostDepth)) return Piece{};
    if (*e == '{') goto object_first;
    goto array_first;
  }
  if (*e == '"') {
    ZELK_STRING_AT(e);
    if (member != 0) {
      if (escaped) return Piece{};
      const char* text = string + 1;
      const void* quote = std::memchr(text, '"', static_cast<std::size_t>(end - text));
      if (quote == nullptr) return Piece{};
      out.members.push_back({depth, member,
                             std::pair{static_cast<std::size_t>(text - begin),
                                       static_cast<std::size_t>(static_cast<const char*>(quote) - text)}});
      member = 0;
    }
    goto after_have;
  }
  if (scalar_at(e, end) == nullptr) return Piece{};
  if (member != 0) out.members.push_back({depth, member, std::nullopt});
  member = 0;

after:  // past a value
  e = places.next();
after_have:
  if (e == nullptr) {
    after_value = true;
    goto done;
  }
  if (*e == ',') {
    if (out.open.empty()) goto comma_outside;
    if (out.open.back() == '{') goto key;
    e = places.next();
    if (e == nullptr) goto done;
    goto value;
  }
  if (*e == '}' || *e == ']') {
  close : {
    const char kind = *e == '}' ? '{' : '[';
    if (out.open.empty()) {
      out.demands.push_back({true, kind});
    } else if (out.open.back() != kind) {
      return Piece{};
    } else {
      out.open.pop_back();
    }
    --depth;
    goto after;
  }
  }
  return Piece{};

key:  // where a key must come
  e = places.next();
  if (e == nullptr) goto done;
key_have:
  if (*e != '"') return Piece{};
  member = names(e, end);
  ZELK_STRING_AT(e);
  if (escaped || e == nullptr || *e != ':') return Piece{};
  e = places.next();
  if (e == nullptr) goto done;
  goto value;

object_first:  // past an opening brace
  e = places.next();
  if (e == nullptr) goto done;
  if (*e == '}') goto close;
  goto key_have;

array_first:  // past an opening bracket
  e = places.next();
  if (e == nullptr) goto done;
  if (*e == ']') goto close;
  goto value;

comma_outside:  // past a comma of a container open at the start, which what follows tells
  e = places.next();
  if (e == nullptr) goto done;
  if (*e == '"') {
    const char* quote = e;
    ZELK_STRING_AT(e);
    const bool is_key = e != nullptr && *e == ':';
    out.demands.push_back({false, is_key ? '{' : '['});
    if (!is_key) goto after_have;
    if (escaped) return Piece{};
    member = names(quote, end);
    e = places.next();
    if (e == nullptr) goto done;
    goto value;
  }
  if (*e == '}' || *e == ']' || *e == ',' || *e == ':') return Piece{};
  out.demands.push_back({false, '['});
  goto value;

#undef ZELK_STRING_AT

done:
  if (!places.sound()) return Piece{};
  out.sound = true;
  out.ends_after_value = after_value;
  return out;
}

#undef ZELK_VECTOR_TARGET

}  // namespace

Piece scan_bytes(const char* begin, const char* end, Piece::Start start) { return NoteScan(begin, end).run(start); }

std::optional<Piece> scan_vector(const char* begin, const char* end, Piece::Start start) {
  static const bool has = has_vector_scan();
  // Places are held as 32-bit offsets.
  if (!has || static_cast<std::uint64_t>(end - begin) > 0xFFFFFFF0u) return std::nullopt;
  return walk(begin, end, start);
}

Piece scan(const char* begin, const char* end, Piece::Start start) {
  if (auto piece = scan_vector(begin, end, start)) return std::move(*piece);
  return scan_bytes(begin, end, start);
}

}  // namespace zelk::why::note_scan
