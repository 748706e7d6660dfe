#pragma once
// The outside services the gate and the hook consult, as small interfaces so
// that each can be supplied by its own library. Where the grant or radar
// service is not supplied, its absent form is the cautious one: no grant
// (never a grant that allows), no radar event.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "zelk/error.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::validate_tool {

// ---- work-surface policy -------------------------------------------------

struct PolicyContext {
  std::filesystem::path repo_root;
  zelk_blocks::block::Timestamp now;
  std::string actor;
  std::string tool;
};

class PolicyEngine {
 public:
  virtual ~PolicyEngine() = default;
  // Compiles the TOML policy text and evaluates the block with an empty
  // rate-limit state; an error saying what is wrong when the text is not
  // valid TOML or not a valid policy.
  virtual Result<zelk_blocks::block::PolicyDecision> evaluate(std::string_view policy_toml,
                                                              const zelk_blocks::block::Block& block,
                                                              const PolicyContext& context) = 0;
};

// ---- one-time human grants -------------------------------------------------

enum class ProtectedOp { Delete, Reset, ForcePush };
// "delete", "reset", "force-push"
std::string_view protected_op_name(ProtectedOp op);

struct GrantReceipt {
  std::string grant_id;
  std::string operation;
  std::string target;
  std::string issued_by;
  std::string verifier;
  std::uint64_t expires_at = 0;
};

struct GrantDecision {
  enum class Kind { Granted, Refused, None };
  Kind kind = Kind::None;
  GrantReceipt receipt;               // Granted
  std::vector<std::string> refusals;  // Refused: "grant {}: {}" per refused grant
};

class GrantService {
 public:
  virtual ~GrantService() = default;
  // A pending grant for the operation naming one of the targets, checked and
  // consumed; or why the grants found were refused; or none.
  virtual GrantDecision find_and_consume(const std::filesystem::path& repo_root, ProtectedOp op,
                                         const std::vector<std::string>& targets) = 0;
};

// ---- team radar --------------------------------------------------------------

enum class AwarenessKind { Started, Editing, Intent, Impact, Zone, Paused, Abandoned, Committed };

struct EmitInput {
  std::optional<std::string> file;
  std::optional<std::string> symbol;
  std::optional<std::string> intent;
  std::optional<std::string> impact;
  std::optional<std::string> actor;
  AwarenessKind kind = AwarenessKind::Editing;
};

class RadarEmitter {
 public:
  virtual ~RadarEmitter() = default;
  // Emits the event from the repository at `repo_root` unless an equal one is
  // younger than the window; the result is not reported.
  virtual void emit_throttled(const std::filesystem::path& repo_root, const EmitInput& input,
                              std::uint64_t window_ms) = 0;
};

// What the gate consults. A null policy is the work-surface policy library
// (WorkSurfacePolicy); a null grant service finds no grant. The global
// configuration is what load_config gives; the gate reads no configuration
// file of its own, so an empty load_config is the default configuration
// (strict mode off). The program's entry hands in a loader for its context
// (`hook_services`).
struct GateServices {
  PolicyEngine* policy = nullptr;
  GrantService* grants = nullptr;
  std::function<config::ZelkConfig()> load_config;
};

}  // namespace zelk::validate_tool
