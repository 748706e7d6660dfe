/*
 * Follows key rotations backwards from a trusted key until it reaches the key with a wanted id.
 * The scan collects rotation claims from JSON files without checking keys or signatures.
 * walk_chain indexes the claims by new key id and proves each one it uses: both public keys must
 * decode and match their ids, and the block must carry a valid signature by the older key, which
 * then becomes the current one. The first claim that fails ends the walk with an error; no other
 * row is tried in its place.
 */
#include "zelk_attestation/chain.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unordered_map>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk_attestation::chain {
namespace {

namespace stdfs = std::filesystem;
using Kind = ChainError::Kind;

ChainError make(Kind kind, std::string subject, std::string field = {}, std::string detail = {},
                std::string claimed = {}, std::size_t number = 0) {
  return ChainError{kind, std::move(subject), std::move(field), std::move(detail), std::move(claimed), number};
}

// Gives a pointer into `j`, valid while that object lives and stays unchanged. Null covers both an
// absent member and one that is not a string.
const zelk::Json* string_at(const zelk::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string ChainError::message() const {
  switch (kind) {
    case Kind::ReadDir: return fmt::format("read blocks dir {}: {}", subject, field);
    case Kind::NoRotationBlocks: return fmt::format("no key_rotation blocks found under {}", subject);
    case Kind::ChainBroken: return fmt::format("chain broken: no rotation block announces {} as new_key_id", subject);
    case Kind::BadB64: return fmt::format("rotation {}: {} not valid b64url: {}", subject, field, detail);
    case Kind::BadLength: return fmt::format("rotation {}: {} is {} bytes, expected 32", subject, field, number);
    case Kind::BadPubkey:
      return fmt::format("rotation {}: {} bytes not a valid ed25519 pubkey: {}", subject, field, detail);
    case Kind::Mismatch: return fmt::format("rotation {}: {}={} but body claims {}", subject, field, detail, claimed);
    case Kind::SignatureFailed:
      return fmt::format("rotation {} signature did not verify against announcing key: {}", subject, field);
    case Kind::Parse: return fmt::format("rotation {} parse error: {}", subject, field);
    case Kind::MaxHops:
      return fmt::format("walker exceeded max hops ({}) \u2014 possible cycle in rotation graph", number);
  }
  return subject;
}

std::expected<std::vector<RotationRow>, ChainError> scan_rotation_blocks(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(make(Kind::ReadDir, dir.string(), ec.message()));
  std::vector<RotationRow> rows;
  for (const stdfs::directory_entry& entry : it) {
    const stdfs::path& path = entry.path();
    if (path.extension() != ".json") continue;
    auto text = zelk::fs::read_file(path);
    if (!text || !zelk::json::is_valid_utf8(*text)) continue;
    auto j = zelk::json::parse(*text);
    if (!j || !j->is_object()) continue;
    auto kind = j->find("kind");
    if (kind == j->end() || !kind->is_object()) continue;
    const zelk::Json* kind_name = string_at(*kind, "kind");
    if (!kind_name || *kind_name != "sentinel_event") continue;
    auto payload = j->find("payload");
    if (payload == j->end() || !payload->is_object()) continue;
    const zelk::Json* event = string_at(*payload, "event_type");
    if (!event || *event != "key_rotation") continue;
    auto body = payload->find("body");
    if (body == payload->end() || !body->is_object()) continue;
    const zelk::Json* old_id = string_at(*body, "old_key_id");
    const zelk::Json* new_id = string_at(*body, "new_key_id");
    const zelk::Json* old_pub = string_at(*body, "old_key_pub_b64");
    const zelk::Json* new_pub = string_at(*body, "new_key_pub_b64");
    // walk_chain uses these four texts without testing for their presence, so a row is made only
    // when all of them are there.
    if (!old_id || !new_id || !old_pub || !new_pub) continue;
    const zelk::Json* id = string_at(*j, "id");
    // A block without a text id is kept under "?", so errors and hops still have something to
    // name.
    rows.push_back(RotationRow{id ? id->get<std::string>() : std::string("?"), path, old_id->get<std::string>(),
                               new_id->get<std::string>(), old_pub->get<std::string>(), new_pub->get<std::string>()});
  }
  return rows;
}

std::expected<VerifyingKey, ChainError> decode_pub(std::string_view b64, std::string_view block_id,
                                                   std::string_view field) {
  auto raw = zelk::crypto::base64url_decode_strict(b64);
  if (!raw)
    return std::unexpected(make(Kind::BadB64, std::string(block_id), std::string(field), raw.error().message));
  // 32 bytes take 43 characters of unpadded base64. A text that decodes to another size is
  // reported with that size before from_bytes sees it.
  if (raw->size() != 32)
    return std::unexpected(make(Kind::BadLength, std::string(block_id), std::string(field), {}, {}, raw->size()));
  auto key = VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key)
    return std::unexpected(make(Kind::BadPubkey, std::string(block_id), std::string(field), key.error().message()));
  return *key;
}

// With blocks for A to B and B to C, a walk from C to A first finds the row whose new key is C and
// checks it with B, then the row whose new key is B and checks it with A. The hops are B to C,
// then A to B, and the returned key is A.
std::expected<ChainResult, ChainError> walk_chain(const stdfs::path& dir, std::string_view target_key_id,
                                                  const VerifyingKey& start) {
  VerifyingKey current = start;
  std::string current_id = start.key_id();
  // A start key that is already the target needs no rotation, so the directory is not read and the
  // hops are empty.
  if (current_id == target_key_id) return ChainResult{{}, current};

  auto rows = scan_rotation_blocks(dir);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(make(Kind::NoRotationBlocks, dir.string()));
  // A later row in the listing replaces an earlier one with the same new key.
  std::unordered_map<std::string, const RotationRow*> by_new_key;
  // The map points into `rows`, which must not change while the walk uses it.
  for (const RotationRow& row : *rows) by_new_key[row.new_key_id] = &row;

  std::vector<ChainHop> hops;
  for (std::size_t pass = 1;; ++pass) {
    auto found = by_new_key.find(current_id);
    if (found == by_new_key.end()) return std::unexpected(make(Kind::ChainBroken, current_id));
    const RotationRow& row = *found->second;

    auto announced = decode_pub(row.new_key_pub_b64, row.block_id, "new_key_pub_b64");
    if (!announced) return std::unexpected(announced.error());
    std::string announced_id = announced->key_id();
    // The row was found under the new_key_id it claims, which equals current_id, so this tests
    // that claim against the key bytes.
    if (announced_id != current_id)
      return std::unexpected(make(Kind::Mismatch, row.block_id, "new_key_pub_b64", announced_id, current_id));
    // Key ids name keys but do not prove them: the announced key must be the
    // current key byte for byte.
    if (announced->to_bytes() != current.to_bytes())
      return std::unexpected(make(Kind::Mismatch, row.block_id, "new_key_pub_b64", announced_id,
                                  current_id + " (full pubkey divergence)"));

    auto retired = decode_pub(row.old_key_pub_b64, row.block_id, "old_key_pub_b64");
    if (!retired) return std::unexpected(retired.error());
    std::string retired_id = retired->key_id();
    // old_key_id becomes the next lookup key and may be the target, so it must be the id of the
    // key just decoded.
    if (retired_id != row.old_key_id)
      return std::unexpected(make(Kind::Mismatch, row.block_id, "old_key_pub_b64", retired_id, row.old_key_id));

    auto text = zelk::fs::read_file(row.path);
    if (!text) return std::unexpected(make(Kind::Parse, row.block_id, text.error().message));
    auto block = zelk_blocks::block::parse_block(*text);
    if (!block) return std::unexpected(make(Kind::Parse, row.block_id, block.error().message));
    // The older key must vouch for its successor. verify_block also refuses a block with no
    // signature or with another key's id, and those cases come back as SignatureFailed too.
    if (auto ok = verify_block(*block, *retired); !ok)
      return std::unexpected(make(Kind::SignatureFailed, row.block_id, ok.error().message()));

    hops.push_back(ChainHop{row.block_id, row.old_key_id, row.new_key_id});
    current = *retired;
    current_id = row.old_key_id;
    if (current_id == target_key_id) return ChainResult{std::move(hops), current};
    // The target is tested before the limit, so a chain of exactly 1024 hops succeeds. One that
    // needs a 1025th stops here, as does a cycle that never meets the target.
    if (pass == kMaxHops) return std::unexpected(make(Kind::MaxHops, {}, {}, {}, {}, kMaxHops));
  }
}

}  // namespace zelk_attestation::chain
