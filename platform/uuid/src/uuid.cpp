/*
 * Makes, prints and reads UUIDs. Both versions start from 16 random bytes and overwrite some of
 * them: v4 only sets the version and variant bits, while v7_bytes also writes a time and a
 * counter. Version 7 ids take these from one clock shared by the whole process behind a mutex,
 * which is what orders them across threads.
 */
#include "zelk/uuid.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "v7_clock.hpp"
#include "zelk/crypto.hpp"

namespace zelk::uuid {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// Needs at least 16 bytes back from random_bytes, as the loop indexes the string unchecked.
Bytes random16() {
  Bytes b{};
  std::string r = crypto::random_bytes(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(r[i]);
  return b;
}

std::string format(const Bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The index counts bytes, not characters: hyphens before bytes 4, 6, 8 and 10 give groups of
    // 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// Version in the high nibble of byte 6, variant 0b10 in the top bits of byte 8.
void stamp(Bytes& b, std::uint8_t version) {
  // The low nibble stays: 0x0A with version 7 becomes 0x7A.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

// The stamp of the last version 7 id of this process.
struct SharedV7Clock {
  std::mutex mu;
  detail::V7Clock clock;
};

SharedV7Clock& v7_clock() {
  // Built on first use, which C++ makes safe when threads race to it.
  static SharedV7Clock shared;
  return shared;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string v4() {
  Bytes b = random16();
  stamp(b, 4);
  return format(b);
}

std::array<std::uint8_t, 16> v7_bytes() {
  Bytes b = random16();
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()) &
            0xFFFFFFFFFFFFull;
  detail::V7Stamp at;
  {
    SharedV7Clock& shared = v7_clock();
    std::lock_guard lock(shared.mu);
    // Random bytes 6 and 7 are handed to the clock before the counter overwrites them below.
    at = shared.clock.next(ms, static_cast<std::uint16_t>(b[6] << 8 | b[7]));
  }
  // The id carries the clock's stamp, not the time just read, since the two can differ.
  const std::uint64_t stamp_ms = at.ms & 0xFFFFFFFFFFFFull;
  const std::uint16_t counter = at.counter;
  // Most significant byte first, with shifts from 40 down to 0, so comparing bytes or text
  // compares times.
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp_ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(counter >> 8);
  b[7] = static_cast<std::uint8_t>(counter & 0xFF);
  // Must follow the counter, which would otherwise wipe the version. Counter 0xABC gives bytes
  // 0x0A and 0xBC, then 0x7A and 0xBC; only its low 12 bits survive.
  stamp(b, 7);
  return b;
}

std::string v7() { return format(v7_bytes()); }

// Looks at the shape alone: either case passes, and version and variant are not checked.
bool is_valid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace zelk::uuid

namespace zelk::uuid {

std::string to_text(const Bytes& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::optional<Bytes> parse(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  // The prefix is already gone, so braces may follow it. Braces around 32 bare digits make 34
  // characters and are refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen and one in the wrong place.
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = std::string(text);
  } else {
    return std::nullopt;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Both forms leave exactly 32 characters in hex, so the last index, 31, is in range.
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace zelk::uuid
