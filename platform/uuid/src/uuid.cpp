#include "zelk/uuid.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "zelk/crypto.hpp"

namespace zelk::uuid {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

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
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

// Version in the high nibble of byte 6, variant 0b10 in the top bits of byte 8.
void stamp(Bytes& b, std::uint8_t version) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (version << 4));
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string v4() {
  Bytes b = random16();
  stamp(b, 4);
  return format(b);
}

std::string v7() {
  Bytes b = random16();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  auto stamp_ms = static_cast<std::uint64_t>(ms) & 0xFFFFFFFFFFFFull;
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp_ms >> (40 - 8 * i));
  stamp(b, 7);
  return format(b);
}

bool is_valid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace zelk::uuid
