#pragma once
// Walking a plan as questions and answers: the run names the next command,
// the caller runs it and answers with its exit code and output, and the run
// records one outcome per step. Nothing is run here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_env/lock.hpp"
#include "zelk_env/plan.hpp"

namespace zelk_env::drive {

enum class StepState { already_at_spec, brought, unsatisfied, failed };
std::string_view state_name(StepState state);

enum class What { check, install, ready };

struct StepOutcome {
  std::string id;
  std::string title;
  plan::StepKind kind = plan::StepKind::preflight;
  StepState state = StepState::already_at_spec;
  std::int32_t code = 0;
  std::string detail;
  zelk::Json to_json() const;
  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

struct EnvReport {
  std::string schema = "zelk.env/v1";
  std::uint32_t version = 0;
  std::string digest;
  lock::TrustState trust;
  std::vector<StepOutcome> steps;
  bool at_spec = true;
  bool changed = false;

  zelk::Json to_json() const;
  // Compact JSON appended to `out`.
  void write_compact(std::string& out) const;
  // One line for people.
  std::string summary() const;
};

struct Ask {
  std::string step_id;
  std::string title;
  std::string command;
  std::size_t index = 0;
  std::size_t total = 0;
  std::uint64_t delay_ms = 0;
  What what = What::check;
  plan::StepKind kind = plan::StepKind::preflight;
};

// Trimmed of white space and cut to at most 400 bytes (then "…" appended).
std::string trim(std::string_view output);

class Run {
 public:
  Run(plan::Plan plan, bool dry_run);
  std::optional<Ask> next();
  void answer(std::int32_t code, std::string_view output);
  EnvReport finish(lock::TrustState trust) &&;
  const std::vector<StepOutcome>& outcomes() const { return outcomes_; }

 private:
  enum class Phase { checking, installing, settling };
  void settle(StepState state, std::int32_t code, std::string detail);
  Ask ask(const plan::Step& step, std::string command, What what, std::uint64_t delay);

  std::string digest_;
  std::vector<plan::Step> steps_;
  std::uint32_t version_ = 0;
  std::vector<StepOutcome> outcomes_;
  std::size_t asked_index_ = 0;
  std::optional<What> asked_;
  std::size_t cursor_ = 0;
  std::uint32_t probes_left_ = 0;
  bool probed_ = false;
  bool dry_run_ = false;
  Phase phase_ = Phase::checking;
};

}  // namespace zelk_env::drive
