/*
 * Finds an embedded file by binary search over the path-sorted table and unpacks its Brotli bytes
 * into a string of the recorded size.
 */
#include <algorithm>

#include <brotli/decode.h>

#include "assets/asset_table.hpp"

namespace zelk_shell::assets {

std::optional<Asset> find(std::string_view path) {
  auto all = entries();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == all.end() || it->path != path) return std::nullopt;
  Asset asset{std::string(it->mime), std::string(it->original_size, '\0')};
  std::size_t size = asset.bytes.size();
  // `size` goes in as the room available and comes back as the bytes written, so a short result is
  // refused too.
  if (BrotliDecoderDecompress(it->size, it->data, &size, reinterpret_cast<std::uint8_t*>(asset.bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->original_size)
    return std::nullopt;
  return asset;
}

}  // namespace zelk_shell::assets
