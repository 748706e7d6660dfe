#include "zelk_blocks/kind.hpp"

#include <fmt/format.h>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"

namespace zelk_blocks {
namespace {

using detail::error_at;
using detail::MemberReader;
using detail::opt_into;
using detail::text_into;
using detail::list_into;
using zelk::json::Node;

constexpr std::array<std::string_view, BlockKind::count> kKindNames = {
    "command", "proposal", "message", "sentinel_event", "external_mirror",
    "impact_alert", "zone_event", "build_event", "skill", "branch"};
constexpr std::array<std::string_view, BlockKind::count> kVariantNames = {
    "Command", "Proposal", "Message", "SentinelEvent", "ExternalMirror",
    "ImpactAlert", "ZoneEvent", "BuildEvent", "Skill", "Branch"};
constexpr std::array<std::string_view, BlockKind::count> kPayloadTags = {
    "command", "proposal", "message", "sentinel", "external_mirror", "impact", "zone", "build", "skill", "branch"};
constexpr std::array<std::string_view, BlockKind::count> kPayloadVariants = {
    "Command", "Proposal", "Message", "Sentinel", "ExternalMirror", "Impact", "Zone", "Build", "Skill", "Branch"};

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
  if (node.kind != Node::Kind::String) return std::unexpected(zelk::json::invalid_type(node, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == node.s) return i;
  return std::unexpected(
      error_at(fmt::format("unknown variant `{}`, expected one of {}", node.s, backticked(names)), node.end));
}

auto any_into(zelk::Json& out) {
  return [&out](const Node* n) -> zelk::Result<void> {
    out = zelk::json::to_json(*n);
    return {};
  };
}

// Reads the members of one payload variant from `members` (an object node
// without its "type" member, or an array node of the member values).
zelk::Result<BlockPayload> read_variant(std::size_t index, const Node& members) {
  std::string expected = fmt::format("struct variant BlockPayload::{}", kPayloadVariants[index]);
  auto run = [&](auto value, std::span<MemberReader> readers) -> zelk::Result<BlockPayload> {
    if (auto r = detail::read_record(members, expected, readers); !r) return std::unexpected(r.error());
    return BlockPayload(std::move(*value));
  };
  switch (index) {
    case 0: {
      auto p = std::make_shared<CommandPayload>();
      MemberReader readers[] = {
          {"command", true, text_into(p->command)},
          {"shell", false, opt_into(p->shell, zelk::json::as_text)},
          {"cwd", true, text_into(p->cwd)},
      };
      return run(p, readers);
    }
    case 1: {
      auto p = std::make_shared<ProposalPayload>();
      MemberReader readers[] = {{"proposed_command", true, text_into(p->proposed_command)},
                           {"alternatives", true, list_into(p->alternatives)}};
      return run(p, readers);
    }
    case 2: {
      auto p = std::make_shared<MessagePayload>();
      MemberReader readers[] = {{"body", true, text_into(p->body)}, {"mentions", true, list_into(p->mentions)}};
      return run(p, readers);
    }
    case 3: {
      auto p = std::make_shared<SentinelPayload>();
      MemberReader readers[] = {{"event_type", true, text_into(p->event_type)}, {"body", true, any_into(p->body)}};
      return run(p, readers);
    }
    case 4: {
      auto p = std::make_shared<ExternalMirrorPayload>();
      MemberReader readers[] = {{"source", true, text_into(p->source)},
                           {"external_id", true, text_into(p->external_id)},
                           {"body", true, any_into(p->body)}};
      return run(p, readers);
    }
    case 5: {
      auto p = std::make_shared<ImpactPayload>();
      MemberReader readers[] = {{"function_id", true, text_into(p->function_id)},
                           {"change_kind", true, text_into(p->change_kind)}};
      return run(p, readers);
    }
    case 6: {
      auto p = std::make_shared<ZonePayload>();
      MemberReader readers[] = {{"zone_id", true, text_into(p->zone_id)}, {"action", true, text_into(p->action)}};
      return run(p, readers);
    }
    case 7: {
      auto p = std::make_shared<BuildPayload>();
      MemberReader readers[] = {{"build_id", true, text_into(p->build_id)}, {"status", true, text_into(p->status)}};
      return run(p, readers);
    }
    case 8: {
      auto p = std::make_shared<SkillPayload>();
      MemberReader readers[] = {{"skill_name", true, text_into(p->skill_name)},
                           {"arguments", true, any_into(p->arguments)}};
      return run(p, readers);
    }
    default: {
      auto p = std::make_shared<BranchPayload>();
      MemberReader readers[] = {{"reason", true, text_into(p->reason)}};
      return run(p, readers);
    }
  }
}

}  // namespace

std::optional<BlockKind> BlockKind::from_serde_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return BlockKind(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view BlockKind::serde_name() const { return kKindNames[value]; }
std::string_view BlockKind::variant_name() const { return kVariantNames[value]; }

std::string_view payload_tag(const BlockPayload& payload) { return kPayloadTags[payload.index()]; }

zelk::Json to_json(BlockKind kind) {
  zelk::Json j = zelk::Json::object();
  j["kind"] = std::string(kind.serde_name());
  return j;
}

zelk::Json to_json(const BlockPayload& payload) {
  zelk::Json j = zelk::Json::object();
  j["type"] = std::string(payload_tag(payload));
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, CommandPayload>) {
          j["command"] = p.command;
          j["shell"] = p.shell ? zelk::Json(*p.shell) : zelk::Json(nullptr);
          j["cwd"] = p.cwd;
        } else if constexpr (std::is_same_v<T, ProposalPayload>) {
          j["proposed_command"] = p.proposed_command;
          j["alternatives"] = zelk::Json::array();
          for (const auto& a : p.alternatives) j["alternatives"].push_back(a);
        } else if constexpr (std::is_same_v<T, MessagePayload>) {
          j["body"] = p.body;
          j["mentions"] = zelk::Json::array();
          for (const auto& m : p.mentions) j["mentions"].push_back(m);
        } else if constexpr (std::is_same_v<T, SentinelPayload>) {
          j["event_type"] = p.event_type;
          j["body"] = p.body;
        } else if constexpr (std::is_same_v<T, ExternalMirrorPayload>) {
          j["source"] = p.source;
          j["external_id"] = p.external_id;
          j["body"] = p.body;
        } else if constexpr (std::is_same_v<T, ImpactPayload>) {
          j["function_id"] = p.function_id;
          j["change_kind"] = p.change_kind;
        } else if constexpr (std::is_same_v<T, ZonePayload>) {
          j["zone_id"] = p.zone_id;
          j["action"] = p.action;
        } else if constexpr (std::is_same_v<T, BuildPayload>) {
          j["build_id"] = p.build_id;
          j["status"] = p.status;
        } else if constexpr (std::is_same_v<T, SkillPayload>) {
          j["skill_name"] = p.skill_name;
          j["arguments"] = p.arguments;
        } else {
          j["reason"] = p.reason;
        }
      },
      payload);
  return j;
}

