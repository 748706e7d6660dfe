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
  // Removed symbols too short to be told from the letters of other words,
  // as written (ascending, unique), and the lower-case name of their file:
  // an intent names such a symbol only exactly, beside the file's name.
  std::vector<std::string> short_symbols = {};
  std::string symbols_file = {};
  friend bool operator==(const GateRequest&, const GateRequest&) = default;
};

struct Verdict {
  std::string reason;
  std::string decision;  // "allow", "ask" or "deny"
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The policy's own answer on the request: "deny" when the repository policy
// (or the built-in one) denies it; "ask" when it holds the request for human
// review (a Gate verdict), with the rule's reason, and when
// `.zelk/policy.toml` exists but cannot be used: it cannot be read safely
// (a link, not a regular file, too large, a failed read) or is no valid
// policy (the built-in policy still denies what it denies); none otherwise.
// The policy is evaluated at the context's `now()`.
std::optional<Verdict> policy_verdict(const repo::Context& context, const std::filesystem::path& repo_root,
                                      const GateRequest& request, const GateServices& services = {});

// The largest policy file that is read.
inline constexpr std::size_t kMaxPolicyBytes = 1024 * 1024;

// Never fails: every problem ends in one of the outcomes. None when a
// covering intent takes the question away: the agent wrote that intent
// itself, so it leaves the call to the agent's own permission settings and
// never allows it outright; only a human grant does. A policy "ask" holds
// whatever the gate would let through, and gives way to the gate's own
// "deny" and to a human grant. The global configuration is what the
// services' loader gives; the context's clock places the window of covering
// intents.
std::optional<Verdict> gate_destructive(const repo::Context& context, const std::filesystem::path& repo_root,
                                        const Action& action, const GateRequest& request,
                                        const GateServices& services = {});

// The protected operation an action needs a grant for, if any.
std::optional<ProtectedOp> protected_op_of(const Action& action);

}  // namespace zelk::validate_tool
