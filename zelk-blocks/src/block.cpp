/*
 * Maps blocks and their nested records to JSON and back through one static table per record, so
 * reading and writing share the same member names and order. Text is parsed to a Node tree,
 * block_record reads that tree, and each nested member is handed to its own reader; writing walks
 * the same tables and yields a Json tree that the dump functions turn into text. A failed step
 * returns its error to the caller instead of a partly filled block. The state name tables and the
 * BlockError texts also live here, and the tables are built once on first use and then shared by
 * reference.
 */
#include "zelk_blocks/block.hpp"

#include <fmt/format.h>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk_blocks::block {
namespace {

using zelk::json::Node;

// Indexed by the numeric value of BlockState and used in both directions, by state_name and
// read_block_state. The order must follow the enumerators: swapping two entries would still
// compile and would silently change the meaning of stored blocks.
constexpr std::array<std::string_view, 10> kStateNames = {"proposed",  "gated",   "denied",    "running",
                                                           "suspended", "resumed", "completed", "failed",
                                                           "rolled_back", "superseded"};
// Same order as kStateNames, but used for error texts only, never in JSON.
constexpr std::array<std::string_view, 10> kStateDiagnostic = {"Proposed",  "Gated",   "Denied",    "Running",
                                                                "Suspended", "Resumed", "Completed", "Failed",
                                                                "RolledBack", "Superseded"};

namespace json = zelk::json;
using json::Need;

// These wrappers each pin down one overload of to_json, because an overloaded name can't be passed
// to a table entry without saying which overload is meant.
zelk::Json id_json(const BlockId& id) { return to_json(id); }
zelk::Json time_json(const Timestamp& t) { return to_json(t); }
zelk::Json impacts_json(const DeclaredImpacts& v) { return to_json(v); }

// The three parts go through read_u16, so each must lie in 0 to 65535. Version 1.2.3 is written as
// an object with major 1, minor 2 and patch 3; the order of the entries is also the order of the
// values in the array form.
const json::Record<SchemaVersion>& schema_version_record() {
  static const json::Record<SchemaVersion> record{
      {.type_name = "struct SchemaVersion", .refuse_every_repeat = true, .array_form = true},
      {
          json::field("major", &SchemaVersion::major, detail::read_u16, Need::required),
          json::field("minor", &SchemaVersion::minor, detail::read_u16, Need::required),
          json::field("patch", &SchemaVersion::patch, detail::read_u16, Need::required),
      }};
  return record;
}

// Only summary is required. The nullable entries are optional fields, and parent_intent names its
// reader and writer because an id is kept as bytes but travels as a string.
const json::Record<Intent>& intent_record() {
  static const json::Record<Intent> record{
      {.type_name = "struct Intent", .refuse_every_repeat = true, .array_form = true},
      {
          json::field("summary", &Intent::summary, json::as_text, Need::required),
          json::nullable("detail", &Intent::detail, json::as_text),
          json::nullable("parent_intent", &Intent::parent_intent, read_block_id, id_json),
      }};
  return record;
}

// Used only through read_signature and signature_json, which give provenance_record plain
// functions to call. All three members are kept as text; sig_b64 isn't decoded here.
const json::Record<Signature>& signature_record() {
  static const json::Record<Signature> record{
      {.type_name = "struct Signature", .refuse_every_repeat = true, .array_form = true},
      {
          json::field("algo", &Signature::algo, json::as_text, Need::required),
          json::field("key_id", &Signature::key_id, json::as_text, Need::required),
          json::field("sig_b64", &Signature::sig_b64, json::as_text, Need::required),
      }};
  return record;
}

zelk::Result<Signature> read_signature(const Node& node) { return signature_record().read(node); }
zelk::Json signature_json(const Signature& v) { return signature_record().write(v); }

// The signature is nullable because canonicalize_signing_value sets that same member to null
// before producing the bytes to sign.
const json::Record<Provenance>& provenance_record() {
  static const json::Record<Provenance> record{
      {.type_name = "struct Provenance", .refuse_every_repeat = true, .array_form = true},
      {
          json::field("actor", &Provenance::actor, read_agent_ref, Need::required),
          json::nullable("on_behalf_of", &Provenance::on_behalf_of, read_agent_ref),
          json::field("origin_host", &Provenance::origin_host, json::as_text, Need::required),
          json::nullable("signature", &Provenance::signature, read_signature, signature_json),
      }};
  return record;
}

// Takes each element as it stands, whatever its JSON type, so the elements get no check of their
// shape. An empty array gives an empty list.
zelk::Result<std::vector<zelk::Json>> json_list(const Node& n) {
  if (n.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(n, "a sequence"));
  std::vector<zelk::Json> out;
  for (const Node& item : n.items) out.push_back(json::to_json(item));
  return out;
}

// "rekor" is no member of the record: it is read from the object form only
// and written after the items when present.
const json::Record<Attestations>& attestations_record() {
  static const json::Record<Attestations> record{
      {.type_name = "struct Attestations", .refuse_every_repeat = true, .array_form = true},
      {json::field("items", &Attestations::items, json_list, Need::required)}};
  return record;
}

// The record writes only the items, so rekor has to be added by hand. Block writing must go
// through this function and not through attestations_record directly, or rekor would be lost.
zelk::Json to_json(const Attestations& v) {
  zelk::Json j = attestations_record().write(v);
  if (v.rekor) j["rekor"] = *v.rekor;
  return j;
}

zelk::Result<Attestations> read_attestations(const Node& node) {
  auto out = attestations_record().read(node);
  if (!out) return out;
  // The array form has no member names, so there is nothing to look up in it and rekor stays
  // unset.
  if (node.kind == Node::Kind::Object) {
    if (const Node* rekor = node.find("rekor")) out->rekor = json::to_json(*rekor);
  }
  return out;
}

zelk::Result<std::map<std::string, zelk::Json>> read_extensions(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, "a map"));
  // Called only for its check: two equal keys are an error. Without it, emplace below would keep
  // the first value and drop the second without a word.
  auto f = zelk::json::Fields::of(node, "a map", zelk::json::Duplicates::error);
  if (!f) return std::unexpected(f.error());
  // The map orders keys by their bytes, so extensions are walked in sorted order when written,
  // whatever order they were read in.
  std::map<std::string, zelk::Json> out;
  for (const auto& [key, value] : node.members) out.emplace(key, zelk::json::to_json(value));
  return out;
}

