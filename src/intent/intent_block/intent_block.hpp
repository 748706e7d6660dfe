#pragma once
// Intent blocks: a logged intent sealed into a signed block envelope, written
// to `.zelk/blocks/<id>.json` and mirrored into `.zelk/attest/` so that it
// travels with the repository. Also the small text helpers the block commands
// share.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_attestation/keys.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::intent_block {

struct IntentBlockError {
  enum class Kind { Sign, Io, Serialize, Deserialize, Verify };
  Kind kind = Kind::Io;
  std::string text;

  static IntentBlockError sign(std::string text) { return {Kind::Sign, std::move(text)}; }
  static IntentBlockError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static IntentBlockError serialize(std::string text) { return {Kind::Serialize, std::move(text)}; }
  static IntentBlockError deserialize(std::string text) { return {Kind::Deserialize, std::move(text)}; }
  static IntentBlockError verify(std::string text) { return {Kind::Verify, std::move(text)}; }

  // The kind's prefix and the text: "sign: ...", "io: ...", "serialize: ...",
  // "deserialize: ...", "verify: ...".
  std::string message() const;
  friend bool operator==(const IntentBlockError&, const IntentBlockError&) = default;
};

template <class T>
using BlockResult = std::expected<T, IntentBlockError>;

// The unsigned block of one intent: a completed sentinel event whose payload
// body holds agent_id, intent, unix_ts and, when given, human_id and
// intent_type.
zelk_blocks::block::Block build_intent_block(std::string_view intent, std::string_view agent_id,
                                             const std::optional<std::string>& human_id, std::string_view origin_host,
                                             const zelk_blocks::block::Timestamp& now,
                                             const std::optional<std::string>& intent_type);

struct PersistedBlock {
  std::string id;  // hyphenated lower-case block id
  std::filesystem::path path;
};

// Signs the block and writes it as indented JSON (no final newline) to
// "<dir>/<id>.json", creating the directory and replacing an older file.
// Nothing is written when signing fails.
// The stable side file that every read, change and write of an existing
// block file under `blocks_dir` holds, so that two such rewrites (the actual
// writes recorded at commit, a transparency-log entry) never undo each other.
// A new block, written once under a fresh id, needs none.
std::filesystem::path blocks_lock(const std::filesystem::path& blocks_dir);

BlockResult<PersistedBlock> sign_and_persist(zelk_blocks::block::Block block, const zelk_attestation::SigningKey& key,
                                             const std::filesystem::path& blocks_dir);

// Copies `<base>/.zelk/blocks/<id>.json` to `<base>/.zelk/attest/<id>.json`
// (base: a repository root); false when the copy could not be made.
bool mirror_block_to_attest(std::string_view id, const std::filesystem::path& base);

// Reads one block file: `io` when it cannot be read, `deserialize` when it is
// not a block.
BlockResult<zelk_blocks::block::Block> load_signed_block(const std::filesystem::path& path);

// At most `max` characters (at least 1): a longer text keeps its first max-1
// characters and gains "…".
std::string truncate_summary(std::string_view text, std::size_t max);
// Every character that is not an ASCII letter or digit becomes "-".
std::string sanitize_agent_id(std::string_view text);
// Percent-encoding of a query value: unreserved bytes stay, every other byte
// becomes "%XX" (upper-case hex).
std::string url_encode(std::string_view text);

}  // namespace zelk::intent_block
