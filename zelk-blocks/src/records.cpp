/*
 * Converts anchors, provider references, network intents, declared impacts and policy decisions
 * between C++ values and JSON. Plain structs go through one static field table per type, and that
 * same table drives both reading and writing, so the two directions stay in step. The anchor
 * variant and the enums are matched by hand against name arrays indexed by variant or enumerator
 * position. Tables nest by calling one another's readers and writers, as the impacts table does
 * for its network list. Failures travel back to the caller as the unexpected side of a Result.
 */
#include "zelk_blocks/records.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "json_read.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk_blocks::block {
namespace {

using detail::error_at;
using zelk::json::Node;

// Position must equal the alternative's index in AnchorRef::value: kind_name() indexes this array
// with value.index(), and anchor_content switches on the position found here. For example "pr"
// sits at 2, and case 2 builds AnchorRef::Pr. Reordering one side alone would mislabel anchors.
constexpr std::array<std::string_view, 7> kAnchorNames = {"function", "file", "pr", "zone", "build", "block", "none"};
// Indexed by NetworkMethod::Kind in text() and cast back to Kind in read_network_method, so the
// order must follow the enumerators. Kind::Other has no entry.
constexpr std::array<std::string_view, 7> kMethodNames = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"};
constexpr std::array<std::string_view, 3> kGradeNames = {"auto", "gate", "deny"};
// Same order as kGradeNames but for diagnostics; read_capability_grade matches against the
// lower-case names instead.
constexpr std::array<std::string_view, 3> kGradeDiagnostic = {"Auto", "Gate", "Deny"};

// The content of an anchor once its variant is known.
zelk::Result<AnchorRef> anchor_content(std::size_t index, const Node* content, const Node& whole) {
  // Position 6 is "none", the variant without content. Absent and null content both pass, so
  // {"kind":"none"} and {"kind":"none","id":null} read alike, while other content is a type error.
  if (index == 6) {
    if (content && content->kind != Node::Kind::Null)
      return std::unexpected(zelk::json::invalid_type(*content, "unit variant AnchorRef::None"));
    return AnchorRef{AnchorRef::None{}};
  }
  // The remaining variants need content, and this check has to come before the dereferences below.
  // The pointer is null when the object form has no "id".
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
  // Positions 0, 1, 3 and 4 carry plain text, so it is decoded once here and moved into whichever
  // alternative applies.
  auto text = zelk::json::as_text(*content);
  if (!text) return std::unexpected(text.error());
  switch (index) {
    case 0: return AnchorRef{AnchorRef::Function{std::move(*text)}};
    case 1: return AnchorRef{AnchorRef::File{std::move(*text)}};
    case 3: return AnchorRef{AnchorRef::Zone{std::move(*text)}};
    // Position 4, "build", lands here: 2, 5 and 6 have already returned above.
    default: return AnchorRef{AnchorRef::Build{std::move(*text)}};
  }
}

namespace json = zelk::json;
using json::Need;

// Shared by the four tables below so that they accept the same input forms. Designated
// initializers must follow the declaration order of RecordShape's members.
constexpr json::RecordShape shape(std::string_view type_name) {
  return {.type_name = type_name, .refuse_every_repeat = true, .array_form = true};
}

// Built on the first call and then shared. A function-local static is initialised once even with
// concurrent callers, and it avoids relying on initialisation order between source files.
const json::Record<ProviderRef>& provider_ref_record() {
  static const json::Record<ProviderRef> record{
      shape("struct ProviderRef"),
      {
          json::field("provider", &ProviderRef::provider, json::as_text, Need::required),
          json::field("path", &ProviderRef::path, json::as_text, Need::required),
          json::field("number", &ProviderRef::number, json::as_u32, Need::required),
      }};
  return record;
}

// The method needs its own writer because it is held as a kind plus free text; text() flattens
// both into one string that read_network_method can take back.
const json::Record<NetworkIntent>& network_intent_record() {
  static const json::Record<NetworkIntent> record{
      shape("struct NetworkIntent"),
      {
          json::field("host", &NetworkIntent::host, json::as_text, Need::required),
          json::field("method", &NetworkIntent::method, read_network_method, Need::required,
                      [](const NetworkMethod& m) { return zelk::Json(m.text()); }),
          json::field("purpose", &NetworkIntent::purpose, json::as_text, Need::required),
      }};
  return record;
}

const json::Record<DeclaredImpacts>& declared_impacts_record() {
  static const json::Record<DeclaredImpacts> record{
      shape("struct DeclaredImpacts"),
      {
          json::field("writes_paths", &DeclaredImpacts::writes_paths, json::text_list, Need::required),
          json::field("reads_paths", &DeclaredImpacts::reads_paths, json::text_list, Need::required),
          json::field(
              "network", &DeclaredImpacts::network,
              [](const Node& n) { return json::as_list(n, read_network_intent); }, Need::required,
              [](const std::vector<NetworkIntent>& items) {
                // Starts as an explicit array because a default Json is null: with no intents the
                // member must be written as [], not null.
                zelk::Json net = zelk::Json::array();
                for (const auto& item : items) net.push_back(network_intent_record().write(item));
                return net;
              }),
          json::field("touches_zones", &DeclaredImpacts::touches_zones, json::text_list, Need::required),
          json::field("installs_packages", &DeclaredImpacts::installs_packages, json::text_list, Need::required),
          json::field("mutates_secrets", &DeclaredImpacts::mutates_secrets, json::text_list, Need::required),
          json::field("deploys", &DeclaredImpacts::deploys, json::text_list, Need::required),
      }};
  return record;
}

// The verdict is written with grade_name and read by read_capability_grade, which share
// kGradeNames, so the spelling round-trips. The reviewer is the one member declared nullable; the
// others are required.
const json::Record<PolicyDecision>& policy_decision_record() {
  static const json::Record<PolicyDecision> record{
      shape("struct PolicyDecision"),
      {
          json::field("verdict", &PolicyDecision::verdict, read_capability_grade, Need::required,
                      [](CapabilityGrade g) { return zelk::Json(std::string(grade_name(g))); }),
          json::field("rules_fired", &PolicyDecision::rules_fired, json::text_list, Need::required),
          json::field("reason", &PolicyDecision::reason, json::as_text, Need::required),
          json::field("decided_by", &PolicyDecision::decided_by, json::as_text, Need::required),
          json::field("decided_at", &PolicyDecision::decided_at, read_timestamp, Need::required,
                      [](const Timestamp& t) { return to_json(t); }),
          json::nullable("gate_reviewer", &PolicyDecision::gate_reviewer, json::as_text),
      }};
  return record;
}

}  // namespace

