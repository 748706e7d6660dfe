// The wave run, its retry ladder and resume.

#include "orchestrate/orchestrate_run/wave_run.hpp"

#include <chrono>
#include <cmath>
#include <streambuf>

#include <fmt/format.h>

#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/orchestrate_run/agents.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::orchestrate_run {

namespace rec = orchestrate_records;
using rec::OrchestrationStatus;
using rec::WaveStatus;

namespace {

// How long a `zelk` helper (plan, review, repair, hand-over) may take before it is stopped.
constexpr std::chrono::seconds kHelperTimeout{1800};

// A clock set before 1970 gives 0, because casting a negative count to the unsigned type would
// turn -1 into a huge timestamp.
std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A sink for text that is not to be shown. No put area is set, so each character reaches
// `overflow`, and handing the character back reports success. The stream over it therefore stays
// good, also for the bytes above 0x7F in the dashes and rules, which arrive as positive values and
// not as end of file.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

std::string joined(const std::vector<std::string>& items) { return text::join(items, ", "); }

// The session is taken by mutable reference because the adopting save can change its status to a
// pause or cancel found in the store. Code that saves and then starts something long has to look
// at the status again, as `wave_loop` does before it invokes an agent.
Result<void> save(const repo::Context& ctx, OrchestrationSession& session) {
  return rec::save_session_adopting_stop(ctx, session);
}

}  // namespace

// The comparison is exact and case-sensitive, so "Round-Robin" ends up as smart. Manual cannot
// come from here; it has to be set on the strategy directly, together with its list.
AssignmentStrategy strategy_from_option(std::string_view value) {
  AssignmentStrategy s;
  s.kind = value == "round-robin" ? AssignmentStrategy::Kind::RoundRobin : AssignmentStrategy::Kind::Smart;
  return s;
}

std::vector<PlannedWave> decompose_objective(const repo::Context& ctx, std::string_view objective) {
  std::vector<PlannedWave> plan;
  auto out = run_child(ctx, "zelk", {"plan", std::string(objective)}, kHelperTimeout);
  // The plan file is read only after the child succeeded, so a failed planning run does not pick
  // up a file left by an earlier one. A failed child, an unreadable file, broken JSON and a
  // missing `waves` array all end in the same fallback below.
  if (out && out->success()) {
    if (auto text = fs::read_file(ctx.cwd / ".zelk" / "plans" / "ACTIVE_PLAN.json")) {
      if (auto doc = json::parse(*text); doc && doc->is_object()) {
        auto it = doc->find("waves");
        if (it != doc->end() && it->is_array()) {
          for (const auto& element : *it) plan.push_back(rec::planned_wave(element));
        }
      }
    }
  }
  // With no usable plan the whole objective becomes one wave with its other fields left at their
  // defaults. The result is therefore never empty, and `run` has at least one wave to execute.
  if (plan.empty()) {
    PlannedWave only;
    only.action = std::string(objective);
    plan.push_back(std::move(only));
  }
  return plan;
}

// Entry i of the result belongs to wave i. Manual is the exception: its list is returned as given
// and may be shorter or longer than the plan. `run` fills a short list up with ClaudeCode and
// ignores what is left over.
std::vector<AgentType> assign_agents(const std::vector<PlannedWave>& waves, const AssignmentStrategy& strategy,
                                     const std::vector<AgentType>& available) {
  std::vector<AgentType> out;
  if (strategy.kind == AssignmentStrategy::Kind::Manual) return strategy.manual;
  for (std::size_t i = 0; i < waves.size(); ++i) {
    if (available.empty()) {
      out.push_back(AgentType::ClaudeCode);
    } else if (strategy.kind == AssignmentStrategy::Kind::RoundRobin) {
      // Two agents and five waves give the indices 0, 1, 0, 1, 0. The empty list is handled first,
      // which also keeps this modulo from dividing by zero.
      out.push_back(available[i % available.size()]);
    } else {
      // The agent suited to the action is taken only if it is among the available ones; otherwise
      // the first available agent gets the wave, so the order of `available` matters.
      const AgentType suited = classify_action(waves[i].action);
      bool have = false;
      for (AgentType a : available) have = have || a == suited;
      out.push_back(have ? suited : available.front());
    }
  }
  return out;
}

