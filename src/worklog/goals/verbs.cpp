// The `zelk goals` verbs over the ledger store and the proof.

#include "worklog/goals/verbs.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "worklog/goals/goals.hpp"
#include "worklog/goals/proof.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::goals::cli {

namespace stdfs = std::filesystem;
using model::Verdict;

namespace {

// ANSI styles, written only when the stream takes colour.
struct Paint {
  bool on = false;
  // Wraps text in an ANSI style when on, so code 31 gives ESC[31m, the text, then ESC[0m; when off
  // the text comes back unchanged. The closing 0 resets all styles at once, so wrapping text that
  // already holds a wrapped part ends the outer style early.
  std::string wrap(std::string_view code, std::string_view text) const {
    if (!on) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
  }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string blue(std::string_view t) const { return wrap("34", t); }
  std::string cyan(std::string_view t) const { return wrap("36", t); }
};

// The symbol and the words shown for a verdict; both are views of string literals, so a Look can
// be copied and kept freely.
struct Look {
  std::string_view symbol, words;
};
// Unknown leaves the switch and shares the last return with values outside the enumerators. With
// no default label, a compiler's switch warning can point here when a Verdict is added.
Look look_of(Verdict v) {
  switch (v) {
    case Verdict::Verified: return {"●", "built and checked"};
    case Verdict::Partial: return {"◐", "almost there"};
    case Verdict::NotWired: return {"○", "not started yet"};
    case Verdict::Unknown: break;
  }
  return {"○", "not checked yet"};
}
// Takes the glyph from look_of and adds only the colour, so a new verdict needs a case in both
// switches. NotWired and Unknown share the same circle; with colour off only the words printed
// beside it tell them apart.
std::string symbol(const Paint& p, Verdict v) {
  const auto s = look_of(v).symbol;
  switch (v) {
    case Verdict::Verified: return p.green(s);
    case Verdict::Partial: return p.yellow(s);
    case Verdict::NotWired: return p.red(s);
    case Verdict::Unknown: break;
  }
  return p.dim(s);
}

std::string pretty(const Json& v) { return json::dump_pretty(v) + "\n"; }

// An empty working directory is answered here with kNotInProject, before discover_repo_root is
// asked.
Result<stdfs::path> root_of(const Io& io) {
  if (io.ctx.cwd.empty()) return fail(std::string(kNotInProject));
  return discover_repo_root(io.ctx.cwd);
}

// Turns what the user typed into a goal id for show, why and link. A reference starting with goal_
// is taken as an id only when the store has it; everything else, an unknown goal_ id included, is
// treated as goal text and goes through upsert_by_text, the call prove and add also make.
Result<std::string> resolve_goal_id(const Io& io, const stdfs::path& root, std::string_view reference) {
  if (reference.size() >= 5 && reference.starts_with("goal_") && store::get(root, reference))
    return std::string(reference);
  auto goal = store::upsert_by_text(io.ctx, root, reference);
  if (!goal) return std::unexpected(std::move(goal.error()));
  return goal->id;
}

// The first 12 hex digits of the head commit. A root that does not open as a repository, or has no
// head commit, gives nullopt, and the run is then recorded without a commit instead of failing.
std::optional<std::string> head_short(const stdfs::path& root) {
  auto repo = git::open(root, git::Search::exact);
  if (!repo) return std::nullopt;
  auto head = git::head_commit(repo->get());
  if (!head) return std::nullopt;
  return head->hex().substr(0, 12);
}

// The agent named by the environment. A value that is not valid UTF-8 counts as absent, because
// JSON text cannot carry it.
std::optional<std::string> agent_id(const Io& io) {
  auto id = io.ctx.var("ZELK_AGENT_ID");
  if (!id || !json::is_valid_utf8(*id)) return std::nullopt;
  return id;
}

// Prints the proof outcome for people. It checks the presence and type of the fields it reads
// itself, so a check entry with a missing or odd field still prints what it has. An outcome with
// an error string prints only that, on the error stream.
void print_outcome_report(const Io& io, std::string_view text, const Json& outcome, Verdict verdict) {
  const Paint p{io.colour_out}, e{io.colour_err};
  if (auto err = outcome.find("error"); err != outcome.end() && err->is_string()) {
    io.err << e.red("✗") << " " << err->get<std::string>() << "\n";
    return;
  }
  io.out << "\n" << symbol(p, verdict) << " " << p.bold(text) << "\n";
  io.out << "  " << p.dim(look_of(verdict).words) << "\n\n";
  if (auto checks = outcome.find("checks"); checks != outcome.end() && checks->is_array()) {
    for (const Json& c : *checks) {
      if (!c.is_object()) continue;
      // The type is tested first because reading a non-boolean value as bool makes the JSON
      // library throw; such a check counts as not passed.
      const bool passed = c.value("passed", Json(false)).is_boolean() && c.value("passed", false);
      std::string place;
      if (auto f = c.find("file"); f != c.end() && f->is_string() && !f->get_ref<const std::string&>().empty()) {
        std::string where = "  " + f->get<std::string>();
        auto line = c.find("line");
        if (line != c.end() && (line->is_number_unsigned() || (line->is_number_integer() && line->get<std::int64_t>() >= 0)))
          where += ":" + std::to_string(line->get<std::uint64_t>());
        place = p.dim(where);
      }
      auto reason = c.find("reason");
      io.out << "  " << (passed ? p.green("✓") : p.dim("·")) << " "
             << (reason != c.end() && reason->is_string() ? reason->get<std::string>() : "") << place << "\n";
    }
  }
  io.out << "\n  " << p.bold(std::to_string(proof::outcome_count(outcome, "passed"))) << " of "
         << proof::outcome_count(outcome, "total") << " parts in place\n";
}

// Takes the front run as the newest, so the runs must be kept newest first. The pointer reaches
// into the record and lasts only as long as that record and its run list stay unchanged; null
// means the goal was never run.
const model::GoalRun* newest(const model::GoalRecord& g) { return g.runs.empty() ? nullptr : &g.runs.front(); }

}  // namespace

