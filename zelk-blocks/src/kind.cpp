/*
 * Reads and writes the kind of a block and its payload, both of which carry a tag naming one of
 * ten variants. The tag is looked up in a name table and its index then selects the enum value or
 * the payload record. Writing goes the other way, from the enum value or the variant's index to
 * the name. The name tables, the payload alternatives, the record indexes and the switch in
 * read_variant all depend on one shared order, so a new kind has to take the same place in each.
 */
#include "zelk_blocks/kind.hpp"

#include <fmt/format.h>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk_blocks {
namespace {

using detail::error_at;
using zelk::json::Node;

// Position is the numeric value of the kind, and from_serde_name and read_block_kind cast it
// straight back. A reordering here changes what existing JSON means.
constexpr std::array<std::string_view, BlockKind::count> kKindNames = {
    "command", "proposal", "message", "sentinel_event", "external_mirror",
    "impact_alert", "zone_event", "build_event", "skill", "branch"};
constexpr std::array<std::string_view, BlockKind::count> kVariantNames = {
    "Command", "Proposal", "Message", "SentinelEvent", "ExternalMirror",
    "ImpactAlert", "ZoneEvent", "BuildEvent", "Skill", "Branch"};
// Differs from kKindNames in four places: sentinel, impact, zone and build are shorter here. The
// two tables can't stand in for each other, though their order is the same.
constexpr std::array<std::string_view, BlockKind::count> kPayloadTags = {
    "command", "proposal", "message", "sentinel", "external_mirror", "impact", "zone", "build", "skill", "branch"};
// Used as the type name of each payload record.
constexpr std::array<std::string_view, BlockKind::count> kVariantTypeNames = {
    "struct variant BlockPayload::Command",        "struct variant BlockPayload::Proposal",
    "struct variant BlockPayload::Message",        "struct variant BlockPayload::Sentinel",
    "struct variant BlockPayload::ExternalMirror", "struct variant BlockPayload::Impact",
    "struct variant BlockPayload::Zone",           "struct variant BlockPayload::Build",
    "struct variant BlockPayload::Skill",          "struct variant BlockPayload::Branch"};

// Two names a and b come out as `a`, `b`; an empty list gives an empty string.
std::string backticked(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The tag of a kind or payload: a string among `names`.
zelk::Result<std::size_t> read_tag(const Node& node, std::span<const std::string_view> names) {
  // The match is exact, including case. The result is an index below names.size(), which callers
  // cast or switch on without a further check.
  if (node.kind != Node::Kind::String) return std::unexpected(zelk::json::invalid_type(node, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == node.s) return i;
  return std::unexpected(
      error_at(fmt::format("unknown variant `{}`, expected one of {}", node.s, backticked(names)), node.end));
}

namespace json = zelk::json;
using json::Need;

// Keeps a member as raw JSON of any type. It exists to give the conversion the Result type that
// the other readers return.
zelk::Result<zelk::Json> any_value(const Node& n) { return json::to_json(n); }

// One record per payload variant, in the order of the kinds; every member is required.
template <class T>
json::Record<T> variant_record(std::size_t index, std::vector<json::Member<T>> members) {
  // The index only selects the type name, so passing a wrong one would mislabel the record without
  // affecting which members are read.
  return json::Record<T>{{.type_name = kVariantTypeNames[index], .refuse_every_repeat = true, .array_form = true},
                         std::move(members)};
}

// The argument is used for its type alone: overload resolution picks the record, which lets
// read_variant and to_json stay generic over the payload types. The static table is built on the
// first call and shared afterwards. Of all payload members, shell is the only one declared
// nullable.
const json::Record<CommandPayload>& record_of(const CommandPayload&) {
  static const auto record = variant_record<CommandPayload>(
      0, {json::field("command", &CommandPayload::command, json::as_text, Need::required),
          json::nullable("shell", &CommandPayload::shell, json::as_text),
          json::field("cwd", &CommandPayload::cwd, json::as_text, Need::required)});
  return record;
}
const json::Record<ProposalPayload>& record_of(const ProposalPayload&) {
  static const auto record = variant_record<ProposalPayload>(
      1, {json::field("proposed_command", &ProposalPayload::proposed_command, json::as_text, Need::required),
          json::field("alternatives", &ProposalPayload::alternatives, json::text_list, Need::required)});
  return record;
}
const json::Record<MessagePayload>& record_of(const MessagePayload&) {
  static const auto record = variant_record<MessagePayload>(
      2, {json::field("body", &MessagePayload::body, json::as_text, Need::required),
          json::field("mentions", &MessagePayload::mentions, json::text_list, Need::required)});
  return record;
}
// The body is arbitrary JSON and is kept as it is, with no check of its inner shape; the same goes
// for the bodies of external mirrors and the arguments of skills.
const json::Record<SentinelPayload>& record_of(const SentinelPayload&) {
  static const auto record = variant_record<SentinelPayload>(
      3, {json::field("event_type", &SentinelPayload::event_type, json::as_text, Need::required),
          json::field("body", &SentinelPayload::body, any_value, Need::required)});
  return record;
}
const json::Record<ExternalMirrorPayload>& record_of(const ExternalMirrorPayload&) {
  static const auto record = variant_record<ExternalMirrorPayload>(
      4, {json::field("source", &ExternalMirrorPayload::source, json::as_text, Need::required),
          json::field("external_id", &ExternalMirrorPayload::external_id, json::as_text, Need::required),
          json::field("body", &ExternalMirrorPayload::body, any_value, Need::required)});
  return record;
}
const json::Record<ImpactPayload>& record_of(const ImpactPayload&) {
  static const auto record = variant_record<ImpactPayload>(
      5, {json::field("function_id", &ImpactPayload::function_id, json::as_text, Need::required),
          json::field("change_kind", &ImpactPayload::change_kind, json::as_text, Need::required)});
  return record;
}
const json::Record<ZonePayload>& record_of(const ZonePayload&) {
  static const auto record = variant_record<ZonePayload>(
      6, {json::field("zone_id", &ZonePayload::zone_id, json::as_text, Need::required),
          json::field("action", &ZonePayload::action, json::as_text, Need::required)});
  return record;
}
const json::Record<BuildPayload>& record_of(const BuildPayload&) {
  static const auto record = variant_record<BuildPayload>(
      7, {json::field("build_id", &BuildPayload::build_id, json::as_text, Need::required),
          json::field("status", &BuildPayload::status, json::as_text, Need::required)});
  return record;
}
const json::Record<SkillPayload>& record_of(const SkillPayload&) {
  static const auto record = variant_record<SkillPayload>(
      8, {json::field("skill_name", &SkillPayload::skill_name, json::as_text, Need::required),
          json::field("arguments", &SkillPayload::arguments, any_value, Need::required)});
  return record;
}
const json::Record<BranchPayload>& record_of(const BranchPayload&) {
  static const auto record = variant_record<BranchPayload>(9, {json::field("reason", &BranchPayload::reason, json::as_text, Need::required)});
  return record;
}


// Reads the members of one payload variant from `members` (an object node
// without its "type" member, or an array node of the member values).
zelk::Result<BlockPayload> read_variant(std::size_t index, const Node& members) {
  // Takes a default-built payload by value, fills it in place through the record for its type, and
  // wraps it in the variant only on success, so a half-read payload is never returned.
  auto read = [&](auto value) -> zelk::Result<BlockPayload> {
    if (auto r = record_of(value).read_into(members, value); !r) return std::unexpected(r.error());
    return BlockPayload(std::move(value));
  };
  switch (index) {
    case 0: return read(CommandPayload{});
    case 1: return read(ProposalPayload{});
    case 2: return read(MessagePayload{});
    case 3: return read(SentinelPayload{});
    case 4: return read(ExternalMirrorPayload{});
    case 5: return read(ImpactPayload{});
    case 6: return read(ZonePayload{});
    case 7: return read(BuildPayload{});
    case 8: return read(SkillPayload{});
    // Stands for index 9. Both callers pass an index from read_tag over ten names, so nothing
    // larger arrives here.
    default: return read(BranchPayload{});
  }
}

}  // namespace

// An unknown name gives nullopt rather than an error, which leaves the caller to decide what it
// means.
std::optional<BlockKind> BlockKind::from_serde_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return BlockKind(static_cast<Value>(i));
  return std::nullopt;
}

// Both lookups are unchecked and rely on the value being below BlockKind::count.
std::string_view BlockKind::serde_name() const { return kKindNames[value]; }
std::string_view BlockKind::variant_name() const { return kVariantNames[value]; }

// Uses the position of the active alternative, so the alternatives of BlockPayload must be
// declared in the order of kPayloadTags.
std::string_view payload_tag(const BlockPayload& payload) { return kPayloadTags[payload.index()]; }

// The result is an object and not a bare string, so inside a block the kind appears nested:
// "kind": {"kind": "command"}.
zelk::Json to_json(BlockKind kind) {
  zelk::Json j = zelk::Json::object();
  j["kind"] = std::string(kind.serde_name());
  return j;
}

zelk::Json to_json(const BlockPayload& payload) {
  zelk::Json j = zelk::Json::object();
  // The tag sits beside the payload's own members, as in {"type": "branch", "reason": "..."}. No
  // payload may have a member called type, since the loop below would overwrite the tag with it.
  j["type"] = std::string(payload_tag(payload));
  std::visit(
      [&](const auto& p) {
        zelk::Json members = record_of(p).write(p);
        // Moving the values out is fine because members is a local tree that is dropped right
        // after.
        for (auto& [key, value] : members.items()) j[key] = std::move(value);
      },
      payload);
  return j;
}

// Accepts {"kind": "command"} or ["command"]. In the object form members other than kind are
// ignored, while the array form allows nothing after the tag.
zelk::Result<BlockKind> read_block_kind(const Node& node) {
  if (node.kind == Node::Kind::Array) {
    if (node.items.empty()) return std::unexpected(detail::missing_field(node, "kind"));
    auto index = read_tag(node.items.front(), kKindNames);
    if (!index) return std::unexpected(index.error());
    // The tag isn't counted in the message: ["command", 1] reports an invalid length of 1.
    if (node.items.size() > 1)
      return std::unexpected(error_at(
          fmt::format("invalid length {}, expected 0 elements in sequence", node.items.size() - 1), node.end));
    return BlockKind(static_cast<BlockKind::Value>(*index));
  }
  if (node.kind != Node::Kind::Object)
    return std::unexpected(zelk::json::invalid_type(node, "internally tagged enum BlockKind"));
  auto tag = detail::unique_member(node, "kind");
  // Two levels to tell apart: an error means the member is repeated, and a null pointer inside a
  // good result means it is absent.
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) return std::unexpected(detail::missing_field(node, "kind"));
  auto index = read_tag(**tag, kKindNames);
  if (!index) return std::unexpected(index.error());
  return BlockKind(static_cast<BlockKind::Value>(*index));
}