// The full prompt, for an agent that has no earlier conversation to build on, and for every wave
// of a resume. Wave ids start at 1, so the second of three waves reads "2 of 3". The agent is told
// to leave zelk commands alone because `validate_wave` runs the review after it returns.
std::string build_agent_prompt(const OrchestrationSession& session, const OrchestrateWave& wave,
                               std::string_view handover) {
  return fmt::format(
      "<zelk_orchestrate>\n  <session>{}</session>\n  <wave>{} of {}</wave>\n  <objective>{}</objective>\n"
      "</zelk_orchestrate>\n\n<zelk_semantic_context>\n{}\n</zelk_semantic_context>\n\n<wave_instructions>\n"
      "  ACTION: {}\n  FILES: {}\n  FUNCTIONS: {}\n  VERIFY: {}\n</wave_instructions>\n\n<constraints>\n"
      "  - Focus ONLY on this wave's action. Do not modify unrelated files.\n"
      "  - Ensure all files compile/build after your changes.\n"
      "  - Do NOT run zelk commands \xE2\x80\x94 Zelk validates your work separately.\n</constraints>",
      session.id, wave.id, session.waves.size(), session.objective, handover, wave.action, joined(wave.files),
      joined(wave.functions), wave.verify);
}

// For display only: under the default rounding mode 70.5 shows as 70 and 71.5 as 72. The pass or
// fail decision compares the unrounded value, so a risk of 69.6 is shown as 70 and still lies
// below the limit of 70.
long long shown_risk(double risk) { return static_cast<long long>(std::nearbyint(risk)); }

// An error comes back only when the child yields no result at all. Its exit status is not
// consulted; what it printed decides the verdict.
Result<Verdict> validate_wave(const repo::Context& ctx, std::string_view base) {
  auto out = run_child(ctx, "zelk", {"pr-review", "--base", std::string(base), "--json"}, kHelperTimeout);
  if (!out) return fail("pr-review failed: " + out.error().message);
  const std::string text = json::utf8_lossy(out->out);
  Verdict v;
  auto doc = json::parse(text);
  if (!doc) {
    // Text that is not JSON gives a verdict with risk 0 and no violations, which `wave_loop`
    // counts as passed. The excerpt is at most 200 bytes and is cut back to a character boundary,
    // so a multi-byte character is not split.
    v.summary = "Review output (non-JSON): " + text.substr(0, text::floor_char_boundary(text, 200));
    return v;
  }
  std::uint64_t changes = 0;
  if (doc->is_object()) {
    // Each field is read only if it is present and has the expected type; otherwise its default
    // stays: risk 0, no violations, 0 changes. The type checks come before `get`, which would
    // throw on a mismatch.
    if (auto it = doc->find("risk_score"); it != doc->end() && it->is_number()) v.risk = it->get<double>();
    if (auto it = doc->find("invariant_violations"); it != doc->end() && it->is_array()) {
      for (const auto& e : *it) {
        if (e.is_string()) v.violations.push_back(e.get<std::string>());
      }
    }
    if (auto it = doc->find("total_changes"); it != doc->end() && it->is_number_unsigned()) {
      changes = it->get<std::uint64_t>();
    }
  }
  // A risk of 42.4 with one violation and 7 changes reads "Risk: 42/100 | Violations: 1 | Changes:
  // 7".
  v.summary = fmt::format("Risk: {}/100 | Violations: {} | Changes: {}", shown_risk(v.risk), v.violations.size(), changes);
  return v;
}

// The exit status is not checked here. The output goes into the wave's log, and the review after
// the next attempt decides whether the wave is good.
Result<std::string> run_zelk_fix(const repo::Context& ctx, std::string_view base) {
  auto out = run_child(ctx, "zelk", {"fix", "--base", std::string(base)}, kHelperTimeout);
  if (!out) return fail("zelk fix failed: " + out.error().message);
  return json::utf8_lossy(out->out);
}