zelk::Result<BlockKind> read_block_kind(const Node& node) {
  if (node.kind == Node::Kind::Array) {
    if (node.items.empty()) return std::unexpected(detail::missing_field(node, "kind"));
    auto index = read_tag(node.items.front(), kKindNames);
    if (!index) return std::unexpected(index.error());
    if (node.items.size() > 1)
      return std::unexpected(error_at(
          fmt::format("invalid length {}, expected 0 elements in sequence", node.items.size() - 1), node.end));
    return BlockKind(static_cast<BlockKind::Value>(*index));
  }
  if (node.kind != Node::Kind::Object)
    return std::unexpected(zelk::json::invalid_type(node, "internally tagged enum BlockKind"));
  auto tag = detail::unique_member(node, "kind");
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) return std::unexpected(detail::missing_field(node, "kind"));
  auto index = read_tag(**tag, kKindNames);
  if (!index) return std::unexpected(index.error());
  return BlockKind(static_cast<BlockKind::Value>(*index));
}

zelk::Result<BlockKind> block_kind_from_json(const zelk::Json& value) {
  return read_block_kind(zelk::json::from_json(value));
}

zelk::Result<BlockPayload> read_block_payload(const Node& node) {
  if (node.kind == Node::Kind::Array) {
    if (node.items.empty()) return std::unexpected(detail::missing_field(node, "type"));
    auto index = read_tag(node.items.front(), kPayloadTags);
    if (!index) return std::unexpected(index.error());
    Node rest;
    rest.kind = Node::Kind::Array;
    rest.items.assign(node.items.begin() + 1, node.items.end());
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
  for (const auto& member : node.members)
    if (member.first != "type") rest.members.push_back(member);
  return read_variant(*index, rest);
}

zelk::Result<BlockPayload> parse_block_payload(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return read_block_payload(*node);
}

}  // namespace zelk_blocks
