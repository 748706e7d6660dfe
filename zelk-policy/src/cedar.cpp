// Cedar checks of blocks over the platform's Cedar authorizer.
#include "zelk_policy/cedar.hpp"

#include <fmt/format.h>

#include "zelk/cedar.hpp"

namespace zelk_policy::cedar {
namespace {

CedarError error(CedarError::Kind kind, std::string detail) { return CedarError{kind, std::move(detail)}; }

std::expected<zelk::cedar::EntityUid, CedarError> parse_uid(const std::string& text) {
  auto uid = zelk::cedar::parse_entity_uid(text);
  if (!uid) return std::unexpected(error(CedarError::Kind::Evaluation, uid.error().message));
  return std::move(*uid);
}

}  // namespace

std::string CedarError::message() const {
  switch (kind) {
    case Kind::PolicyParse: return fmt::format("Failed to parse Cedar policy: {}", detail);
    case Kind::EntityParse: return fmt::format("Failed to parse Cedar entities: {}", detail);
    case Kind::Evaluation: return fmt::format("Evaluation error: {}", detail);
    case Kind::Io: return fmt::format("IO error: {}", detail);
  }
  return detail;
}

std::expected<CedarEvaluator, CedarError> CedarEvaluator::from_texts(std::string_view policies,
                                                                     std::string_view entities_json) {
  auto set = zelk::cedar::PolicySet::parse(policies);
  if (!set) return std::unexpected(error(CedarError::Kind::PolicyParse, set.error().message));
  zelk::cedar::Entities entities;
  if (entities_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto parsed = zelk::cedar::Entities::from_json(entities_json);
    if (!parsed) return std::unexpected(error(CedarError::Kind::EntityParse, parsed.error().message));
    entities = std::move(*parsed);
  }
  CedarEvaluator out;
  out.policies_ = std::make_shared<const zelk::cedar::PolicySet>(std::move(*set));
  out.entities_ = std::make_shared<const zelk::cedar::Entities>(std::move(entities));
  return out;
}

std::expected<CedarVerdict, CedarError> CedarEvaluator::evaluate_block(const zelk_blocks::block::Block& block) const {
  const std::string& actor = block.provenance.actor;
  // The actor's id goes into the text as it is, so a double quote in it
  // cannot be read back and fails here.
  auto principal = parse_uid(fmt::format("User::\"{}\"", actor));
  if (!principal) return std::unexpected(principal.error());
  // A backslash would be read as an escape and name some other principal;
  // such an id is refused rather than judged as someone else.
  if (principal->id != actor)
    return std::unexpected(error(CedarError::Kind::Evaluation,
                                 fmt::format("principal id {} does not read back as itself", principal->to_string())));
  auto action = parse_uid(fmt::format("Action::\"{}\"", block.kind.variant_name()));
  if (!action) return std::unexpected(action.error());
  auto resource = parse_uid("Resource::\"zelk_workspace\"");
  if (!resource) return std::unexpected(resource.error());
  if (!policies_ || !entities_) return std::unexpected(error(CedarError::Kind::Evaluation, "no policy set loaded"));

  const zelk::cedar::Request request{std::move(*principal), std::move(*action), std::move(*resource)};
  const auto response = zelk::cedar::is_authorized(request, *policies_, *entities_);
  return response.decision == zelk::cedar::Decision::Allow ? CedarVerdict::Approve : CedarVerdict::Deny;
}

}  // namespace zelk_policy::cedar