Result<std::string> get_git_head(const repo::Context& ctx) {
  auto out = run_child(ctx, "git", {"rev-parse", "HEAD"}, std::chrono::seconds(60));
  if (!out) return fail("git error: " + out.error().message);
  // Git ends the hash with a newline, which must go before the text can serve as a commit name. An
  // empty result is possible and is treated by `reset_to_start` like a missing commit.
  return std::string(text::trim(out->out));
}

Result<void> git_reset_hard(const repo::Context& ctx, std::string_view commit, std::ostream& err) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.now().time_since_epoch()).count();
  // The label is the time in nanoseconds, so resets made one after the other get different labels
  // as long as the clock moves on. A time before 1970 gives 0.
  const std::string label = std::to_string(ns < 0 ? 0 : ns);
  safety_snapshot::RealGit git(ctx.cwd);
  auto kept = safety_snapshot::reset_keeping_work(git, commit, label);
  // Two layers are unpacked here: the outer one says whether the reset worked, the inner one is
  // filled only when there was uncommitted work to keep. In that case the user is told how to get
  // it back.
  if (!kept) return std::unexpected(kept.error());
  if (*kept) err << "  What you had uncommitted is not gone: `git stash apply " << **kept << "`.\n";
  return {};
}

namespace {

// Best effort: without a recorded commit nothing is touched, and a reset that fails is reported
// but does not stop the retry, which then works on the checkout as it stands.
void reset_to_start(const repo::Context& ctx, const OrchestrateWave& wave, std::ostream& err) {
  if (!wave.git_ref_before || wave.git_ref_before->empty()) return;
  if (auto r = git_reset_hard(ctx, *wave.git_ref_before, err); !r) {
    err << "  the checkout was left as-is: " << r.error().message << "\n";
  }
}

}  // namespace

// Takes one step of the retry ladder, chosen by `retry_count`: 0 runs the fix, 1 switches the
// agent, anything higher gives up. True asks the caller to run the same wave again; false means
// the wave failed and the session is paused. With a second agent at hand the count goes 0, 1, 2,
// which makes three attempts.
Result<bool> handle_failure(const repo::Context& ctx, OrchestrationSession& session, std::size_t index,
                            std::string_view base, std::ostream& err) {
  OrchestrateWave& wave = session.waves[index];
  if (wave.retry_count == 0) {
    err << "  [retry 1/3] Running zelk fix...\n";
    // The reset comes before the fix, so that the fix starts from the wave's own commit and its
    // changes are still in the checkout when the agent runs again.
    reset_to_start(ctx, wave, err);
    std::string fixed;
    ZELK_TAKE(fixed, run_zelk_fix(ctx, base));
    // The fix output is appended and saved at once. It lasts until the next attempt, which
    // replaces the log with its own output or error.
    session.waves[index].logs += "\n--- ZELK FIX ---\n" + fixed;
    session.waves[index].status = WaveStatus::Retrying;
    session.waves[index].retry_count = 1;
    if (auto s = save(ctx, session); !s) return std::unexpected(s.error());
    return true;
  }
  if (wave.retry_count == 1) {
    // The first available agent that differs from the assigned one is taken, in the order in which
    // the session lists them.
    std::optional<AgentType> other;
    for (AgentType a : session.agents_available) {
      if (a != wave.assigned_agent) {
        other = a;
        break;
      }
    }
    if (other) {
      err << "  [retry 2/3] Switching agent to " << rec::display(*other) << "...\n";
      reset_to_start(ctx, wave, err);
      wave.assigned_agent = *other;
      wave.status = WaveStatus::Retrying;
      wave.retry_count = 2;
    } else {
      // With no second agent the ladder ends here, after two attempts. `retry_count` stays at 1,
      // so if the wave fails again after a resume it comes back to this step.
      wave.status = WaveStatus::Failed;
      session.status = OrchestrationStatus::Paused;
    }
    if (auto s = save(ctx, session); !s) return std::unexpected(s.error());
    return other.has_value();
  }
  err << "  [fail] Wave " << index + 1 << " failed after 3 attempts. Pausing session.\n";
  reset_to_start(ctx, wave, err);
  // `retry_count` stays at 2. A resume therefore gives this wave one more attempt, and another
  // failure leads straight back here.
  wave.status = WaveStatus::Failed;
  session.status = OrchestrationStatus::Paused;
  if (auto s = save(ctx, session); !s) return std::unexpected(s.error());
  return false;
}

