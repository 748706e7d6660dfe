/*
 * Builds the inputs of a policy evaluation: blocks of three kinds with optional declared impacts,
 * a context with a fixed root and clock, and compiled policies. Policy text is plain TOML made by
 * joining kPolicyHead and the tables that rule() returns. must_load compiles such text and throws
 * when it does not load, so a test never goes on with a bad policy.
 */
#pragma once
// Small builders for blocks and contexts shared by the evaluation tests.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelk_blocks/block.hpp"
#include "zelk_policy/context.hpp"
#include "zelk_policy/schema.hpp"

namespace policy_test {

namespace zb = zelk_blocks::block;

// The kind and the payload type are set separately, so each block builder has to keep the two in
// agreement.
inline zb::Block command_block(const std::string& command, zb::DeclaredImpacts declared = {}) {
  zb::Block b;
  b.kind = zelk_blocks::BlockKind::Command;
  zelk_blocks::CommandPayload payload;
  payload.command = command;
  b.payload = payload;
  b.declared_impacts = std::move(declared);
  return b;
}

inline zb::Block proposal_block(const std::string& command, zb::DeclaredImpacts declared = {}) {
  zb::Block b;
  b.kind = zelk_blocks::BlockKind::Proposal;
  zelk_blocks::ProposalPayload payload;
  payload.proposed_command = command;
  b.payload = payload;
  b.declared_impacts = std::move(declared);
  return b;
}

inline zb::Block message_block(const std::string& body, zb::DeclaredImpacts declared = {}) {
  zb::Block b;
  b.kind = zelk_blocks::BlockKind::Message;
  zelk_blocks::MessagePayload payload;
  payload.body = body;
  b.payload = payload;
  b.declared_impacts = std::move(declared);
  return b;
}

inline zb::DeclaredImpacts writes(std::vector<std::string> paths) {
  zb::DeclaredImpacts d;
  d.writes_paths = std::move(paths);
  return d;
}

inline zb::NetworkIntent net(const std::string& host, zb::NetworkMethod::Kind method) {
  zb::NetworkIntent n;
  n.host = host;
  n.method = zb::NetworkMethod::named(method);
  n.purpose = "test";
  return n;
}

// 2026-03-02T<hour>:30:00Z
inline zelk_policy::context::TimePoint at_utc_hour(int hour) {
  using namespace std::chrono;
  // The hour is added as a duration and not range-checked: 12 gives 12:30, and 24 gives 00:30 on 3
  // March.
  return sys_days{year{2026} / 3 / 2} + hours{hour} + minutes{30};
}

inline zelk_policy::context::EvalContext context_for(const std::string& actor,
                                                     zelk_policy::schema::TrustTier tier =
                                                         zelk_policy::schema::TrustTier::Standard) {
  zelk_policy::context::EvalContext ctx;
  ctx.repo_root = "/repo";
  ctx.actor = actor;
  // A fixed clock keeps results independent of when the tests run.
  ctx.now = at_utc_hour(12);
  ctx.trust_tier = tier;
  return ctx;
}

inline zelk_policy::schema::CompiledPolicy must_load(const std::string& text) {
  auto r = zelk_policy::schema::load_from_str(text);
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// In TOML, top-level keys must stand before the first table header, so this goes in front of the
// rules.
inline const std::string kPolicyHead = "version = \"t\"\nschema = 1\n";

// One [[rules]] table.
inline std::string rule(const std::string& id, const std::string& kind, int priority, const std::string& verdict,
                        const std::string& match, const std::string& extra = "") {
  // The arguments go in unescaped: match must be a complete TOML value, and extra brings its own
  // line ends.
  return "[[rules]]\nid = \"" + id + "\"\nkind = \"" + kind + "\"\npriority = " + std::to_string(priority) +
         "\nverdict = \"" + verdict + "\"\nreason = \"because " + id + "\"\nmatch = " + match + "\n" + extra;
}

}  // namespace policy_test
