#pragma once
// Cedar checks of blocks: a Cedar policy set with its entities, asked about
// one block as the request (User::"<actor>", Action::"<Kind>",
// Resource::"zelk_workspace") with an empty context.

#include <memory>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::cedar {
class PolicySet;
class Entities;
}  // namespace zelk::cedar

namespace zelk_policy::cedar {

struct CedarError {
  enum class Kind { PolicyParse, EntityParse, Evaluation, Io };
  Kind kind = Kind::Evaluation;
  std::string detail;  // the carried text

  // "Failed to parse Cedar policy: {}", "Failed to parse Cedar entities: {}",
  // "Evaluation error: {}", "IO error: {}"
  std::string message() const;
};

// What a check concludes. NoOpinion leaves the decision to the policy's own
// rules; evaluate_block itself never returns it.
enum class CedarVerdict { Approve, Deny, NoOpinion };

class CedarEvaluator {
 public:
  // A policy set in Cedar text and entities in Cedar's JSON form (an empty
  // text means no entities). Errors are PolicyParse or EntityParse.
  static std::expected<CedarEvaluator, CedarError> from_texts(std::string_view policies, std::string_view entities_json);

  // Read-only; several checks may run at once on one evaluator.
  std::expected<CedarVerdict, CedarError> evaluate_block(const zelk_blocks::block::Block& block) const;

 private:
  std::shared_ptr<const zelk::cedar::PolicySet> policies_;
  std::shared_ptr<const zelk::cedar::Entities> entities_;
};

}  // namespace zelk_policy::cedar
