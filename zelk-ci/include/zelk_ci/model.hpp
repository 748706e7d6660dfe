#pragma once
// The records of Semantic CI: step results, triggers, pipelines and runs,
// with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_ci::model {

enum class Status { Pass, Fail, Skip, Timeout };
std::string_view to_string(Status status);

struct StepResult {
  std::string name;
  std::string kind;  // "gate:<id>" or "run"
  Status status = Status::Skip;
  bool blocking = false;
  std::string summary;
  std::optional<std::string> detail;
  std::uint64_t duration_ms = 0;

  zelk::Json to_json() const;
};

enum class Trigger { PreCommit, PrePush, Pr, Manual };

// Trimmed, ASCII case-folded; nullopt for an empty or unknown spelling.
std::optional<Trigger> parse_trigger(std::string_view spelling);
std::string_view to_string(Trigger trigger);

struct StepKind {
  enum class Type { Gate, Run };
  Type type = Type::Gate;
  std::string value;  // the gate id or the shell command
};

struct Step {
  std::string name;
  StepKind kind;
  std::vector<Trigger> on;  // empty: the pipeline's triggers
  bool blocking = false;
  std::optional<std::uint64_t> budget_secs;
  std::optional<double> threshold;

  zelk::Json to_json() const;
};

struct Pipeline {
  std::string name;
  std::vector<Trigger> on;
  std::vector<Step> steps;

  // The steps that run for the trigger, in pipeline order.
  std::vector<const Step*> steps_for(Trigger trigger) const;
  zelk::Json to_json() const;
};

struct PipelineRun {
  std::string pipeline;
  Trigger trigger = Trigger::Manual;
  std::vector<StepResult> steps;
  Status status = Status::Pass;
  bool blocked = false;
  std::string headline;
  std::uint64_t duration_ms = 0;

  static PipelineRun finalize(std::string pipeline, Trigger trigger, std::vector<StepResult> steps,
                              std::uint64_t duration_ms);
  zelk::Json to_json() const;
};

}  // namespace zelk_ci::model
