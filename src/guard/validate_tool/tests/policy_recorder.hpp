/*
 * Lets a test look back at the probes a gate sent: each call copies its inputs, runs the real
 * work-surface policy held in `library`, and returns that decision unchanged.
 */
#pragma once
// The work-surface policy library, recording the probes the gate shows it.

#include <optional>
#include <string>
#include <vector>

#include "guard/validate_tool/policy_engine.hpp"

namespace zelk::gate_test {

class PolicyRecorder : public validate_tool::PolicyEngine {
 public:
  Result<zelk_blocks::block::PolicyDecision> evaluate(std::string_view text, const zelk_blocks::block::Block& block,
                                                      const validate_tool::PolicyContext& context) override {
    texts.emplace_back(text);
    last_probe = block;
    last_context = context;
    auto decision = library.evaluate(text, block, context);
    // An error clears the field, so a decision from an earlier probe never lingers here.
    last_decision = decision ? std::optional(*decision) : std::nullopt;
    return decision;
  }

  validate_tool::WorkSurfacePolicy library;
  // Grows by one entry per call, in call order.
  std::vector<std::string> texts;
  std::optional<zelk_blocks::block::Block> last_probe;
  std::optional<validate_tool::PolicyContext> last_context;
  std::optional<zelk_blocks::block::PolicyDecision> last_decision;
};

}  // namespace zelk::gate_test
