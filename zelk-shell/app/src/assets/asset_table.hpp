#pragma once
// The embedded page: its files by path, each kept Brotli-compressed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk_shell::assets {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const unsigned char* data;  // Brotli-compressed bytes
  std::size_t size;
  std::size_t original_size;
};

// Sorted by path.
std::span<const AssetEntry> entries();

// The file at `path`, decompressed; nullopt when there is none or it does
// not decompress to its recorded size.
struct Asset {
  std::string mime;
  std::string bytes;
};
std::optional<Asset> find(std::string_view path);

}  // namespace zelk_shell::assets
