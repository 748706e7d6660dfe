#pragma once
// The destructive-action gate: decides allow, ask or deny for a tool call
// classified as destructive or possibly write-capable, through the policy
// probe, strict mode, one-time human grants and covering intents.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/validate_tool/classify.hpp"
#include "guard/validate_tool/services.hpp"
#include "zelk/repo.hpp"

namespace zelk::validate_tool {

struct GateRequest {
  std::string description;  // what the action will do, in words
  std::vector<std::string> files;
  std::vector<std::string> terms;  // lower case, ascending, unique
  std::optional<std::string> command;
  bool destructive = false;
  friend bool operator==(const GateRequest&, const GateRequest&) = default;
};

struct Verdict {
  std::string reason;
  std::string decision;  // "allow", "ask" or "deny"
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The policy's own answer on the request: "deny" when the repository policy
// (or the built-in one) denies it; "ask" when `.zelk/policy.toml` exists but
// cannot be read safely (a link, not a regular file, too large, a failed
// read); none otherwise. The policy is evaluated at the context's `now()`.
std::optional<Verdict> policy_verdict(const repo::Context& context, const std::filesystem::path& repo_root,
                                      const GateRequest& request, const GateServices& services = {});

// The largest policy file that is read.
inline constexpr std::size_t kMaxPolicyBytes = 1024 * 1024;

// Never fails: every problem ends in one of the outcomes. The context gives
// the global configuration (its home and variables, unless the services
// supply one) and the clock that places the window of covering intents.
Verdict gate_destructive(const repo::Context& context, const std::filesystem::path& repo_root, const Action& action,
                         const GateRequest& request, const GateServices& services = {});

// The protected operation an action needs a grant for, if any.
std::optional<ProtectedOp> protected_op_of(const Action& action);

}  // namespace zelk::validate_tool
