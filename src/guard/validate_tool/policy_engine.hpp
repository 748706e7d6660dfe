#pragma once
// The work-surface policy library behind the gate's policy interface.

#include "guard/validate_tool/services.hpp"

namespace zelk::validate_tool {

// Compiles the text with the policy library and evaluates the block with a
// fresh, empty rate state, so rate-limit windows never carry across calls.
class WorkSurfacePolicy final : public PolicyEngine {
 public:
  Result<zelk_blocks::block::PolicyDecision> evaluate(std::string_view policy_toml,
                                                      const zelk_blocks::block::Block& block,
                                                      const PolicyContext& context) override;
};

}  // namespace zelk::validate_tool