namespace {

// The loop over the waves from `current_wave`. The quiet form (resume) prints none of the run's
// own lines, runs only while the session is running and always sends the full prompt.
Result<void> wave_loop(const repo::Context& ctx, const zelk_agents::Registry& catalog, OrchestrationSession& session,
                       std::string_view base, std::ostream& err, bool quiet) {
  NullBuf null_buf;
  std::ostream null_out(&null_buf);
  // Only `say` is silenced. `handle_failure` gets `err` itself, so the retry and reset lines
  // appear during a resume too.
  std::ostream& say = quiet ? null_out : err;
  // The conversation id of the latest ClaudeCode run that reported one. It lives only as long as
  // this loop and is not stored, so a resume starts without it.
  std::optional<std::string> carried;
  const std::size_t total = session.waves.size();
  auto stopped = [&] {
    if (quiet) return session.status != OrchestrationStatus::Running;
    return session.status == OrchestrationStatus::Cancelled || session.status == OrchestrationStatus::Paused;
  };
  // `current_wave` is the index of the next wave to pass and moves only when one passes. After a
  // failed attempt the loop comes round with the same index, which is how a retry happens.
  while (session.current_wave < total) {
    // A pause or cancel stored by another process since the last save ends the run here.
    if (auto a = rec::adopt_stored_stop(ctx, session); !a) return a;
    if (stopped()) break;
    const std::size_t index = static_cast<std::size_t>(session.current_wave);
    const AgentType agent = session.waves[index].assigned_agent;
    // A conversation from before a GeminiCli wave knows nothing of that wave's work, so it is
    // dropped. The next ClaudeCode wave then starts afresh with the full prompt and its handover.
    if (agent == AgentType::GeminiCli) carried.reset();
    const bool continuation = agent == AgentType::ClaudeCode && carried.has_value();
    {
      const OrchestrateWave& w = session.waves[index];
      say << "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 Wave " << w.id << "/" << total << " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 "
          << w.action << " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81 Agent: " << rec::display(agent)
          << (continuation ? " (resumed)" : "") << " \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\n";
    }
    auto head = get_git_head(ctx);
    // Taken anew before each attempt. If git gives no result the field is emptied, so that a later
    // reset cannot go back to a commit from an older attempt.
    session.waves[index].git_ref_before = head ? std::optional<std::string>(*head) : std::nullopt;
    session.waves[index].status = WaveStatus::Running;
    session.waves[index].started_at = now_secs(ctx);
    session.updated_at = now_secs(ctx);
    if (auto s = save(ctx, session); !s) return s;
    // The save above may have taken in a stop, so this is the last chance to end before an agent
    // run that may last 900 seconds.
    if (stopped()) break;

    std::string prompt;
    // A resumed conversation already had the objective and the constraints, so the short prompt
    // names only the new wave. The quiet form sends the full prompt even when there is a
    // conversation to continue.
    if (continuation && !quiet) {
      const OrchestrateWave& w = session.waves[index];
      prompt = fmt::format(
          "Continue with Wave {} of {}.\n\nACTION: {}\nFILES: {}\nFUNCTIONS: {}\nVERIFY: {}\n\nFocus ONLY on this wave. "
          "Do not modify unrelated files.",
          w.id, total, w.action, joined(w.files), joined(w.functions), w.verify);
    } else {
      prompt = build_agent_prompt(session, session.waves[index], generate_handover(ctx));
    }

    bool passed = false;
    auto invoked = invoke_agent(ctx, catalog, agent, prompt, kWaveAgentTimeoutSecs, carried);
    if (!invoked) {
      say << "  Agent invocation failed: " << invoked.error().message << "\n";
      // An agent that could not be run counts as a failed attempt: there is no review, `passed`
      // stays false and the retry ladder takes over.
      session.waves[index].logs = invoked.error().message;
    } else {
      // A run that reports no id leaves the earlier one in place.
      if (agent == AgentType::ClaudeCode && invoked->conversation_id) carried = invoked->conversation_id;
      session.waves[index].logs = invoked->output;
      session.waves[index].usage = invoked->usage;
      session.waves[index].status = WaveStatus::Validating;
      session.updated_at = now_secs(ctx);
      // Saved before the review, which may itself take long, so the stored session shows what is
      // going on. A stop taken in by this save does not skip the review; the loop looks at it at
      // the top of the next round.
      if (auto s = save(ctx, session); !s) return s;
      say << "  Validating wave " << session.waves[index].id << "...\n";
      auto verdict = validate_wave(ctx, base);
      if (!verdict) {
        say << "  Validation error: " << verdict.error().message << " \xE2\x80\x94 treating as passed\n";
        // A review that gives no result is not held against the wave and uses up no retry. The
        // risk and summary fields keep what they held before.
        passed = true;
      } else {
        session.waves[index].risk_score = verdict->risk;
        session.waves[index].review_summary = verdict->summary;
        // Both conditions are needed to fail a wave. Risk 85 without violations passes, so does
        // risk 69.9 with two violations; risk 70 with one violation fails.
        if (!verdict->violations.empty() && verdict->risk >= 70.0) {
          say << "  FAILED validation (risk: " << shown_risk(verdict->risk) << ", " << verdict->violations.size()
              << " violations)\n";
        } else {
          say << "  PASSED (risk: " << shown_risk(verdict->risk) << "/100)\n";
          passed = true;
        }
      }
    }
    if (passed) {
      session.waves[index].status = WaveStatus::Passed;
      session.waves[index].completed_at = now_secs(ctx);
      // The step forward is saved together with the Passed status, so a later resume begins at the
      // next wave and does not repeat this one.
      session.current_wave += 1;
      session.updated_at = now_secs(ctx);
      if (auto s = save(ctx, session); !s) return s;
      continue;
    }
    auto again = handle_failure(ctx, session, index, base, err);
    if (!again) return std::unexpected(again.error());
    // Giving up is not an error: the loop returns normally, and the caller learns of it from the
    // Paused status that `finish` saves and returns.
    if (!*again) break;
  }
  return {};
}

// The end of a run or resume: completed when every wave passed and nothing stopped it, saved,
// and no longer the active session once completed or cancelled.
Result<OrchestrationSession> finish(const repo::Context& ctx, OrchestrationSession session, std::ostream& say) {
  // Taken in first, so that a stop stored after the last wave is not overwritten by Completed.
  // Such a session stays paused with all waves passed; a resume then finds nothing left to run and
  // completes it.
  if (auto a = rec::adopt_stored_stop(ctx, session); !a) return std::unexpected(a.error());
  if (session.current_wave >= session.waves.size() && session.status == OrchestrationStatus::Running) {
    session.status = OrchestrationStatus::Completed;
    say << "\nOrchestration complete \xE2\x80\x94 all " << session.waves.size() << " waves passed.\n";
  }
  session.updated_at = now_secs(ctx);
  if (auto s = save(ctx, session); !s) return std::unexpected(s.error());
  // A paused session keeps the active pointer, because `resume_session` finds it through the
  // active session.
  if (session.status == OrchestrationStatus::Completed || session.status == OrchestrationStatus::Cancelled) {
    rec::clear_active_pointer(ctx);
  }
  return session;
}

}  // namespace

