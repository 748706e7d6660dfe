#include "zelk_blocks/block.hpp"

#include <fmt/format.h>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"

namespace zelk_blocks::block {
namespace {

using detail::MemberReader;
using detail::into;
using detail::opt_into;
using zelk::json::Node;

constexpr std::array<std::string_view, 10> kStateNames = {"proposed",  "gated",   "denied",    "running",
                                                           "suspended", "resumed", "completed", "failed",
                                                           "rolled_back", "superseded"};
constexpr std::array<std::string_view, 10> kStateDiagnostic = {"Proposed",  "Gated",   "Denied",    "Running",
                                                                "Suspended", "Resumed", "Completed", "Failed",
                                                                "RolledBack", "Superseded"};

zelk::Json opt_id(const std::optional<BlockId>& id) { return id ? to_json(*id) : zelk::Json(nullptr); }
zelk::Json opt_text(const std::optional<std::string>& s) { return s ? zelk::Json(*s) : zelk::Json(nullptr); }

zelk::Json to_json(const SchemaVersion& v) {
  zelk::Json j = zelk::Json::object();
  j["major"] = v.major;
  j["minor"] = v.minor;
  j["patch"] = v.patch;
  return j;
}

zelk::Json to_json(const Intent& v) {
  zelk::Json j = zelk::Json::object();
  j["summary"] = v.summary;
  j["detail"] = opt_text(v.detail);
  j["parent_intent"] = opt_id(v.parent_intent);
  return j;
}

zelk::Json to_json(const Signature& v) {
  zelk::Json j = zelk::Json::object();
  j["algo"] = v.algo;
  j["key_id"] = v.key_id;
  j["sig_b64"] = v.sig_b64;
  return j;
}

zelk::Json to_json(const Provenance& v) {
  zelk::Json j = zelk::Json::object();
  j["actor"] = v.actor;
  j["on_behalf_of"] = opt_text(v.on_behalf_of);
  j["origin_host"] = v.origin_host;
  j["signature"] = v.signature ? to_json(*v.signature) : zelk::Json(nullptr);
  return j;
}

zelk::Json to_json(const Attestations& v) {
  zelk::Json j = zelk::Json::object();
  zelk::Json items = zelk::Json::array();
  for (const auto& item : v.items) items.push_back(item);
  j["items"] = std::move(items);
  if (v.rekor) j["rekor"] = *v.rekor;
  return j;
}

zelk::Result<Intent> read_intent(const Node& node) {
  Intent out;
  MemberReader readers[] = {
      {"summary", true, into(out.summary, zelk::json::as_text)},
      {"detail", false, opt_into(out.detail, zelk::json::as_text)},
      {"parent_intent", false, opt_into(out.parent_intent, read_block_id)},
  };
  if (auto r = detail::read_record(node, "struct Intent", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<Signature> read_signature(const Node& node) {
  Signature out;
  MemberReader readers[] = {
      {"algo", true, into(out.algo, zelk::json::as_text)},
      {"key_id", true, into(out.key_id, zelk::json::as_text)},
      {"sig_b64", true, into(out.sig_b64, zelk::json::as_text)},
  };
  if (auto r = detail::read_record(node, "struct Signature", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<Provenance> read_provenance(const Node& node) {
  Provenance out;
  MemberReader readers[] = {
      {"actor", true, into(out.actor, read_agent_ref)},
      {"on_behalf_of", false, opt_into(out.on_behalf_of, read_agent_ref)},
      {"origin_host", true, into(out.origin_host, zelk::json::as_text)},
      {"signature", false, opt_into(out.signature, read_signature)},
  };
  if (auto r = detail::read_record(node, "struct Provenance", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<Attestations> read_attestations(const Node& node) {
  Attestations out;
  MemberReader readers[] = {
      {"items", true,
       [&](const Node* n) -> zelk::Result<void> {
         if (n->kind != Node::Kind::Array) return std::unexpected(zelk::json::invalid_type(*n, "a sequence"));
         for (const Node& item : n->items) out.items.push_back(zelk::json::to_json(item));
         return {};
       }},
  };
  if (auto r = detail::read_record(node, "struct Attestations", readers); !r) return std::unexpected(r.error());
  if (node.kind == Node::Kind::Object) {
    if (const Node* rekor = node.find("rekor")) out.rekor = zelk::json::to_json(*rekor);
  }
  return out;
}

zelk::Result<std::map<std::string, zelk::Json>> read_extensions(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, "a map"));
  auto f = zelk::json::Fields::of(node, "a map", zelk::json::Duplicates::error);
  if (!f) return std::unexpected(f.error());
  std::map<std::string, zelk::Json> out;
  for (const auto& [key, value] : node.members) out.emplace(key, zelk::json::to_json(value));
  return out;
}

}  // namespace

std::string SchemaVersion::debug() const {
  return fmt::format("SchemaVersion {{ major: {}, minor: {}, patch: {} }}", major, minor, patch);
}

std::string_view state_name(BlockState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view state_diagnostic_name(BlockState state) {
  return kStateDiagnostic[static_cast<std::size_t>(state)];
}

BlockError BlockError::illegal_transition(BlockState from, BlockState to) {
  BlockError e;
  e.kind = Kind::IllegalTransition;
  e.from = from;
  e.to = to;
  return e;
}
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
  e.json_message = std::move(error.message);
  return e;
}

std::string BlockError::message() const {
  switch (kind) {
    case Kind::IllegalTransition:
      return fmt::format("illegal state transition: {} \u2192 {}", state_diagnostic_name(from), state_diagnostic_name(to));
    case Kind::SchemaMismatch:
      return fmt::format("schema version mismatch: block={}, supported={}", version_a.debug(), version_b.debug());
    case Kind::PolicyMissing: return "policy decision missing for kind that requires one";
    case Kind::NoMigrationPath:
      return fmt::format("no migration path from {} to {}", version_a.debug(), version_b.debug());
    case Kind::Json: return fmt::format("json: {}", json_message);
  }
  return json_message;
}

zelk::Json to_json(const Block& b) {
  zelk::Json j = zelk::Json::object();
  j["id"] = to_json(b.id);
  j["schema_version"] = to_json(b.schema_version);
  j["kind"] = zelk_blocks::to_json(b.kind);
  j["parent_id"] = opt_id(b.parent_id);
  j["prior_sibling_id"] = opt_id(b.prior_sibling_id);
  j["supersedes_id"] = opt_id(b.supersedes_id);
  j["anchor"] = to_json(b.anchor);
  j["intent"] = to_json(b.intent);
  j["declared_impacts"] = to_json(b.declared_impacts);
  j["actual_impacts"] = b.actual_impacts ? to_json(*b.actual_impacts) : zelk::Json(nullptr);
  j["payload"] = zelk_blocks::to_json(b.payload);
  j["state"] = std::string(state_name(b.state));
  j["policy"] = b.policy ? to_json(*b.policy) : zelk::Json(nullptr);
  j["provenance"] = to_json(b.provenance);
  j["attestations"] = to_json(b.attestations);
  j["created_at"] = to_json(b.created_at);
  j["updated_at"] = to_json(b.updated_at);
  if (!b.extensions.empty()) {
    zelk::Json ext = zelk::Json::object();
    for (const auto& [key, value] : b.extensions) ext[key] = value;
    j["extensions"] = std::move(ext);
  }
  return j;
}

std::string to_json_pretty(const Block& block) { return zelk::json::dump_pretty(to_json(block)); }
std::string to_json_compact(const Block& block) { return zelk::json::dump(to_json(block)); }

zelk::Result<SchemaVersion> read_schema_version(const Node& node) {
  SchemaVersion out;
  MemberReader readers[] = {
      {"major", true, into(out.major, detail::read_u16)},
      {"minor", true, into(out.minor, detail::read_u16)},
      {"patch", true, into(out.patch, detail::read_u16)},
  };
  if (auto r = detail::read_record(node, "struct SchemaVersion", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<BlockState> read_block_state(const Node& node) {
  auto index = detail::read_unit_variant(node, kStateNames, "enum BlockState");
  if (!index) return std::unexpected(index.error());
  return static_cast<BlockState>(*index);
}

zelk::Result<Block> read_block(const Node& node) {
  Block out;
  MemberReader readers[] = {
      {"id", true, into(out.id, read_block_id)},
      {"schema_version", true, into(out.schema_version, read_schema_version)},
      {"kind", true, into(out.kind, zelk_blocks::read_block_kind)},
      {"parent_id", false, opt_into(out.parent_id, read_block_id)},
      {"prior_sibling_id", false, opt_into(out.prior_sibling_id, read_block_id)},
      {"supersedes_id", false, opt_into(out.supersedes_id, read_block_id)},
      {"anchor", true, into(out.anchor, read_anchor_ref)},
      {"intent", true, into(out.intent, read_intent)},
      {"declared_impacts", true, into(out.declared_impacts, read_declared_impacts)},
      {"actual_impacts", false, opt_into(out.actual_impacts, read_declared_impacts)},
      {"payload", true, into(out.payload, zelk_blocks::read_block_payload)},
      {"state", true, into(out.state, read_block_state)},
      {"policy", false, opt_into(out.policy, read_policy_decision)},
      {"provenance", true, into(out.provenance, read_provenance)},
      {"attestations", false,
       [&](const Node* n) -> zelk::Result<void> {
         if (!n) return {};  // absent: no items
         auto v = read_attestations(*n);
         if (!v) return std::unexpected(v.error());
         out.attestations = std::move(*v);
         return {};
       }},
      {"created_at", true, into(out.created_at, read_timestamp)},
      {"updated_at", true, into(out.updated_at, read_timestamp)},
      {"extensions", false,
       [&](const Node* n) -> zelk::Result<void> {
         if (!n) return {};  // absent: no extensions
         auto v = read_extensions(*n);
         if (!v) return std::unexpected(v.error());
         out.extensions = std::move(*v);
         return {};
       }},
  };
  if (auto r = detail::read_record(node, "struct Block", readers, 17); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<Block> parse_block(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_block(*node);
}

zelk::Result<Block> block_from_json(const zelk::Json& value) { return read_block(zelk::json::from_json(value)); }

}  // namespace zelk_blocks::block
