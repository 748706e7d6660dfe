#pragma once
// The intent log's sealer: each logged intent becomes a signed block under the
// repository's `.zelk/blocks/`, mirrored into `.zelk/attest/`, and this
// machine's key is published to the team key registry. Best effort: any
// failure means no block, and the intent is still logged.

#include <filesystem>
#include <optional>

#include "intent/intent_seams/intent_seams.hpp"
#include "zelk/repo.hpp"

namespace zelk::intent_block {

class BlockSealer final : public intent_seams::IntentSealer {
 public:
  // Signs with the key file at `key_path` (created when missing); the
  // per-user key is manifest_sig::default_signing_key_path of the caller's
  // context. The variables and the clock a seal reads are the context's.
  BlockSealer(std::filesystem::path key_path, repo::Context context)
      : key_path_(std::move(key_path)), context_(std::move(context)) {}

  // Builds, signs and writes the block of the request under `root`, dated
  // now by the context's clock, mirrors it and publishes the key. The origin
  // host is HOSTNAME, else HOST, else "unknown"; the human id is ZELK_HUMAN_ID
  // when it holds more than white space. When ZELK_REKOR_URL is set and not
  // empty the block is also entered in that transparency log (after the
  // mirror is made).
  std::optional<intent_seams::SealedBlock> seal(const std::filesystem::path& root,
                                                const intent_seams::SealRequest& request) override;

 private:
  std::filesystem::path key_path_;
  repo::Context context_;
};

}  // namespace zelk::intent_block
