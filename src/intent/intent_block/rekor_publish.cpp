/*
 * Enters a stored, signed block in a transparency log and notes the resulting entry in the block's
 * file. The block is read twice: once to get the signature and the canonical text to submit, and
 * again under the lock to add the record. The lock is not held during the network request, so
 * other rewrites need not wait for it.
 */
#include "intent/intent_block/rekor_publish.hpp"

#include <string>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk::intent_block {

BlockResult<rekor::RekorEntryRef> publish_signed_block_to_rekor(const std::filesystem::path& block_path,
                                                                std::string_view rekor_url,
                                                                const std::array<std::uint8_t, 32>& public_key) {
  auto block = load_signed_block(block_path);
  if (!block) return std::unexpected(block.error());
  // Checked before anything is sent, so an unsigned block never reaches the log.
  if (!block->provenance.signature) return std::unexpected(IntentBlockError::sign("block has no signature"));
  const std::string sig_b64 = block->provenance.signature->sig_b64;
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
  if (!canon) return std::unexpected(IntentBlockError::serialize("canonicalize: " + canon.error().message()));

  auto entry = rekor::publish_hashedrekord(rekor_url, zelk_blocks::canonicalization::to_string(*canon), sig_b64,
                                           public_key);
  if (!entry) return std::unexpected(IntentBlockError::verify("rekor publish: " + entry.error().message()));

  // The entry is recorded on the block as it is now, read under the blocks'
  // lock: a rewrite that finished while the log was being asked is kept.
  auto lock = fs::FileLock::acquire(blocks_lock(block_path.parent_path()));
  // From here on an error no longer means that nothing was published: the log has already accepted
  // the entry.
  if (!lock) return std::unexpected(IntentBlockError::io(lock.error().message));
  auto text = fs::read_file(block_path);
  if (!text) return std::unexpected(IntentBlockError::io(text.error().message));
  // Edited as plain JSON, so only the record under "attestations" is changed.
  auto doc = json::parse(*text);
  if (!doc) return std::unexpected(IntentBlockError::deserialize(doc.error().message));
  // Without an "attestations" object no record is added, but the entry is still returned to the
  // caller.
  if (doc->is_object() && doc->contains("attestations") && (*doc)["attestations"].is_object()) {
    Json record = Json::object();
    record["uuid"] = entry->uuid;
    record["log_index"] = entry->log_index;
    record["rekor_url"] = entry->rekor_url;
    (*doc)["attestations"]["rekor"] = std::move(record);
  }
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto written = fs::write_bytes(block_path, json::dump_pretty(*doc), options); !written) {
    return std::unexpected(IntentBlockError::io(written.error().message));
  }
  return std::move(*entry);
}

}  // namespace zelk::intent_block