// Upserts the goal, links the task if one is given, gets the requirements, proves them, records
// the run and only then prints. Each store failure returns at once, so what earlier steps stored
// stays in place while no report is printed.
Result<void> prove(const Io& io, std::string_view text, const std::optional<std::string>& task, bool json) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  auto goal = store::upsert_by_text(io.ctx, root, text);
  if (!goal) return std::unexpected(std::move(goal.error()));
  const Paint e{io.colour_err};
  if (task) {
    // A task that is not on the board does not stop the proof; link treats the same case as an
    // error. With JSON wanted the notice is left out altogether.
    if (auto t = active::task_tuple(io.ctx, root, *task)) {
      if (auto linked = store::link_task(io.ctx, root, goal->id, t->id, t->seq); !linked) return linked;
    } else if (!json) {
      io.err << e.dim("•") << " " << fmt::format("couldn't find task {} on the board — proving anyway", *task) << "\n";
    }
  }
  std::vector<model::Requirement> requirements;
  // Stored requirements are reused, so the provider is asked only while the goal has none. An
  // empty stored list counts as none and is worked out again.
  if (goal->decomposition && !goal->decomposition->requirements.empty()) {
    requirements = goal->decomposition->requirements;
  } else {
    if (!json) io.err << "  " << e.dim("↳") << " working out what this goal needs (one time)…\n";
    auto made = proof::decompose_goal_with_context(io.provider, io.ctx.cwd, text, std::nullopt);
    if (!made) {
      // The JSON form keeps the goal, checks, counts and verdict even on failure, with zero counts
      // and the error added. The message is printed here and the call then returns success, with
      // no run recorded.
      if (json) {
        Json out = Json::object();
        out["goal"] = std::string(text);
        out["checks"] = Json::array();
        out["passed"] = 0u;
        out["total"] = 0u;
        out["verdict"] = "unknown";
        out["error"] = std::string(proof::kNoRequirements);
        io.out << pretty(out);
      } else {
        io.err << e.red("✗") << " " << proof::kNoRequirements << "\n";
      }
      return {};
    }
    requirements = *made;
    // Stored before the proof, so a later failure does not cost the decomposition: the next prove
    // or why starts from these requirements.
    if (auto stored = store::set_decomposition(io.ctx, root, goal->id,
                                               model::Decomposition{requirements, store::now_ms(io.ctx), "auditor"});
        !stored)
      return stored;
  }
  // The proof is made in the working directory, while the ledger calls use the discovered root;
  // the two differ when the command runs in a subfolder.
  const Json outcome = proof::prove_requirements_at(io.ctx.cwd, std::nullopt, text, requirements);
  model::GoalRun run;
  run.run_key = "adhoc";
  run.label = "Manual check";
  run.agent_id = agent_id(io);
  // Verdict and counts come from the same outcome that is printed below, so the ledger and the
  // report agree.
  run.verdict = proof::outcome_verdict(outcome);
  run.ok = proof::outcome_count(outcome, "passed");
  run.total = proof::outcome_count(outcome, "total");
  run.commit = head_short(root);
  run.trigger = "manual";
  run.files = files_from_outcome(outcome);
  run.at = store::now_ms(io.ctx);
  // Recording comes before printing, so a report on the screen means the run is in the ledger.
  if (auto recorded = store::record_run(io.ctx, root, goal->id, run); !recorded) return recorded;
  if (json) io.out << pretty(outcome);
  else print_outcome_report(io, text, outcome, run.verdict);
  return {};
}