zelk::Result<BlockKind> block_kind_from_json(const zelk::Json& value) {
  return read_block_kind(zelk::json::from_json(value));
}

// Splits off the tag, then hands the rest to read_variant in the same form, array or object, in
// which it came.
zelk::Result<BlockPayload> read_block_payload(const Node& node) {
  if (node.kind == Node::Kind::Array) {
    if (node.items.empty()) return std::unexpected(detail::missing_field(node, "type"));
    auto index = read_tag(node.items.front(), kPayloadTags);
    if (!index) return std::unexpected(index.error());
    Node rest;
    rest.kind = Node::Kind::Array;
    // For ["branch", "why"] the rest is ["why"], so the first value lines up with the first member
    // of the record.
    rest.items.assign(node.items.begin() + 1, node.items.end());
    // The original positions are copied so that errors about the remaining members still point
    // into the input.
    rest.pos = node.pos;
    rest.end = node.end;
    return read_variant(*index, rest);
  }
  if (node.kind != Node::Kind::Object)
    return std::unexpected(zelk::json::invalid_type(node, "internally tagged enum BlockPayload"));
  auto tag = detail::unique_member(node, "type");
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) return std::unexpected(detail::missing_field(node, "type"));
  auto index = read_tag(**tag, kPayloadTags);
  if (!index) return std::unexpected(index.error());
  Node rest;
  rest.kind = Node::Kind::Object;
  rest.pos = node.pos;
  rest.end = node.end;
  // Drops only the tag; unknown or repeated members are passed on, and the record decides what to
  // do with them.
  for (const auto& member : node.members)
    if (member.first != "type") rest.members.push_back(member);
  return read_variant(*index, rest);
}

// Parses a payload on its own, outside a block; syntax errors from parse_node are returned before
// any tag is looked at.
zelk::Result<BlockPayload> parse_block_payload(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_block_payload(*node);
}

}  // namespace zelk_blocks
