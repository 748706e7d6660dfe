#pragma once
// Policy evaluation: one proposed block, the compiled policy, the context and
// the rate state in; a verdict with the rules that fired and why out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_blocks/block.hpp"
#include "zelk_policy/context.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk_policy::evaluator {

using zelk_blocks::block::CapabilityGrade;

inline constexpr std::string_view kEngineV1 = "did:zelk:policy-engine/v1";
inline constexpr std::string_view kEngineCedar = "did:zelk:policy-engine/v2-cedar";

struct MatchedRule {
  std::string id;
  std::string reason;
  std::int32_t priority = 0;
  CapabilityGrade verdict = CapabilityGrade::Auto;
};

// Never fails: every outcome, errors included, is a decision. Only the rate
// state is changed.
zelk_blocks::block::PolicyDecision evaluate(const schema::CompiledPolicy& policy, const zelk_blocks::block::Block& block,
                                            const context::EvalContext& ctx, context::RateState& rates);

// The path relative to the root with `.` and `..` resolved, joined with "/";
// nullopt when it lies outside the root. The root itself gives "".
std::optional<std::string> normalize_repo_relative(std::string_view path, const std::filesystem::path& root);

// Every path inside the root and outside `.git` and `.zelk` (true for none).
bool is_reversible(const std::vector<std::string>& paths, const std::filesystem::path& root);

}  // namespace zelk_policy::evaluator