Result<void> list(const Io& io, bool json) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  const auto goals = store::load(root);
  // This comes before the empty check, so JSON readers get the serialised goals even when there
  // are none, never the hint meant for people.
  if (json) {
    io.out << model::write_pretty(goals) << "\n";
    return {};
  }
  const Paint p{io.colour_out};
  if (goals.empty()) {
    io.out << p.blue("ℹ") << " No goals tracked yet. Try: " << p.cyan("zelk goals prove \"<what you're building>\"")
           << "\n";
    return {};
  }
  io.out << p.bold("🎯") << " " << goals.size() << " goal" << (goals.size() == 1 ? "" : "s") << "\n\n";
  for (const auto& g : goals) {
    const model::GoalRun* run = newest(g);
    // A goal without runs is shown as Unknown, with the dim circle and the words "not checked
    // yet".
    const Verdict v = run ? run->verdict : Verdict::Unknown;
    io.out << symbol(p, v) << " " << g.text;
    if (g.task_seq) io.out << p.dim(fmt::format("  ZELK-{}", *g.task_seq));
    io.out << "\n  ";
    std::string words(look_of(v).words);
    // Counts are added only when the run had parts, so a run with a total of 0 shows its words
    // alone instead of "0 of 0 parts".
    if (run && run->total != 0) words += fmt::format(" — {} of {} parts", run->ok, run->total);
    io.out << p.dim(words) << "\n\n";
  }
  return {};
}

// Shows what the ledger holds, without proving anything: the verdict and counts are those of the
// newest run and may be older than the code on disk. why proves again.
Result<void> show(const Io& io, std::string_view reference, bool json) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  std::string id;
  ZELK_TAKE(id, resolve_goal_id(io, root, reference));
  auto g = store::get(root, id);
  if (!g) return fail("Goal not found.");
  if (json) {
    io.out << model::write_pretty(*g) << "\n";
    return {};
  }
  const Paint p{io.colour_out};
  const model::GoalRun* run = newest(*g);
  const Verdict v = run ? run->verdict : Verdict::Unknown;
  io.out << symbol(p, v) << " " << p.bold(g->text) << "\n  " << p.dim(look_of(v).words) << "\n";
  if (g->task_seq) io.out << "  part of task " << p.cyan(fmt::format("ZELK-{}", *g->task_seq)) << "\n";
  io.out << "\n";
  if (g->decomposition) {
    io.out << "  " << p.bold("What it needs:") << "\n";
    // Each requirement prints its node name, followed by the call it must make when one is set.
    for (const auto& r : g->decomposition->requirements) {
      io.out << "    · " << r.node_name;
      if (r.must_call) io.out << p.dim(" → ") << *r.must_call;
      io.out << "\n";
    }
    io.out << "\n";
  }
  if (run && run->total != 0)
    io.out << "  " << p.bold(std::to_string(run->ok)) << " of " << run->total << " parts in place\n";
  if (run && !run->files.empty()) io.out << "  delivered in: " << p.dim(zelk::text::join(run->files, ", ")) << "\n";
  if (run && run->commit) io.out << "  last checked at commit " << p.dim(*run->commit) << "\n";
  return {};
}

