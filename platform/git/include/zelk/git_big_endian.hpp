#pragma once
// Big-endian integers as git's binary files store them (pack indexes, commit-graphs, the
// index), read from bytes the caller has checked are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::git {

inline std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>(std::uint16_t{p[0]} << 8 | p[1]);
}

inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline std::uint64_t be64(const unsigned char* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// The same, `at` bytes into `bytes`.
inline std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return be16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
inline std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return be32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
inline std::uint64_t be64(std::string_view bytes, std::size_t at) {
  return be64(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

}  // namespace zelk::git
