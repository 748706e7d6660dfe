/*
 * Connects the teardown's two child steps to the process-wide child table. One sweep stops the
 * children and its outcomes are kept by pid, so the later call for each pid answers from that
 * record instead of stopping the child again.
 */
#include "lifecycle/reaper_seam.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "zelk/child_reaper.hpp"

namespace zelk_shell::lifecycle {

namespace {

StopOutcome outcome_of(zelk::child_reaper::Outcome o) {
  switch (o) {
    case zelk::child_reaper::Outcome::not_running:
      return StopOutcome::already_gone;
    case zelk::child_reaper::Outcome::terminated:
      return StopOutcome::ended_after_term;
    case zelk::child_reaper::Outcome::killed:
      return StopOutcome::ended_after_kill;
    case zelk::child_reaper::Outcome::survived:
      break;
  }
  // Survival is also the answer for a value outside the enum, so an unknown result is never
  // reported as a stopped child.
  return StopOutcome::survived_kill;
}

}  // namespace

void plug_child_reaper(TeardownSteps& steps) {
  // The sweep empties the table and stops every child in one go; the step
  // then asks for each child's end, which the sweep has already seen.
  struct Swept {
    std::mutex mutex;
    std::map<std::uint32_t, StopOutcome> outcomes;
  };
  // Both callbacks hold this pointer, which keeps the record alive after this function returns.
  auto swept = std::make_shared<Swept>();
  steps.take_tracked = [swept] {
    std::vector<TrackedChild> children;
    auto stopped = zelk::child_reaper::sweep();
    std::lock_guard lock(swept->mutex);
    for (auto& s : stopped) {
      swept->outcomes[s.pid] = outcome_of(s.outcome);
      children.push_back({s.pid, std::move(s.what)});
    }
    return children;
  };
  steps.terminate_tree = [swept](std::uint32_t pid) {
    {
      std::lock_guard lock(swept->mutex);
      if (auto it = swept->outcomes.find(pid); it != swept->outcomes.end()) {
        const StopOutcome o = it->second;
        // Each outcome is used once. A later call with the same pid, perhaps reused by then, goes
        // to the table instead of getting a stale answer.
        swept->outcomes.erase(it);
        return o;
      }
    }
    return outcome_of(zelk::child_reaper::terminate_tree(pid));
  };
}

}  // namespace zelk_shell::lifecycle
