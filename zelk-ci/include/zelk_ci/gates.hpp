#pragma once
// The six built-in gates: judges over facts the caller gathered beforehand.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_ci/model.hpp"

namespace zelk_ci::gates {

struct GoalFact {
  std::string title{};
  std::optional<std::string> status{};  // "verified", "partial", "not_wired", "unknown"
  std::uint64_t built = 0;
  std::uint64_t total = 0;
};

struct AlignmentFact {
  std::optional<double> score{};
  std::string stated{};
};

struct CiNode {
  std::string kind{};
  std::optional<std::string> identifier{};
  std::optional<std::string> file_path{};
  std::optional<std::uint32_t> start_line{};
  bool contains_secret = false;
  bool is_stub = false;
};

struct TasteFinding {
  std::string file_path{};
  std::string rule_statement{};
  std::string reason{};
};

struct BuildCheck {
  std::string name{};
  std::string status{};  // "red" failed, "timeout" ran out of time, anything else passed
  std::optional<std::string> stderr_tail{};
};

struct BuildOutcome {
  std::string status{};  // "skipped", "red", ...
  std::vector<BuildCheck> checks{};
  std::uint64_t duration_ms = 0;
};

using BuildRunner = std::function<BuildOutcome(std::uint64_t budget_secs)>;

struct GateContext {
  std::optional<GoalFact> goal{};
  std::optional<AlignmentFact> alignment{};
  std::vector<CiNode> nodes{};
  std::vector<std::string> secret_allowlist{};
  std::optional<std::vector<TasteFinding>> taste{};
  std::optional<BuildRunner> build_runner{};
};

struct GateParams {
  std::optional<std::uint64_t> budget_secs{};
  std::optional<double> threshold{};
  bool blocking = false;
};

class Gate {
 public:
  virtual ~Gate() = default;
  virtual std::string_view id() const = 0;
  virtual bool default_blocking() const = 0;
  virtual std::string_view default_name() const = 0;
  virtual model::StepResult evaluate(std::string_view name, const GateContext& context,
                                     const GateParams& params) const = 0;
};

// A fresh gate for the id, compared exactly; null for an unknown id.
std::unique_ptr<Gate> resolve(std::string_view id);

// The ids in registry order.
const std::vector<std::string_view>& ids();

model::StepResult gate_result(std::string_view name, std::string_view id, model::Status status, bool blocking,
                              std::string summary, std::optional<std::string> detail, std::uint64_t duration_ms);

}  // namespace zelk_ci::gates
