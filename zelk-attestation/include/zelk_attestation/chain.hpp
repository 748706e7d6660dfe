#pragma once
// The key-rotation chain: from a trusted key back through the rotation blocks
// of a directory to the older key that signed a block.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_attestation/keys.hpp"

namespace zelk_attestation::chain {

// One rotation block found by the scan, its body texts as found.
struct RotationRow {
  std::string block_id;
  std::filesystem::path path;
  std::string old_key_id;
  std::string new_key_id;
  std::string old_key_pub_b64;
  std::string new_key_pub_b64;
};

// One rotation the walk verified.
struct ChainHop {
  std::string block_id;
  std::string old_key_id;
  std::string new_key_id;
  friend bool operator==(const ChainHop&, const ChainHop&) = default;
};

struct ChainResult {
  std::vector<ChainHop> hops;  // newest rotation first
  VerifyingKey key;            // the key whose id is the target
};

struct ChainError {
  enum class Kind {
    ReadDir,
    NoRotationBlocks,
    ChainBroken,
    BadB64,
    BadLength,
    BadPubkey,
    Mismatch,
    SignatureFailed,
    Parse,
    MaxHops,
  };
  Kind kind = Kind::ReadDir;
  // ReadDir, NoRotationBlocks: the directory as given; ChainBroken: the key id;
  // the rotation cases: the block id.
  std::string subject;
  // ReadDir: the I/O error; BadB64..Mismatch: the body member's name;
  // SignatureFailed, Parse: the cause's message.
  std::string field;
  // BadB64, BadPubkey: the detail; Mismatch: the derived key id.
  std::string detail;
  // Mismatch: the claimed text.
  std::string claimed;
  std::size_t number = 0;  // BadLength: the length; MaxHops: the limit

  std::string message() const;
};

inline constexpr std::size_t kMaxHops = 1024;

// The rotation blocks directly in `dir` (".json" files only; anything that is
// not a readable rotation block is passed over).
std::expected<std::vector<RotationRow>, ChainError> scan_rotation_blocks(const std::filesystem::path& dir);
// A public key from its URL-safe base64 text in the body member `field`.
std::expected<VerifyingKey, ChainError> decode_pub(std::string_view b64, std::string_view block_id,
                                                   std::string_view field);
// Walks from `start` back to the key named `target_key_id`, verifying every
// rotation block with the key it retires.
std::expected<ChainResult, ChainError> walk_chain(const std::filesystem::path& dir, std::string_view target_key_id,
                                                  const VerifyingKey& start);

}  // namespace zelk_attestation::chain