// Declared ahead because the table below needs it, while its body follows read_block_state.
zelk::Result<BlockState> read_state(const Node& node);

// The block envelope; the array form may leave out the last member.
const json::Record<Block>& block_record() {
  // There are 18 members, and min_values is 17 because only extensions, the last one, may be
  // missing from an array. Adding, removing or moving a member shifts the array positions and
  // calls for a new look at that number. The member names matter outside this table too:
  // canonicalize_signing_value looks up provenance and erases several others by name, so a rename
  // has to be made in both places.
  static const json::Record<Block> record{
      {.type_name = "struct Block", .refuse_every_repeat = true, .array_form = true, .min_values = 17},
      {
          json::field("id", &Block::id, read_block_id, Need::required, id_json),
          json::field("schema_version", &Block::schema_version, read_schema_version, Need::required,
                      [](const SchemaVersion& v) { return schema_version_record().write(v); }),
          json::field("kind", &Block::kind, zelk_blocks::read_block_kind, Need::required,
                      [](BlockKind k) { return zelk_blocks::to_json(k); }),
          json::nullable("parent_id", &Block::parent_id, read_block_id, id_json),
          json::nullable("prior_sibling_id", &Block::prior_sibling_id, read_block_id, id_json),
          json::nullable("supersedes_id", &Block::supersedes_id, read_block_id, id_json),
          json::field("anchor", &Block::anchor, read_anchor_ref, Need::required,
                      [](const AnchorRef& v) { return to_json(v); }),
          json::field("intent", &Block::intent, [](const Node& n) { return intent_record().read(n); },
                      Need::required, [](const Intent& v) { return intent_record().write(v); }),
          json::field("declared_impacts", &Block::declared_impacts, read_declared_impacts, Need::required,
                      impacts_json),
          json::nullable("actual_impacts", &Block::actual_impacts, read_declared_impacts, impacts_json),
          json::field("payload", &Block::payload, zelk_blocks::read_block_payload, Need::required,
                      [](const BlockPayload& p) { return zelk_blocks::to_json(p); }),
          json::field("state", &Block::state, read_state, Need::required,
                      [](BlockState v) { return zelk::Json(std::string(state_name(v))); }),
          json::nullable("policy", &Block::policy, read_policy_decision,
                         [](const PolicyDecision& v) { return to_json(v); }),
          json::field("provenance", &Block::provenance, [](const Node& n) { return provenance_record().read(n); },
                      Need::required, [](const Provenance& v) { return provenance_record().write(v); }),
          json::field("attestations", &Block::attestations, read_attestations, Need::optional,
                      [](const Attestations& v) { return to_json(v); }),
          json::field("created_at", &Block::created_at, read_timestamp, Need::required, time_json),
          json::field("updated_at", &Block::updated_at, read_timestamp, Need::required, time_json),
          // Written only when there are any.
          json::Member<Block>{"extensions", Need::optional,
                              [](const Node& n, Block& b) -> zelk::Result<void> {
                                // The block is changed only after the whole map has been read, so
                                // a failure leaves its extensions as they were.
                                auto v = read_extensions(n);
                                if (!v) return std::unexpected(v.error());
                                b.extensions = std::move(*v);
                                return {};
                              },
                              [](const Block& b, zelk::Json& j) {
                                // An empty map leaves the key out altogether, so a block read with
                                // an empty extensions object is written back without that member.
                                if (b.extensions.empty()) return;
                                zelk::Json ext = zelk::Json::object();
                                for (const auto& [key, value] : b.extensions) ext[key] = value;
                                j["extensions"] = std::move(ext);
                              }},
      }};
  return record;
}

}  // namespace

