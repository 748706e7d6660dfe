#pragma once
// The reader of blobs in the repository's pack files, behind `packed_blob_bytes`.

#include <filesystem>
#include <optional>
#include <string>

namespace zelk::git::detail {

// The bytes of the blob named by the 20 bytes of `id` as stored in one of the packs under
// `objects` (the repository's objects directory), deltas resolved; nothing whenever that is
// in doubt. Trust is the caller's to check.
std::optional<std::string> pack_blob_bytes(const std::filesystem::path& objects, const unsigned char* id);

}  // namespace zelk::git::detail
