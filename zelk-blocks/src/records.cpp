#include "zelk_blocks/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"

namespace zelk_blocks::block {
namespace {

using detail::error_at;
using detail::into;
using detail::MemberReader;
using detail::opt_into;
using detail::text_into;
using detail::list_into;
using zelk::json::Node;

constexpr std::array<std::string_view, 7> kAnchorNames = {"function", "file", "pr", "zone", "build", "block", "none"};
constexpr std::array<std::string_view, 7> kMethodNames = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
constexpr std::array<std::string_view, 3> kGradeNames = {"auto", "gate", "deny"};
constexpr std::array<std::string_view, 3> kGradeDiagnostic = {"Auto", "Gate", "Deny"};

zelk::Json string_array(const std::vector<std::string>& items) {
  zelk::Json a = zelk::Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// The content of an anchor once its variant is known.
zelk::Result<AnchorRef> anchor_content(std::size_t index, const Node* content, const Node& whole) {
  if (index == 6) {
    if (content && content->kind != Node::Kind::Null)
      return std::unexpected(zelk::json::invalid_type(*content, "unit variant AnchorRef::None"));
    return AnchorRef{AnchorRef::None{}};
  }
  if (!content) return std::unexpected(detail::missing_field(whole, "id"));
  switch (index) {
    case 2: {
      auto pr = read_provider_ref(*content);
      if (!pr) return std::unexpected(pr.error());
      return AnchorRef{AnchorRef::Pr{std::move(*pr)}};
    }
    case 5: {
      auto id = read_block_id(*content);
      if (!id) return std::unexpected(id.error());
      return AnchorRef{AnchorRef::Block{*id}};
    }
    default: break;
  }
  auto text = zelk::json::as_text(*content);
  if (!text) return std::unexpected(text.error());
  switch (index) {
    case 0: return AnchorRef{AnchorRef::Function{std::move(*text)}};
    case 1: return AnchorRef{AnchorRef::File{std::move(*text)}};
    case 3: return AnchorRef{AnchorRef::Zone{std::move(*text)}};
    default: return AnchorRef{AnchorRef::Build{std::move(*text)}};
  }
}

}  // namespace

std::string ProviderRef::display() const { return fmt::format("{}/{}#{}", provider, path, number); }

std::string_view AnchorRef::kind_name() const { return kAnchorNames[value.index()]; }

std::string NetworkMethod::text() const {
  if (kind == Kind::Other) return other;
  return std::string(kMethodNames[static_cast<std::size_t>(kind)]);
}

bool DeclaredImpacts::empty() const {
  return writes_paths.empty() && reads_paths.empty() && network.empty() && touches_zones.empty() &&
         installs_packages.empty() && mutates_secrets.empty() && deploys.empty();
}

std::string_view grade_name(CapabilityGrade grade) { return kGradeNames[static_cast<std::size_t>(grade)]; }
std::string_view grade_diagnostic_name(CapabilityGrade grade) {
  return kGradeDiagnostic[static_cast<std::size_t>(grade)];
}

// ---- writers ----------------------------------------------------------------

zelk::Json to_json(const ProviderRef& v) {
  zelk::Json j = zelk::Json::object();
  j["provider"] = v.provider;
  j["path"] = v.path;
  j["number"] = v.number;
  return j;
}

zelk::Json to_json(const AnchorRef& v) {
  zelk::Json j = zelk::Json::object();
  j["kind"] = std::string(v.kind_name());
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AnchorRef::Function> || std::is_same_v<T, AnchorRef::Zone> ||
                      std::is_same_v<T, AnchorRef::Build>) {
          j["id"] = a.id;
        } else if constexpr (std::is_same_v<T, AnchorRef::File>) {
          j["id"] = a.path;
        } else if constexpr (std::is_same_v<T, AnchorRef::Pr>) {
          j["id"] = to_json(a.pr);
        } else if constexpr (std::is_same_v<T, AnchorRef::Block>) {
          j["id"] = to_json(a.id);
        }
      },
      v.value);
  return j;
}

zelk::Json to_json(const NetworkMethod& v) { return v.text(); }

zelk::Json to_json(const NetworkIntent& v) {
  zelk::Json j = zelk::Json::object();
  j["host"] = v.host;
  j["method"] = to_json(v.method);
  j["purpose"] = v.purpose;
  return j;
}

zelk::Json to_json(const DeclaredImpacts& v) {
  zelk::Json j = zelk::Json::object();
  j["writes_paths"] = string_array(v.writes_paths);
  j["reads_paths"] = string_array(v.reads_paths);
  zelk::Json net = zelk::Json::array();
  for (const auto& n : v.network) net.push_back(to_json(n));
  j["network"] = std::move(net);
  j["touches_zones"] = string_array(v.touches_zones);
  j["installs_packages"] = string_array(v.installs_packages);
  j["mutates_secrets"] = string_array(v.mutates_secrets);
  j["deploys"] = string_array(v.deploys);
  return j;
}