// Proves the goal again from its stored requirements and prints the fresh outcome. Unlike prove it
// asks no provider for requirements and does not call record_run, so list and show go on reporting
// the last recorded run.
Result<void> why(const Io& io, std::string_view reference, bool json) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  std::string id;
  ZELK_TAKE(id, resolve_goal_id(io, root, reference));
  auto g = store::get(root, id);
  if (!g) return fail("Goal not found.");
  // The same test as in prove: an absent or empty requirement list means there is nothing to prove
  // from, and the user is sent to prove.
  if (g->decomposition && !g->decomposition->requirements.empty()) {
    const Json outcome = proof::prove_requirements_at(io.ctx.cwd, std::nullopt, g->text, g->decomposition->requirements);
    if (json) io.out << pretty(outcome);
    else print_outcome_report(io, g->text, outcome, proof::outcome_verdict(outcome));
    return {};
  }
  if (json) {
    Json out = Json::object();
    out["goal"] = g->text;
    out["verdict"] = "unknown";
    out["error"] = "Not checked yet — run `zelk goals prove` first.";
    io.out << json::dump(out) << "\n";
  } else {
    const Paint p{io.colour_out};
    io.out << p.blue("ℹ") << " This goal hasn't been checked yet. Run " << p.cyan("zelk goals prove") << " first.\n";
  }
  return {};
}

Result<void> link(const Io& io, std::string_view reference, std::string_view task) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  std::string id;
  ZELK_TAKE(id, resolve_goal_id(io, root, reference));
  // Looked up after the goal is resolved; here the task is the whole point of the command, so not
  // finding it is an error.
  auto t = active::task_tuple(io.ctx, root, task);
  if (!t) return fail(fmt::format("Couldn't find task {} on the board.", task));
  if (auto linked = store::link_task(io.ctx, root, id, t->id, t->seq); !linked) return linked;
  const Paint p{io.colour_out};
  io.out << p.green("✓") << " Linked goal to " << p.cyan(task) << "\n";
  return {};
}

Result<void> add(const Io& io, std::string_view text, const std::optional<std::string>& task,
                 const std::vector<std::string>& checks, bool json) {
  stdfs::path root;
  ZELK_TAKE(root, root_of(io));
  auto goal = store::upsert_by_text(io.ctx, root, text);
  if (!goal) return std::unexpected(std::move(goal.error()));
  // The checks are trimmed and blank ones dropped, so " builds " and "" leave just "builds".
  std::vector<std::string> cleaned;
  for (const auto& c : checks)
    if (auto t = zelk::text::trim(c); !t.empty()) cleaned.emplace_back(t);
  // With no check left set_acceptance is not called, so adding a known goal again without checks
  // does not replace its acceptance list with an empty one.
  if (!cleaned.empty())
    if (auto set = store::set_acceptance(io.ctx, root, goal->id, cleaned); !set) return set;
  // Stays empty when no task is given, when it is blank and when the board does not have it; the
  // goal is added all the same and the JSON shows task_seq as null.
  std::optional<std::uint64_t> seq;
  if (task)
    if (auto trimmed = zelk::text::trim(*task); !trimmed.empty())
      if (auto t = active::task_tuple(io.ctx, root, trimmed)) {
        if (auto linked = store::link_task(io.ctx, root, goal->id, t->id, t->seq); !linked) return linked;
        seq = t->seq;
      }
  if (json) {
    Json out = Json::object();
    out["id"] = goal->id;
    out["text"] = goal->text;
    out["checks"] = cleaned;
    out["task_seq"] = seq ? Json(*seq) : Json(nullptr);
    io.out << json::dump(out) << "\n";
  } else {
    const Paint p{io.colour_out};
    io.out << p.green("✓") << " Added goal " << p.cyan(goal->text) << "\n";
  }
  return {};
}

}  // namespace zelk::goals::cli
