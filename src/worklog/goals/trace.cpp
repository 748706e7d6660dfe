// Goal tracing: requirements, the proof against a checkpoint, the report.

#include "worklog/goals/trace.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "code/checkpoint/store.hpp"
#include "code/parser/models.hpp"
#include "worklog/goals/proof.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::goals::trace {

namespace {

using model::Requirement;

// Adds terminal colour codes when on, and otherwise returns the text unchanged, so callers need
// not ask whether colour is wanted.
struct Paint {
  bool on = false;
  std::string wrap(std::string_view code, std::string_view t) const {
    // The closing code resets all attributes, so painted text placed inside other painted text
    // would end the outer colour early.
    return on ? fmt::format("\x1b[{}m{}\x1b[0m", code, t) : std::string(t);
  }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
};

// A failure has the same keys as a finished proof plus "error", so readers need no second layout.
// Its counts are 0 of 0, which are equal, so a reader must look at "error" before comparing them.
Json error_result(std::string_view goal, std::string_view message) {
  Json out = Json::object();
  out["goal"] = std::string(goal);
  out["checks"] = Json::array();
  // Unsigned on purpose: count_of accepts only numbers stored as unsigned.
  out["passed"] = 0u;
  out["total"] = 0u;
  out["verdict"] = "unknown";
  out["error"] = std::string(message);
  return out;
}

// The shared prover states a missing repository as a "reason"; this result
// carries every failure in "error", where readers of the proof look.
Json with_error_key(Json result) {
  // An "error" already present wins and the result stays as it is. A "reason" that is not a string
  // is left in place too.
  if (result.is_object() && !result.contains("error"))
    if (auto r = result.find("reason"); r != result.end() && r->is_string()) {
      // Copied before the erase, which invalidates the iterator r.
      const std::string message = r->get<std::string>();
      result.erase("reason");
      result["error"] = message;
    }
  return result;
}

// Pads with dashes to the width and gives the odd one to the right: the 23 characters of "
// SEMANTIC PROOF REPORT " leave 37, so 18 go before and 19 after. Lengths are taken before
// painting, so colour codes do not count. They are bytes, which fits the plain ASCII titles used
// here.
std::string centred(std::string_view title, std::size_t width, const Paint& p) {
  // Without the comparison, a title longer than the width would wrap the unsigned subtraction
  // round to a huge number of dashes.
  const std::size_t fill = title.size() < width ? width - title.size() : 0;
  const std::size_t before = fill / 2;
  return std::string(before, '-') + p.wrap("1;34", title) + std::string(fill - before, '-');
}

std::string text_or(const Json& o, std::string_view key, std::string_view fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

bool is_true(const Json& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A missing, negative or non-integer value counts as zero.
std::uint64_t count_of(const Json& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The decomposed requirements of the goal over a catalogue, remembered;
// nothing when the model gives none.
std::optional<std::vector<Requirement>> decomposed(const repo::Context& ctx, atlas::ContentProvider* provider,
                                                   std::string_view goal, const std::optional<std::string>& catalog,
                                                   bool grounded_here) {
  // The catalogue is used only on the grounded path. The other one gets the working directory
  // instead, and its caller passes no catalogue.
  auto made = grounded_here ? proof::decompose_goal_grounded(provider, goal, std::nullopt, catalog)
                            : proof::decompose_goal_with_context(provider, ctx.cwd, goal, std::nullopt);
  // Stored here so that both ways of asking the model fill the ledger, and the next proof of this
  // goal can find the list through curated_requirements.
  if (made) remember_requirements(ctx, goal, *made);
  return made;
}

}  // namespace

std::optional<std::vector<Requirement>> curated_requirements(const repo::Context& ctx, std::string_view goal) {
  const auto root = discover_repo_root(ctx.cwd);
  const std::string id = store::id_for_text(goal);
  for (const auto& record : store::load(root)) {
    // The id is computed from the record's text and not taken from its id field, so a goal matches
    // by its present wording even if its line carries another id.
    if (store::id_for_text(record.text) != id) continue;
    // The first record that matches decides. If it has no requirements the search ends, and the
    // caller goes on to ask the model.
    if (!record.decomposition || record.decomposition->requirements.empty()) return std::nullopt;
    return proof::canonical_requirements(record.decomposition->requirements);
  }
  return std::nullopt;
}

void remember_requirements(const repo::Context& ctx, std::string_view goal, const std::vector<Requirement>& requirements) {
  const auto root = discover_repo_root(ctx.cwd);
  // The upsert must come first, because set_decomposition needs the id and reports success without
  // writing anything when no goal has it. If the ledger holds the goal in other case or spacing,
  // its text is replaced by this one.
  auto record = store::upsert_by_text(ctx, root, goal);
  if (!record) return;
  // Remembering spares the next proof a model call; one the ledger refuses is asked again then.
  (void)store::set_decomposition(ctx, root, record->id,
                                 model::Decomposition{requirements, store::now_ms(ctx), std::string("auditor")});
}

// Requirements in the ledger come first and spare the model call; the provider is asked only when
// there are none. If it gives none either, the result is an error in the usual layout and no check
// is made.
Json prove_goal_structured(const repo::Context& ctx, atlas::ContentProvider* provider, std::string_view goal) {
  auto requirements = curated_requirements(ctx, goal);
  if (!requirements) requirements = decomposed(ctx, provider, goal, std::nullopt, false);
  if (!requirements) return error_result(goal, proof::kNoRequirements);
  // The shared prover opens the repository itself, so its failure comes back inside the result and
  // has to be moved to the "error" key.
  return with_error_key(proof::prove_requirements_at(ctx.cwd, std::nullopt, goal, *requirements));
}

Json prove_goal_structured_at(const repo::Context& ctx, atlas::ContentProvider* provider, std::string_view goal,
                              std::string_view commit) {
  auto repo = git::open(ctx.cwd, git::Search::exact);
  if (!repo) return error_result(goal, proof::kNotARepository);
  // Works on the repository handle held by repo, which therefore has to outlive it.
  checkpoint::CheckpointStore store(repo->get());
  auto data = store.get_checkpoint_for_commit(std::string(commit));
  if (!data) return error_result(goal, kNoSnapshotAtCommit);
  auto requirements = curated_requirements(ctx, goal);
  if (!requirements)
    requirements = decomposed(ctx, provider, goal, proof::symbol_catalog_from(data->ast_nodes, goal, std::nullopt), true);
  if (!requirements) return error_result(goal, proof::kNoRequirements);
  return proof::check_requirements_against(goal, *requirements, data->ast_nodes);
}

void render_prove_report(std::ostream& err, bool colour, std::string_view goal, const Json& result) {
  const Paint p{colour};
  // Has to come before the counts are compared: an error result holds 0 of 0 and would otherwise
  // be announced as proven.
  if (result.is_object())
    if (auto e = result.find("error"); e != result.end() && e->is_string()) {
      err << p.red("✗") << " " << e->get<std::string>() << "\n";
      return;
    }
  err << "\n" << centred(" SEMANTIC PROOF REPORT ", 60, p) << "\n";
  // A named empty object, because doc and check are references that may be bound to it for the
  // rest of the function. An entry of the wrong type then reads as one with no keys.
  const Json none = Json::object();
  const Json& doc = result.is_object() ? result : none;
  if (auto checks = doc.find("checks"); checks != doc.end() && checks->is_array())
    for (const Json& c : *checks) {
      const Json& check = c.is_object() ? c : none;
      const std::string name = text_or(check, "node_name", "unknown");
      const std::string type = text_or(check, "node_type", "Logic");
      // A check without a true "exists" is reported as missing, and its stub and wiring values are
      // not looked at.
      if (!is_true(check, "exists")) {
        err << fmt::format("{} {} '{}' is missing from the AST!\n", p.red("✗"), type, name);
      } else if (is_true(check, "is_stub")) {
        err << fmt::format("{} {} '{}' exists but is a {}!\n", p.yellow("⚠️"), type, name, p.wrap("1;31", "STUB"));
      } else {
        err << fmt::format("{} {} '{}' exists and is substantive.\n", p.green("✓"), type, name);
        const std::string callee = text_or(check, "must_call", "");
        // The wiring line appears only if "wired" is a boolean. A requirement without a callee
        // needs no such line, and a missing value must not read as "not wired".
        if (auto w = check.find("wired"); w != check.end() && w->is_boolean()) {
          if (w->get<bool>()) err << fmt::format("  {} Properly wired to '{}'\n", p.dim("↳"), p.green(callee));
          else err << fmt::format("  {} {} NOT wired to '{}'\n", p.dim("↳"), p.red("✗"), p.yellow(callee));
        }
      }
    }
  err << centred(" END REPORT ", 60, p) << "\n\n";
  const std::uint64_t passed = count_of(doc, "passed"), total = count_of(doc, "total");
  // The closing line rests on the counts and not on the "verdict" key: 5 of 5 prints as proven, 2
  // of 5 as not proven with both numbers.
  if (passed == total)
    err << fmt::format("{} Goal '{}' is {}!\n", p.bold("🛡️ "), goal, p.wrap("1;32", "MATHEMATICALLY PROVEN"));
  else
    err << fmt::format("{} Goal '{}' is {} ({} of {} semantic links verified).\n", p.bold("❌"), goal,
                       p.wrap("1;31", "NOT PROVEN"), passed, total);
}

void goal_trace(const Io& io, std::string_view goal, const std::optional<std::string>& at, bool json) {
  // This branch returns before anything is written to err, so out receives just the JSON document,
  // errors included.
  if (json) {
    const Json result = at ? prove_goal_structured_at(io.ctx, io.provider, goal, *at)
                           : prove_goal_structured(io.ctx, io.provider, goal);
    io.out << json::dump_pretty(result) << "\n";
    return;
  }
  const Paint p{io.colour_err};
  io.err << p.bold("🧪") << " " << p.wrap("1;36", "Zelk Prover: Verifying Goal Achievement:") << " " << p.yellow(goal)
         << "\n";
  if (at) io.err << "  " << p.dim("↳") << " Anchoring proof to commit " << p.dim(*at) << "...\n";
  else io.err << "  " << p.dim("↳") << " Analyzing behavioral requirements via local context...\n";
  // The three progress lines are written before the proof is even started; they announce the work
  // and do not follow its steps.
  io.err << "  " << p.dim("↳") << " Scanning Merkle-Graph for logic nodes and wiring...\n";
  const Json result = at ? prove_goal_structured_at(io.ctx, io.provider, goal, *at)
                         : prove_goal_structured(io.ctx, io.provider, goal);
  render_prove_report(io.err, io.colour_err, goal, result);
}

}  // namespace zelk::goals::trace