zelk::Json to_json(CapabilityGrade v) { return std::string(grade_name(v)); }

zelk::Json to_json(const PolicyDecision& v) {
  zelk::Json j = zelk::Json::object();
  j["verdict"] = to_json(v.verdict);
  j["rules_fired"] = string_array(v.rules_fired);
  j["reason"] = v.reason;
  j["decided_by"] = v.decided_by;
  j["decided_at"] = to_json(v.decided_at);
  j["gate_reviewer"] = v.gate_reviewer ? zelk::Json(*v.gate_reviewer) : zelk::Json(nullptr);
  return j;
}

// ---- readers ----------------------------------------------------------------

zelk::Result<ProviderRef> read_provider_ref(const Node& node) {
  ProviderRef out;
  MemberReader readers[] = {
      {"provider", true, text_into(out.provider)},
      {"path", true, text_into(out.path)},
      {"number", true, into(out.number, zelk::json::as_u32)},
  };
  if (auto r = detail::read_record(node, "struct ProviderRef", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<AnchorRef> read_anchor_ref(const Node& node) {
  constexpr std::string_view expected = "adjacently tagged enum AnchorRef";
  if (node.kind == Node::Kind::Array) {
    if (node.items.size() < 2)
      return std::unexpected(error_at(fmt::format("invalid length {}, expected {}", node.items.size(), expected), node.end));
    if (node.items.size() > 2)
      return std::unexpected(
          error_at(fmt::format("invalid length {}, expected 2 elements in sequence", node.items.size()), node.end));
    auto index = zelk::json::as_variant(node.items[0], kAnchorNames);
    if (!index) return std::unexpected(index.error());
    std::size_t i = static_cast<std::size_t>(std::find(kAnchorNames.begin(), kAnchorNames.end(), *index) - kAnchorNames.begin());
    return anchor_content(i, &node.items[1], node);
  }
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, expected));
  // "kind" and "id" in either order: the content is decoded once the variant is known.
  auto kind = detail::unique_member(node, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto id = detail::unique_member(node, "id");
  if (!id) return std::unexpected(id.error());
  if (!*kind) return std::unexpected(detail::missing_field(node, "kind"));
  auto name = zelk::json::as_variant(**kind, kAnchorNames);
  if (!name) return std::unexpected(name.error());
  std::size_t i = static_cast<std::size_t>(std::find(kAnchorNames.begin(), kAnchorNames.end(), *name) - kAnchorNames.begin());
  return anchor_content(i, *id, node);
}

zelk::Result<NetworkMethod> read_network_method(const Node& node) {
  auto named = detail::read_unit_variant(node, kMethodNames, "enum NetworkMethod");
  if (named) return NetworkMethod::named(static_cast<NetworkMethod::Kind>(*named));
  if (node.kind == Node::Kind::String) return NetworkMethod::custom(node.s);
  return std::unexpected(error_at("data did not match any variant of untagged enum NetworkMethod", node.end));
}

zelk::Result<NetworkIntent> read_network_intent(const Node& node) {
  NetworkIntent out;
  MemberReader readers[] = {
      {"host", true, text_into(out.host)},
      {"method", true, into(out.method, read_network_method)},
      {"purpose", true, text_into(out.purpose)},
  };
  if (auto r = detail::read_record(node, "struct NetworkIntent", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<DeclaredImpacts> read_declared_impacts(const Node& node) {
  DeclaredImpacts out;
  MemberReader readers[] = {
      {"writes_paths", true, list_into(out.writes_paths)},
      {"reads_paths", true, list_into(out.reads_paths)},
      {"network", true, into(out.network, [](const Node& n) { return zelk::json::as_list(n, read_network_intent); })},
      {"touches_zones", true, list_into(out.touches_zones)},
      {"installs_packages", true, list_into(out.installs_packages)},
      {"mutates_secrets", true, list_into(out.mutates_secrets)},
      {"deploys", true, list_into(out.deploys)},
  };
  if (auto r = detail::read_record(node, "struct DeclaredImpacts", readers); !r) return std::unexpected(r.error());
  return out;
}

zelk::Result<CapabilityGrade> read_capability_grade(const Node& node) {
  auto index = detail::read_unit_variant(node, kGradeNames, "enum CapabilityGrade");
  if (!index) return std::unexpected(index.error());
  return static_cast<CapabilityGrade>(*index);
}

zelk::Result<PolicyDecision> read_policy_decision(const Node& node) {
  PolicyDecision out;
  MemberReader readers[] = {
      {"verdict", true, into(out.verdict, read_capability_grade)},
      {"rules_fired", true, list_into(out.rules_fired)},
      {"reason", true, text_into(out.reason)},
      {"decided_by", true, text_into(out.decided_by)},
      {"decided_at", true, into(out.decided_at, read_timestamp)},
      {"gate_reviewer", false, opt_into(out.gate_reviewer, zelk::json::as_text)},
  };
  if (auto r = detail::read_record(node, "struct PolicyDecision", readers); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zelk_blocks::block
