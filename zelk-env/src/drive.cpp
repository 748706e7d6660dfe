/*
 * Steps through an environment plan as a state machine that runs no command itself. The caller
 * takes an Ask from next(), runs its command and hands the exit code and output to answer(), until
 * next() returns nothing; finish() then turns the outcomes into a report. Each step moves from
 * checking to installing to settling, and settle() closes it and advances the shared cursor.
 */
#include "zelk_env/drive.hpp"

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk_env::drive {

std::string_view state_name(StepState state) {
  switch (state) {
    case StepState::already_at_spec: return "already_at_spec";
    case StepState::brought: return "brought";
    case StepState::unsatisfied: return "unsatisfied";
    case StepState::failed: return "failed";
  }
  return "failed";
}

zelk::Json StepOutcome::to_json() const {
  zelk::Json out = zelk::Json::object();
  out["id"] = id;
  out["title"] = title;
  out["kind"] = std::string(plan::kind_name(kind));
  out["state"] = std::string(state_name(state));
  out["code"] = code;
  out["detail"] = detail;
  return out;
}

zelk::Json EnvReport::to_json() const {
  zelk::Json out = zelk::Json::object();
  out["schema"] = schema;
  out["version"] = version;
  out["digest"] = digest;
  out["trust"] = trust.to_json();
  zelk::Json list = zelk::Json::array();
  for (const auto& s : steps) list.push_back(s.to_json());
  out["steps"] = std::move(list);
  out["at_spec"] = at_spec;
  out["changed"] = changed;
  return out;
}

void EnvReport::write_compact(std::string& out) const { out += zelk::json::dump(to_json()); }

// Relies on at_spec as finish() set it. With one step brought and two already there, the text
// counts 1 changed; with none brought, it counts 3 checks.
std::string EnvReport::summary() const {
  if (steps.empty()) return "nothing declared";
  if (at_spec) {
    std::size_t brought = 0;
    for (const auto& s : steps) brought += s.state == StepState::brought;
    if (brought > 0) return fmt::format("brought to spec v{} ({} changed)", version, brought);
    return fmt::format("already at spec v{} ({} checks)", version, steps.size());
  }
  std::string titles;
  for (const auto& s : steps) {
    if (s.state != StepState::unsatisfied && s.state != StepState::failed) continue;
    if (!titles.empty()) titles += ", ";
    titles += s.title;
  }
  return fmt::format("not at spec v{}: {}", version, titles);
}

std::string trim(std::string_view output) {
  std::string_view t = zelk::text::trim(output);
  if (t.size() <= 400) return std::string(t);
  // The limit is in bytes, so the cut is moved back to a character boundary to keep a UTF-8
  // sequence whole. The ellipsis comes on top of the 400 bytes.
  return std::string(t.substr(0, zelk::text::floor_char_boundary(t, 400))) + "…";
}

Run::Run(plan::Plan plan, bool dry_run)
    : digest_(std::move(plan.digest)), steps_(std::move(plan.steps)), version_(plan.version), dry_run_(dry_run) {}

// Remembers which step and which kind of command is pending, so that answer() can tell what an
// exit code refers to.
Ask Run::ask(const plan::Step& step, std::string command, What what, std::uint64_t delay) {
  asked_index_ = cursor_;
  asked_ = what;
  return Ask{step.id, step.title, std::move(command), cursor_, steps_.size(), delay, what, step.kind};
}

// Everything that belongs to a single step is reset here, so the next one starts at checking with
// no pending question. The step must be read before the cursor moves.
void Run::settle(StepState state, std::int32_t code, std::string detail) {
  const plan::Step& step = steps_[cursor_];
  outcomes_.push_back({step.id, step.title, step.kind, state, code, std::move(detail)});
  ++cursor_;
  phase_ = Phase::checking;
  probes_left_ = 0;
  probed_ = false;
  asked_.reset();
}

std::optional<Ask> Run::next() {
  while (cursor_ < steps_.size()) {
    const plan::Step& step = steps_[cursor_];
    switch (phase_) {
      case Phase::checking:
        // A step without a check can't be known to be in place, so it goes straight to installing.
        if (step.check) return ask(step, *step.check, What::check, 0);
        phase_ = Phase::installing;
        continue;
      case Phase::installing:
        if (!step.install) {
          std::string detail;
          if (step.kind == plan::StepKind::preflight)
            detail = fmt::format(
                "{} — install it on this machine, or give the entries that need it their own `install`", step.title);
          else if (step.kind == plan::StepKind::toolchain)
            detail =
                "pinned, but the spec doesn't say how to obtain it — set `[env.toolchain] derudur`, or give the tool "
                "its own `install`";
          else
            detail = "the spec describes this state but not how to reach it";
          settle(StepState::unsatisfied, 0, std::move(detail));
          continue;
        }
        // A dry run still hands out the checks; only the install is replaced by an unsatisfied
        // outcome that names the command.
        if (dry_run_) {
          settle(StepState::unsatisfied, 0, "would run: " + *step.install);
          continue;
        }
        return ask(step, *step.install, What::install, 0);
      case Phase::settling: {
        // After an install the step's own readiness probe is preferred, and its check is the
        // fallback. The first probe goes out at once, later ones with a delay. With neither, the
        // install's exit code of 0 decides.
        const std::optional<std::string>& probe = step.ready ? step.ready : step.check;
        if (probe) {
          Ask a = ask(step, *probe, What::ready, probed_ ? 2000 : 0);
          probed_ = true;
          return a;
        }
        settle(StepState::brought, 0, {});
        continue;
      }
    }
  }
  return std::nullopt;
}

void Run::answer(std::int32_t code, std::string_view output) {
  auto asked = asked_;
  // Cleared before use, so one Ask takes one answer; a second answer, or one with nothing pending,
  // is ignored.
  asked_.reset();
  if (!asked || asked_index_ != cursor_ || cursor_ >= steps_.size()) return;
  const plan::Step& step = steps_[cursor_];
  switch (*asked) {
    case What::check:
      if (code == 0) settle(StepState::already_at_spec, 0, {});
      else phase_ = Phase::installing;
      return;
    case What::install:
      if (code != 0) {
        settle(StepState::failed, code, trim(output));
        return;
      }
      phase_ = Phase::settling;
      probed_ = false;
      // One probe for every two seconds of waiting, and at least one: wait_secs of 30 gives 15
      // probes, 0 or 1 gives 1.
      probes_left_ = std::max<std::uint32_t>(1, step.wait_secs / 2);
      return;
    case What::ready: {
      if (code == 0) {
        settle(StepState::brought, 0, {});
        return;
      }
      const std::uint32_t before = probes_left_;
      if (probes_left_ > 0) --probes_left_;
      // The count from before the decrement tells whether this was the last probe. Otherwise the
      // phase stays at settling and next() asks again.
      if (before < 2) {
        std::string detail = step.wait_secs != 0
                                 ? fmt::format("started, but still not ready after {}s: {}", step.wait_secs, trim(output))
                                 : trim(output);
        settle(StepState::failed, code, std::move(detail));
      }
      return;
    }
  }
}

// Moves the digest and outcomes out, so the Run is spent afterwards. Call it once next() has
// returned nothing: steps that haven't settled don't appear in the report.
EnvReport Run::finish(lock::TrustState trust) && {
  EnvReport r;
  r.version = version_;
  r.digest = std::move(digest_);
  r.trust = std::move(trust);
  r.steps = std::move(outcomes_);
  for (const auto& s : r.steps) {
    if (s.state == StepState::unsatisfied || s.state == StepState::failed) r.at_spec = false;
    if (s.state == StepState::brought) r.changed = true;
  }
  return r;
}

}  // namespace zelk_env::drive
