/*
 * Turns a policy text and a block into a decision: the text is compiled, a context is filled from
 * the caller's, and the library's evaluator judges the block under it.
 */
#include "guard/validate_tool/policy_engine.hpp"

#include "zelk_policy/context.hpp"
#include "zelk_policy/evaluator.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk::validate_tool {

Result<zelk_blocks::block::PolicyDecision> WorkSurfacePolicy::evaluate(std::string_view policy_toml,
                                                                       const zelk_blocks::block::Block& block,
                                                                       const PolicyContext& context) {
  try {
    auto compiled = zelk_policy::schema::load_from_str(policy_toml);
    if (!compiled) return fail(compiled.error().message());
    zelk_policy::context::RateState rates;
    zelk_policy::context::EvalContext ctx;
    ctx.repo_root = context.repo_root;
    // The evaluator gets the repository root as working directory, whatever directory the call
    // came from.
    ctx.cwd = context.repo_root;
    ctx.actor = context.actor;
    ctx.now = context.now.to_time_point();
    // The actor's trust tier is the one its agent grant gives; an actor that
    // no grant names stays untrusted.
    for (const auto& grant : compiled->agents) {
      // The first matching grant in the policy's order decides; a later match is not read, even if
      // its tier differs.
      if (grant.did.matches(ctx.actor)) {
        ctx.trust_tier = grant.trust_tier;
        break;
      }
    }
    return zelk_policy::evaluator::evaluate(*compiled, block, ctx, rates);
  } catch (const std::exception& e) {
    // A standard exception from compiling or evaluating reaches the caller as an error result,
    // like a failed compile.
    return fail(std::string("the policy could not be evaluated: ") + e.what());
  }
}

}  // namespace zelk::validate_tool
