#pragma once
// What a block is anchored to, what it touches, and the policy decision about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_blocks/ids.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk_blocks::block {

// A pull request on a code host.
struct ProviderRef {
  std::string provider;
  std::string path;
  std::uint32_t number = 0;

  // "<provider>/<path>#<number>", the one-text form used in listings.
  std::string display() const;
  friend bool operator==(const ProviderRef&, const ProviderRef&) = default;
};

// What a block is about. JSON: {"kind": "<name>", "id": <content>}, or
// {"kind": "none"} for an unanchored block.
struct AnchorRef {
  struct Function {
    std::string id;
    friend bool operator==(const Function&, const Function&) = default;
  };
  struct File {
    std::string path;
    friend bool operator==(const File&, const File&) = default;
  };
  struct Pr {
    ProviderRef pr;
    friend bool operator==(const Pr&, const Pr&) = default;
  };
  struct Zone {
    std::string id;
    friend bool operator==(const Zone&, const Zone&) = default;
  };
  struct Build {
    std::string id;
    friend bool operator==(const Build&, const Build&) = default;
  };
  struct Block {
    BlockId id;
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  using Value = std::variant<Function, File, Pr, Zone, Build, Block, None>;

  Value value = None{};

  // "function", "file", "pr", "zone", "build", "block", "none"
  std::string_view kind_name() const;
  friend bool operator==(const AnchorRef&, const AnchorRef&) = default;
};

// An HTTP method; Other keeps any other method text unchanged.
struct NetworkMethod {
  enum class Kind { Get, Post, Put, Delete, Patch, Head, Options, Other };
  Kind kind = Kind::Get;
  std::string other;  // Kind::Other only

  static NetworkMethod named(Kind k) { return NetworkMethod{k, {}}; }
  static NetworkMethod custom(std::string text) { return NetworkMethod{Kind::Other, std::move(text)}; }
  // "GET", ..., or the Other text.
  std::string text() const;
  friend bool operator==(const NetworkMethod&, const NetworkMethod&) = default;
};

struct NetworkIntent {
  std::string host;
  NetworkMethod method;
  std::string purpose;
  friend bool operator==(const NetworkIntent&, const NetworkIntent&) = default;
};

// The seven lists of things a block touches; the default declares nothing.
struct DeclaredImpacts {
  std::vector<std::string> writes_paths;
  std::vector<std::string> reads_paths;
  std::vector<NetworkIntent> network;
  std::vector<std::string> touches_zones;
  std::vector<std::string> installs_packages;
  std::vector<std::string> mutates_secrets;
  std::vector<std::string> deploys;

  bool empty() const;
  friend bool operator==(const DeclaredImpacts&, const DeclaredImpacts&) = default;
};

// Ordered by restrictiveness: combining grades keeps the greatest.
enum class CapabilityGrade { Auto = 0, Gate = 1, Deny = 2 };
// "auto", "gate", "deny"
std::string_view grade_name(CapabilityGrade grade);
// "Auto", "Gate", "Deny"
std::string_view grade_diagnostic_name(CapabilityGrade grade);

struct PolicyDecision {
  CapabilityGrade verdict = CapabilityGrade::Auto;
  std::vector<std::string> rules_fired;
  std::string reason;
  AgentRef decided_by;
  Timestamp decided_at;
  std::optional<AgentRef> gate_reviewer;
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

zelk::Json to_json(const ProviderRef& v);
zelk::Json to_json(const AnchorRef& v);
zelk::Json to_json(const NetworkMethod& v);
zelk::Json to_json(const NetworkIntent& v);
zelk::Json to_json(const DeclaredImpacts& v);
zelk::Json to_json(CapabilityGrade v);
zelk::Json to_json(const PolicyDecision& v);

zelk::Result<ProviderRef> read_provider_ref(const zelk::json::Node& node);
zelk::Result<AnchorRef> read_anchor_ref(const zelk::json::Node& node);
zelk::Result<NetworkMethod> read_network_method(const zelk::json::Node& node);
zelk::Result<NetworkIntent> read_network_intent(const zelk::json::Node& node);
zelk::Result<DeclaredImpacts> read_declared_impacts(const zelk::json::Node& node);
zelk::Result<CapabilityGrade> read_capability_grade(const zelk::json::Node& node);
zelk::Result<PolicyDecision> read_policy_decision(const zelk::json::Node& node);

}  // namespace zelk_blocks::block
