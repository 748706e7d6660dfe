// Records of the provider interface: enum names, prompt steering, descriptors.
#include <algorithm>
#include <array>
#include <span>

#include "zelk_agents/provider.hpp"

namespace zelk_agents {
namespace {

constexpr std::array<std::string_view, 4> kApprovalNames = {"default", "accept_edits", "plan", "bypass"};
constexpr std::array<std::string_view, 4> kEffortNames = {"low", "medium", "high", "max"};

// The enum's name as a string, or as the single key of a map whose value is null.
zelk::Result<std::size_t> read_unit_variant(const zelk::json::Node& node, std::span<const std::string_view> names) {
  using Kind = zelk::json::Node::Kind;
  zelk::json::Node name;
  if (node.kind == Kind::Object) {
    if (node.members.size() != 1) {
      return std::unexpected(zelk::json::invalid_value(node, "map with a single key"));
    }
    const zelk::json::Node& value = node.members.front().second;
    if (value.kind != Kind::Null) return std::unexpected(zelk::json::invalid_type(value, "unit variant"));
    name.kind = Kind::String;
    name.s = node.members.front().first;
    name.pos = node.pos;
  } else if (node.kind == Kind::String) {
    name = node;
  } else {
    return std::unexpected(zelk::json::invalid_type(node, "string or map"));
  }
  auto v = zelk::json::as_variant(name, names);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), *v) - names.begin());
}

zelk::Json optional_text(const std::optional<std::string>& text) {
  return text ? zelk::Json(*text) : zelk::Json(nullptr);
}

}  // namespace

std::string_view to_string(ApprovalPolicy policy) { return kApprovalNames.at(static_cast<std::size_t>(policy)); }
std::string_view to_string(ReasoningEffort effort) { return kEffortNames.at(static_cast<std::size_t>(effort)); }

zelk::Result<ApprovalPolicy> approval_policy_from_json(const zelk::json::Node& node) {
  auto index = read_unit_variant(node, kApprovalNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<ApprovalPolicy>(*index);
}

zelk::Result<ReasoningEffort> reasoning_effort_from_json(const zelk::json::Node& node) {
  auto index = read_unit_variant(node, kEffortNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<ReasoningEffort>(*index);
}

std::string InvokeRequest::steered_prompt(bool claude_style) const {
  if (!effort || fast) return prompt;
  static constexpr std::array<std::string_view, 4> claude = {"think", "think hard", "think harder", "ultrathink"};
  static constexpr std::array<std::string_view, 4> plain = {
      "Think briefly, then act.",
      "Think step by step before acting.",
      "Think hard and reason carefully through edge cases before acting.",
      "Think as deeply as you can: exhaustively reason through every edge case, alternative, and failure mode "
      "before acting.",
  };
  const auto index = static_cast<std::size_t>(*effort);
  return fmt::format("{}\n\n{}", claude_style ? claude.at(index) : plain.at(index), prompt);
}

zelk::Json to_json(const Capabilities& capabilities) {
  zelk::Json out = zelk::Json::object();
  out["stream"] = capabilities.stream;
  out["pty"] = capabilities.pty;
  out["resume"] = capabilities.resume;
  return out;
}

zelk::Json to_json(const CostPer1k& cost) {
  zelk::Json out = zelk::Json::object();
  out["input_usd"] = cost.input_usd;
  out["output_usd"] = cost.output_usd;
  return out;
}

AgentDescriptor AgentDescriptor::from_provider(const AgentProvider& provider) {
  AgentDescriptor d;
  d.id = provider.id();
  d.label = provider.label();
  d.bin = provider.bin_name();
  d.available = provider.is_available();
  d.version = provider.version();
  d.capabilities = provider.capabilities();
  d.cost_per_1k = provider.cost_per_1k();
  return d;
}

zelk::Json AgentDescriptor::to_json() const {
  zelk::Json out = zelk::Json::object();
  out["id"] = id;
  out["label"] = label;
  out["bin"] = bin;
  out["available"] = available;
  out["version"] = optional_text(version);
  out["capabilities"] = zelk_agents::to_json(capabilities);
  out["cost_per_1k"] = cost_per_1k ? zelk_agents::to_json(*cost_per_1k) : zelk::Json(nullptr);
  return out;
}

zelk::Json to_json(const std::vector<AgentDescriptor>& descriptors) {
  zelk::Json out = zelk::Json::array();
  for (const auto& d : descriptors) out.push_back(d.to_json());
  return out;
}

}  // namespace zelk_agents
