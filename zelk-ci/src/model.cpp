/*
 * Gives the pipeline model its text and JSON forms and folds step results into one verdict.
 * Trigger words come in through parse_trigger and go out through to_string, so several accepted
 * spellings leave in one form. steps_for chooses the steps a trigger selects, and finalize takes
 * finished results and settles blocking, status and headline. The to_json methods nest: a pipeline
 * writes its steps and a run writes its step results, with enums written as words.
 */
#include "zelk_ci/model.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk_ci::model {

std::string_view to_string(Status status) {
  switch (status) {
    case Status::Pass: return "pass";
    case Status::Fail: return "fail";
    case Status::Skip: return "skip";
    case Status::Timeout: return "timeout";
  }
  // Reached when the value matches none of the enumerators, as a cast integer could; without it
  // the function would run off its end.
  return "skip";
}

std::string_view to_string(Trigger trigger) {
  switch (trigger) {
    case Trigger::PreCommit: return "pre-commit";
    case Trigger::PrePush: return "pre-push";
    case Trigger::Pr: return "pr";
    case Trigger::Manual: return "manual";
  }
  return "manual";
}

// Trims ASCII whitespace at both ends and lowers A to Z by hand, so the locale plays no part. "
// Pre-Push\n" gives PrePush, while "pre push" gives nullopt because inner spaces stay.
std::optional<Trigger> parse_trigger(std::string_view spelling) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!spelling.empty() && is_space(spelling.front())) spelling.remove_prefix(1);
  while (!spelling.empty() && is_space(spelling.back())) spelling.remove_suffix(1);
  std::string s(spelling);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s == "commit" || s == "precommit" || s == "pre-commit") return Trigger::PreCommit;
  if (s == "push" || s == "prepush" || s == "pre-push") return Trigger::PrePush;
  if (s == "pr" || s == "pullrequest" || s == "pull-request") return Trigger::Pr;
  if (s == "run" || s == "manual") return Trigger::Manual;
  return std::nullopt;
}

namespace {
zelk::Json triggers_json(const std::vector<Trigger>& on) {
  zelk::Json out = zelk::Json::array();
  for (Trigger t : on) out.push_back(std::string(to_string(t)));
  return out;
}
}  // namespace

zelk::Json StepResult::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["name"] = name;
  j["kind"] = kind;
  j["status"] = std::string(to_string(status));
  j["blocking"] = blocking;
  j["summary"] = summary;
  if (detail) j["detail"] = *detail;
  j["duration_ms"] = duration_ms;
  return j;
}

zelk::Json Step::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["name"] = name;
  zelk::Json k = zelk::Json::object();
  // The kind is an object with a single key that names the variant, such as {"Gate": "build"} or
  // {"Run": "make"}.
  k[kind.type == StepKind::Type::Gate ? "Gate" : "Run"] = kind.value;
  j["kind"] = k;
  j["on"] = triggers_json(on);
  j["blocking"] = blocking;
  // An unset option leaves its key out, so a reader can tell "no budget" from a budget of 0.
  if (budget_secs) j["budget_secs"] = *budget_secs;
  if (threshold) j["threshold"] = *threshold;
  return j;
}

// The result points into this pipeline's own steps, in declared order, so it is valid only while
// the pipeline lives and its step vector is unchanged.
std::vector<const Step*> Pipeline::steps_for(Trigger trigger) const {
  std::vector<const Step*> out;
  auto holds = [&](const std::vector<Trigger>& on) { return std::ranges::find(on, trigger) != on.end(); };
  for (const auto& step : steps) {
    // A step's own trigger list replaces the pipeline's list rather than adding to it; an empty
    // one inherits. Manual selects every step, whatever the lists say.
    if (trigger == Trigger::Manual || (step.on.empty() ? holds(on) : holds(step.on))) out.push_back(&step);
  }
  return out;
}

zelk::Json Pipeline::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["name"] = name;
  j["on"] = triggers_json(on);
  zelk::Json s = zelk::Json::array();
  for (const auto& step : steps) s.push_back(step.to_json());
  j["step"] = s;
  return j;
}

PipelineRun PipelineRun::finalize(std::string pipeline, Trigger trigger, std::vector<StepResult> steps,
                                  std::uint64_t duration_ms) {
  PipelineRun run;
  run.pipeline = std::move(pipeline);
  run.trigger = trigger;
  std::size_t passed = 0;
  std::size_t problems = 0;
  for (const auto& r : steps) {
    const bool problem = r.status == Status::Fail || r.status == Status::Timeout;
    // One blocking failure or time-out is enough to block. An advisory one still counts as a
    // problem for the headline but leaves the run's status at Pass.
    if (r.blocking && problem) run.blocked = true;
    if (r.status == Status::Pass) ++passed;
    if (problem) ++problems;
  }
  run.status = run.blocked ? Status::Fail : Status::Pass;
  // Skipped steps raise neither counter, so a run made up of skips lands here, and one pass beside
  // three skips reads "all 1 check passed".
  if (passed == 0 && problems == 0) {
    run.headline = "No safety checks ran for this step.";
  } else if (problems == 0) {
    run.headline = fmt::format("Your safety checks ran — all {} {} passed.", passed, passed == 1 ? "check" : "checks");
  } else {
    const char* word = problems == 1 ? "needs" : "need";
    std::string clause;
    if (!run.blocked) {
      clause = fmt::format("{} {} a look", problems, word);
    } else if (trigger == Trigger::PreCommit) {
      clause = fmt::format("{} stopped the commit", problems);
    } else if (trigger == Trigger::PrePush) {
      clause = fmt::format("{} stopped the push", problems);
    } else {
      clause = fmt::format("{} {} fixing first", problems, word);
    }
    run.headline = fmt::format("Your safety checks ran — {} passed, {}.", passed, clause);
  }
  // Moved after the loop has read the results; moving them earlier would leave nothing to count.
  run.steps = std::move(steps);
  run.duration_ms = duration_ms;
  return run;
}

zelk::Json PipelineRun::to_json() const {
  zelk::Json j = zelk::Json::object();
  j["pipeline"] = pipeline;
  j["trigger"] = std::string(to_string(trigger));
  zelk::Json s = zelk::Json::array();
  for (const auto& r : steps) s.push_back(r.to_json());
  j["steps"] = s;
  j["status"] = std::string(to_string(status));
  j["blocked"] = blocked;
  j["headline"] = headline;
  j["duration_ms"] = duration_ms;
  return j;
}

}  // namespace zelk_ci::model
