#pragma once
// What a block is: its kind and the payload record that carries the details.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk_blocks/ids.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk_blocks {

// Ten kinds, in this order. JSON: {"kind": "<kind name>"}, never a bare string.
struct BlockKind {
  enum Value : std::uint8_t {
    Command,
    Proposal,
    Message,
    SentinelEvent,
    ExternalMirror,
    ImpactAlert,
    ZoneEvent,
    BuildEvent,
    Skill,
    Branch,
  };
  static constexpr std::size_t count = 10;

  constexpr BlockKind(Value v) : value(v) {}
  Value value;

  // The kind for its exact kind name ("zone_event"); nullopt for anything else.
  static std::optional<BlockKind> from_serde_name(std::string_view name);
  // "command", "sentinel_event", ...
  std::string_view serde_name() const;
  // "Command", "SentinelEvent", ...
  std::string_view variant_name() const;

  friend constexpr bool operator==(BlockKind a, BlockKind b) { return a.value == b.value; }
};

struct CommandPayload {
  std::string command;
  std::optional<std::string> shell;
  std::string cwd;
  friend bool operator==(const CommandPayload&, const CommandPayload&) = default;
};
struct ProposalPayload {
  std::string proposed_command;
  std::vector<std::string> alternatives;
  friend bool operator==(const ProposalPayload&, const ProposalPayload&) = default;
};
struct MessagePayload {
  std::string body;
  std::vector<block::AgentRef> mentions;
  friend bool operator==(const MessagePayload&, const MessagePayload&) = default;
};
struct SentinelPayload {
  std::string event_type;
  zelk::Json body;
  friend bool operator==(const SentinelPayload&, const SentinelPayload&) = default;
};
struct ExternalMirrorPayload {
  std::string source;
  std::string external_id;
  zelk::Json body;
  friend bool operator==(const ExternalMirrorPayload&, const ExternalMirrorPayload&) = default;
};
struct ImpactPayload {
  std::string function_id;
  std::string change_kind;
  friend bool operator==(const ImpactPayload&, const ImpactPayload&) = default;
};
struct ZonePayload {
  std::string zone_id;
  std::string action;
  friend bool operator==(const ZonePayload&, const ZonePayload&) = default;
};
struct BuildPayload {
  std::string build_id;
  std::string status;
  friend bool operator==(const BuildPayload&, const BuildPayload&) = default;
};
struct SkillPayload {
  std::string skill_name;
  zelk::Json arguments;
  friend bool operator==(const SkillPayload&, const SkillPayload&) = default;
};
struct BranchPayload {
  std::string reason;
  friend bool operator==(const BranchPayload&, const BranchPayload&) = default;
};

// Declared in the order of the kinds. JSON: an object whose first member
// "type" holds the tag ("command", "sentinel", "impact", ...), then the
// variant's members in declaration order.
using BlockPayload = std::variant<CommandPayload, ProposalPayload, MessagePayload, SentinelPayload,
                                  ExternalMirrorPayload, ImpactPayload, ZonePayload, BuildPayload, SkillPayload,
                                  BranchPayload>;

// The payload's "type" tag.
std::string_view payload_tag(const BlockPayload& payload);

zelk::Json to_json(BlockKind kind);
zelk::Json to_json(const BlockPayload& payload);

// Readers over a parsed value (positions are reported when it came from text).
zelk::Result<BlockKind> read_block_kind(const zelk::json::Node& node);
zelk::Result<BlockPayload> read_block_payload(const zelk::json::Node& node);
// A kind from an in-memory JSON value (errors carry no position).
zelk::Result<BlockKind> block_kind_from_json(const zelk::Json& value);
// A payload from JSON text.
zelk::Result<BlockPayload> parse_block_payload(std::string_view text);

}  // namespace zelk_blocks