// Progress is counted from the status of each task or wave and not from `current_wave`. `substr`
// starts at 0, so an id shorter than 8 characters is shown whole and does not throw.
std::string session_line(const OrchestrationSession& session) {
  if (session.mode == rec::OrchestrateMode::Duo) {
    std::size_t done = 0;
    for (const auto& t : session.tasks) done += t.status == rec::TaskStatus::Done ? 1 : 0;
    return fmt::format("Session: {} | Status: {} | Progress: {}/{} tasks done", session.id.substr(0, 8),
                       rec::display(session.status), done, session.tasks.size());
  }
  std::size_t passed = 0;
  for (const auto& w : session.waves) passed += w.status == WaveStatus::Passed ? 1 : 0;
  return fmt::format("Session: {} | Status: {} | Progress: {}/{} waves passed", session.id.substr(0, 8),
                     rec::display(session.status), passed, session.waves.size());
}

Result<OrchestrationSession> run(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                                 std::string_view objective, const AssignmentStrategy& strategy, std::string_view base,
                                 std::ostream& err) {
  std::vector<AgentType> available;
  ZELK_TAKE(available, report_agent_availability(catalog, err));
  err << "Phase 1: Planning \xE2\x80\x94 decomposing objective...\n";
  const std::vector<PlannedWave> plan = decompose_objective(ctx, objective);
  err << "Phase 2: Assigning " << plan.size() << " waves to agents...\n";
  const std::vector<AgentType> agents = assign_agents(plan, strategy, available);

  OrchestrationSession session;
  session.id = uuid::v4();
  session.objective = std::string(objective);
  session.strategy = strategy;
  session.status = OrchestrationStatus::Running;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    OrchestrateWave w;
    w.id = i + 1;
    w.action = plan[i].action;
    w.files = plan[i].files;
    w.functions = plan[i].functions;
    w.verify = plan[i].verify;
    // Guards against a manual list shorter than the plan: with three waves and one listed agent,
    // waves 2 and 3 go to ClaudeCode.
    w.assigned_agent = i < agents.size() ? agents[i] : AgentType::ClaudeCode;
    session.waves.push_back(std::move(w));
  }
  session.created_at = session.updated_at = now_secs(ctx);
  // Stored with the session because `handle_failure` picks the second agent from this list, also
  // in a later resume that does not look for agents again.
  session.agents_available = available;
  session.mode = rec::OrchestrateMode::Wave;
  if (auto s = rec::save_session(ctx, session); !s) return std::unexpected(s.error());

  err << "Phase 3: Executing " << session.waves.size() << " waves...\n\n";
  for (const auto& w : session.waves) {
    err << "  Wave " << w.id << ": " << w.action << " \xE2\x86\x92 " << rec::display(w.assigned_agent) << "\n";
  }
  err << "\n";
  // An error leaves without `finish`, so the stored session stays as the last successful save left
  // it, and the active pointer is not cleared.
  if (auto l = wave_loop(ctx, catalog, session, base, err, false); !l) return std::unexpected(l.error());
  return finish(ctx, std::move(session), err);
}

Result<OrchestrationSession> resume_session(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                                            std::string_view base, std::ostream& err) {
  auto active = rec::get_active_session(ctx);
  if (!active) return std::unexpected(active.error());
  if (!*active) return fail("No active orchestration session");
  OrchestrationSession session = std::move(**active);
  if (session.status != OrchestrationStatus::Paused) {
    return fail("Session is not paused (status: " + std::string(rec::display(session.status)) + ")");
  }
  session.status = OrchestrationStatus::Running;
  session.updated_at = now_secs(ctx);
  // The plain save is needed here: the store still says Paused, and the adopting save would take
  // that in as a stop and undo the resume.
  if (auto s = rec::save_session(ctx, session); !s) return std::unexpected(s.error());
  if (auto l = wave_loop(ctx, catalog, session, base, err, true); !l) return std::unexpected(l.error());
  NullBuf null_buf;
  std::ostream quiet(&null_buf);
  return finish(ctx, std::move(session), quiet);
}

}  // namespace zelk::orchestrate_run