// Doubled braces are how fmt prints a literal brace. Version 1.2.3 gives "SchemaVersion { major:
// 1, minor: 2, patch: 3 }".
std::string SchemaVersion::debug() const {
  return fmt::format("SchemaVersion {{ major: {}, minor: {}, patch: {} }}", major, minor, patch);
}

// The lookup has no bounds check, so the state must be one of the ten declared values, 0 to 9. The
// same holds for state_diagnostic_name.
std::string_view state_name(BlockState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view state_diagnostic_name(BlockState state) {
  return kStateDiagnostic[static_cast<std::size_t>(state)];
}

// Each factory fills only the fields that message() reads for its kind and leaves the others at
// their defaults, so callers should look at kind before using from, to or the versions.
BlockError BlockError::illegal_transition(BlockState from, BlockState to) {
  BlockError e;
  e.kind = Kind::IllegalTransition;
  e.from = from;
  e.to = to;
  return e;
}
// The order of the arguments counts: version_a is printed as the block's version and version_b as
// the supported one.
BlockError BlockError::schema_mismatch(SchemaVersion block, SchemaVersion supported) {
  BlockError e;
  e.kind = Kind::SchemaMismatch;
  e.version_a = block;
  e.version_b = supported;
  return e;
}
BlockError BlockError::policy_missing() {
  BlockError e;
  e.kind = Kind::PolicyMissing;
  return e;
}
BlockError BlockError::no_migration_path(SchemaVersion from, SchemaVersion to) {
  BlockError e;
  e.kind = Kind::NoMigrationPath;
  e.version_a = from;
  e.version_b = to;
  return e;
}
BlockError BlockError::json(zelk::Error error) {
  BlockError e;
  e.kind = Kind::Json;
  // Only the text of the error is kept; its other details, such as the reason, don't travel
  // further.
  e.json_message = std::move(error.message);
  return e;
}

std::string BlockError::message() const {
  switch (kind) {
    case Kind::IllegalTransition:
      // A move from Proposed to Running reads "illegal state transition: Proposed → Running"; the
      // escape is the arrow.
      return fmt::format("illegal state transition: {} \u2192 {}", state_diagnostic_name(from), state_diagnostic_name(to));
    case Kind::SchemaMismatch:
      return fmt::format("schema version mismatch: block={}, supported={}", version_a.debug(), version_b.debug());
    case Kind::PolicyMissing: return "policy decision missing for kind that requires one";
    case Kind::NoMigrationPath:
      return fmt::format("no migration path from {} to {}", version_a.debug(), version_b.debug());
    case Kind::Json: return fmt::format("json: {}", json_message);
  }
  // Every listed kind returns inside the switch, so this line only gives the function a value for
  // a kind outside them.
  return json_message;
}

zelk::Json to_json(const Block& b) { return block_record().write(b); }

// Both dump functions start from the same tree, so they differ in layout but not in content.
std::string to_json_pretty(const Block& block) { return zelk::json::dump_pretty(to_json(block)); }
std::string to_json_compact(const Block& block) { return zelk::json::dump(to_json(block)); }

zelk::Result<SchemaVersion> read_schema_version(const Node& node) { return schema_version_record().read(node); }

zelk::Result<BlockState> read_block_state(const Node& node) {
  // The index found is a position in kStateNames and therefore below 10, which is what makes the
  // cast to BlockState valid. For example "running" is at index 3.
  auto index = detail::read_unit_variant(node, kStateNames, "enum BlockState");
  if (!index) return std::unexpected(index.error());
  return static_cast<BlockState>(*index);
}

namespace {
zelk::Result<BlockState> read_state(const Node& node) { return read_block_state(node); }
}  // namespace

zelk::Result<Block> read_block(const Node& node) { return block_record().read(node); }

// Malformed text fails in parse_node, while well-formed JSON of the wrong shape fails in
// read_block; both come back as the same error type.
zelk::Result<Block> parse_block(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_block(*node);
}

// The value is converted to Nodes first, so a block held in memory passes the same table checks as
// one read from text.
zelk::Result<Block> block_from_json(const zelk::Json& value) { return read_block(zelk::json::from_json(value)); }

}  // namespace zelk_blocks::block
