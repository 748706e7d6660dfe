#pragma once
// The block envelope: one self-describing, signable record of something that
// happened or was proposed in a repository.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk_blocks/ids.hpp"
#include "zelk_blocks/kind.hpp"
#include "zelk_blocks/records.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk_blocks::block {

using zelk_blocks::BlockKind;
using zelk_blocks::BlockPayload;

struct SchemaVersion {
  std::uint16_t major = 1;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;

  // "SchemaVersion { major: 1, minor: 0, patch: 0 }"
  std::string debug() const;
  friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
};

// The version every block built here carries.
inline constexpr SchemaVersion kCurrentSchemaVersion{1, 0, 0};

enum class BlockState { Proposed, Gated, Denied, Running, Suspended, Resumed, Completed, Failed, RolledBack, Superseded };
// "proposed", ..., "rolled_back"
std::string_view state_name(BlockState state);
// "Proposed", ..., "RolledBack"
std::string_view state_diagnostic_name(BlockState state);

struct Intent {
  std::string summary;
  std::optional<std::string> detail;
  std::optional<BlockId> parent_intent;
  friend bool operator==(const Intent&, const Intent&) = default;
};

struct Signature {
  std::string algo;
  std::string key_id;
  std::string sig_b64;
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct Provenance {
  AgentRef actor;
  std::optional<AgentRef> on_behalf_of;
  std::string origin_host;
  std::optional<Signature> signature;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};

struct Attestations {
  std::vector<zelk::Json> items;
  // The transparency-log reference that a publishing step adds beside the
  // items; carried through rewrites so it is not lost. Written after "items"
  // only when present.
  std::optional<zelk::Json> rekor;
  friend bool operator==(const Attestations&, const Attestations&) = default;
};

struct Block {
  BlockId id;
  SchemaVersion schema_version;
  BlockKind kind = BlockKind::Command;
  std::optional<BlockId> parent_id;
  std::optional<BlockId> prior_sibling_id;
  std::optional<BlockId> supersedes_id;
  AnchorRef anchor;
  Intent intent;
  DeclaredImpacts declared_impacts;
  std::optional<DeclaredImpacts> actual_impacts;
  BlockPayload payload;
  BlockState state = BlockState::Proposed;
  std::optional<PolicyDecision> policy;
  Provenance provenance;
  Attestations attestations;
  Timestamp created_at;
  Timestamp updated_at;
  std::map<std::string, zelk::Json> extensions;  // ascending key order

  friend bool operator==(const Block&, const Block&) = default;
};

// The envelope's error kinds, made by callers that enforce lifecycle and
// schema rules.
struct BlockError {
  enum class Kind { IllegalTransition, SchemaMismatch, PolicyMissing, NoMigrationPath, Json };
  Kind kind = Kind::Json;
  BlockState from = BlockState::Proposed;  // IllegalTransition: current
  BlockState to = BlockState::Proposed;    // IllegalTransition: requested
  SchemaVersion version_a;                 // SchemaMismatch: block's; NoMigrationPath: from
  SchemaVersion version_b;                 // SchemaMismatch: supported; NoMigrationPath: to
  std::string json_message;                // Json

  static BlockError illegal_transition(BlockState from, BlockState to);
  static BlockError schema_mismatch(SchemaVersion block, SchemaVersion supported);
  static BlockError policy_missing();
  static BlockError no_migration_path(SchemaVersion from, SchemaVersion to);
  static BlockError json(zelk::Error error);

  std::string message() const;
};

// The value tree of a block: members in declaration order, absent optional
// values as null, "extensions" only when it has entries.
zelk::Json to_json(const Block& block);
// Two-space indented text, for block files (no final newline).
std::string to_json_pretty(const Block& block);
// Text without whitespace, for the block store.
std::string to_json_compact(const Block& block);

zelk::Result<SchemaVersion> read_schema_version(const zelk::json::Node& node);
zelk::Result<BlockState> read_block_state(const zelk::json::Node& node);
zelk::Result<Block> read_block(const zelk::json::Node& node);
// A block from JSON text; errors carry the line and column.
zelk::Result<Block> parse_block(std::string_view text);
// A block from an in-memory JSON value.
zelk::Result<Block> block_from_json(const zelk::Json& value);

}  // namespace zelk_blocks::block
