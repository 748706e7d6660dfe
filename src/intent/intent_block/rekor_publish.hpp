#pragma once
// Entering a signed block in a Rekor transparency log and recording the
// entry in the block file under `attestations.rekor`. The record lies outside
// what the signature covers, so the block still verifies afterwards.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "intent/intent_block/intent_block.hpp"
#include "cloud/rekor/rekor.hpp"

namespace zelk::intent_block {

// Publishes the block's signing form with its own signature and the signer's
// public key, then rewrites the file (temporary file and rename) with
// {"uuid", "log_index", "rekor_url"} under `attestations.rekor`. When
// `attestations` is not an object the file is left as it is. Nothing is
// written when the log refuses the entry.
BlockResult<rekor::RekorEntryRef> publish_signed_block_to_rekor(const std::filesystem::path& block_path,
                                                                std::string_view rekor_url,
                                                                const std::array<std::uint8_t, 32>& public_key);

}  // namespace zelk::intent_block