// Provider "forge", path "acme/app" and number 7 give "forge/acme/app#7".
std::string ProviderRef::display() const { return fmt::format("{}/{}#{}", provider, path, number); }

std::string_view AnchorRef::kind_name() const { return kAnchorNames[value.index()]; }

std::string NetworkMethod::text() const {
  // Must come before the lookup, since Other has no slot in kMethodNames. The custom text goes out
  // unchanged.
  if (kind == Kind::Other) return other;
  return std::string(kMethodNames[static_cast<std::size_t>(kind)]);
}

// A new list in DeclaredImpacts has to be added here as well as in the record table, or a block
// that declares only that impact would count as empty.
bool DeclaredImpacts::empty() const {
  return writes_paths.empty() && reads_paths.empty() && network.empty() && touches_zones.empty() &&
         installs_packages.empty() && mutates_secrets.empty() && deploys.empty();
}

std::string_view grade_name(CapabilityGrade grade) { return kGradeNames[static_cast<std::size_t>(grade)]; }
std::string_view grade_diagnostic_name(CapabilityGrade grade) {
  return kGradeDiagnostic[static_cast<std::size_t>(grade)];
}

// ---- writers ----------------------------------------------------------------

zelk::Json to_json(const ProviderRef& v) { return provider_ref_record().write(v); }

// Writes the variant's name under "kind" and its content under "id". None matches no branch of the
// visitor, so it leaves "id" out and gives just {"kind":"none"}.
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
          // A file's text is held in path but still goes out under "id", the key read_anchor_ref
          // looks up for every variant.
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

zelk::Json to_json(const NetworkIntent& v) { return network_intent_record().write(v); }

zelk::Json to_json(const DeclaredImpacts& v) { return declared_impacts_record().write(v); }

zelk::Json to_json(CapabilityGrade v) { return std::string(grade_name(v)); }

zelk::Json to_json(const PolicyDecision& v) { return policy_decision_record().write(v); }

// ---- readers ----------------------------------------------------------------

zelk::Result<ProviderRef> read_provider_ref(const Node& node) { return provider_ref_record().read(node); }

// Accepts an object or a two-element array: ["file","src/a.cpp"] reads the same as
// {"kind":"file","id":"src/a.cpp"}. Both routes reduce the name to a position and finish in
// anchor_content.
zelk::Result<AnchorRef> read_anchor_ref(const Node& node) {
  constexpr std::string_view expected = "adjacently tagged enum AnchorRef";
  if (node.kind == Node::Kind::Array) {
    // The array form needs its second element even for the variant without content: ["none",null]
    // is read, ["none"] fails with invalid length 1.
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
  // The outer result reports a failed lookup, the inner pointer is null when the member is absent.
  // Testing this after both lookups means that a failed "id" lookup is reported ahead of a missing
  // "kind".
  if (!*kind) return std::unexpected(detail::missing_field(node, "kind"));
  auto name = zelk::json::as_variant(**kind, kAnchorNames);
  if (!name) return std::unexpected(name.error());
  std::size_t i = static_cast<std::size_t>(std::find(kAnchorNames.begin(), kAnchorNames.end(), *name) - kAnchorNames.begin());
  // *id may still be null here; anchor_content decides whether the variant can do without it.
  return anchor_content(i, *id, node);
}

// Known names are tried first, then a string of another spelling is kept as a custom method. "GET"
// becomes a named kind, while "PROPFIND" becomes Other with its text intact. With the order
// reversed, "GET" would turn custom too.
zelk::Result<NetworkMethod> read_network_method(const Node& node) {
  auto named = detail::read_unit_variant(node, kMethodNames, "enum NetworkMethod");
  if (named) return NetworkMethod::named(static_cast<NetworkMethod::Kind>(*named));
  if (node.kind == Node::Kind::String) return NetworkMethod::custom(node.s);
  // Replaces the error from the named attempt, since neither form matched.
  return std::unexpected(error_at("data did not match any variant of untagged enum NetworkMethod", node.end));
}

zelk::Result<NetworkIntent> read_network_intent(const Node& node) { return network_intent_record().read(node); }

zelk::Result<DeclaredImpacts> read_declared_impacts(const Node& node) {
  return declared_impacts_record().read(node);
}

zelk::Result<CapabilityGrade> read_capability_grade(const Node& node) {
  auto index = detail::read_unit_variant(node, kGradeNames, "enum CapabilityGrade");
  if (!index) return std::unexpected(index.error());
  // The position in kGradeNames becomes the enumerator's value, so "gate" gives the grade numbered
  // 1.
  return static_cast<CapabilityGrade>(*index);
}

zelk::Result<PolicyDecision> read_policy_decision(const Node& node) { return policy_decision_record().read(node); }

}  // namespace zelk_blocks::block
