#pragma once
// The run of ASCII bytes at a position of a text, found a word at a time:
// source text is mostly ASCII, and the checks that pass over it need only
// look closer where a byte has its high bit set.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelk::text::detail {

// The position after the ASCII bytes that start at `at`: the first byte at or
// after it with its high bit set, or the text's size.
inline std::size_t ascii_run_end(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (; text.size() - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & kHighBits) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace zelk::text::detail
