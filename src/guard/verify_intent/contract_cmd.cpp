/*
 * Carries out the three contract verbs, from opening the repository to the printed result.
 * `run_approve` builds a new contract from its arguments, saves it over the one on record and then
 * arms the commit hook. `run_show` prints the record, and `run_amend` loads it, adds approved
 * removals and saves it again. The contract file is the state they share, so an approval has to
 * come first for the other two to have something to work on.
 */
#include "guard/verify_intent/contract_cmd.hpp"

#include <algorithm>

#include "guard/staged_index/staged_index.hpp"
#include "guard/verify_intent/contract.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"
#include "zelk_hooks/hook_installer.hpp"

namespace zelk::verify_intent {

namespace {

// Gives nullopt when HEAD does not resolve, as in a repository without commits.
std::optional<std::string> head_id(git_repository* repo) {
  auto oid = git::resolve(repo, "HEAD");
  if (!oid) return std::nullopt;
  return oid->hex();
}

}  // namespace

Result<int> run_approve(const Invocation& inv, const ApproveArgs& a, std::string_view program,
                        std::chrono::system_clock::time_point now, std::ostream& out) {
  const Style& os = inv.out_style;
  auto repo = staged_index::open(inv.cwd, std::nullopt);
  if (!repo) return fail("not a git repository.");
  const auto root = staged_index::root_of(repo->get());
  std::string baseline;
  if (a.baseline) {
    // A given baseline is stored as written, so a branch name stays a name. The default is the id
    // behind HEAD, which later commits do not move.
    baseline = *a.baseline;
  } else if (auto id = head_id(repo->get())) {
    baseline = *id;
  } else {
    return fail("no HEAD to take a baseline from — make one commit first.");
  }
  // `approved_removals` is left empty: a new approval starts without the removals that were
  // granted by amending the previous one.
  IntentContract c;
  c.goal = a.goal;
  c.allowed_symbols = a.allow;
  c.protected_symbols = a.protect;
  c.allowed_paths = a.path;
  c.baseline = baseline;
  c.agent = a.agent;
  c.session = a.session;
  c.worktree = a.worktree;
  c.approved_at = time::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(now), time::Digits::autosi, false);
  // Saved before the hook is armed, so a failed write does not leave a newly armed gate without
  // its contract.
  if (auto saved = contract::save(root, c); !saved) {
    return fail(fmt::format("could not write the contract: {}", saved.error().message));
  }
  // A hook that cannot be armed does not fail the command, since the contract is already on disk.
  // The reason is kept for the report and the status stays 0.
  std::optional<std::string> gate_error;
  if (!a.no_hook) {
    if (auto armed = zelk_hooks::HookInstaller::arm_intent_gate(root, program); !armed)
      gate_error = armed.error().message;
  }
  if (a.json) {
    Json j = contract::to_json(c);
    // With `no_hook` this is false and `gate_error` is absent; after a failed arming it is false
    // and `gate_error` says why.
    j["gate_armed"] = !a.no_hook && !gate_error;
    if (gate_error) j["gate_error"] = *gate_error;
    out << json::dump_pretty(j) << "\n";
    return 0;
  }
  out << "\n" << os.bold_green("INTENT APPROVED") << "\n";
  out << detail_line("Goal", c.goal) << "\n";
  if (!c.allowed_symbols.empty()) out << detail_line("Allowed to change", text::join(c.allowed_symbols, ", ")) << "\n";
  if (!c.protected_symbols.empty()) out << detail_line("Must preserve", text::join(c.protected_symbols, ", ")) << "\n";
  if (!c.allowed_paths.empty()) out << detail_line("Scope", text::join(c.allowed_paths, ", ")) << "\n";
  out << detail_line("Agent", c.agent) << "\n";
  // At most 12 characters are shown: a full commit id is cut, while "main" is printed whole.
  out << detail_line("Baseline", c.baseline.substr(0, std::min<std::size_t>(12, c.baseline.size()))) << "\n";
  std::string gate;
  if (gate_error)
    gate = os.red("not armed — " + *gate_error);
  else if (a.no_hook)
    gate = os.dim("not armed (--no-hook) — run `zelk verify-intent --staged` yourself");
  else
    gate = os.green("armed on pre-commit");
  out << detail_line("Commit gate", gate) << "\n\n";
  return 0;
}

Result<int> run_show(const Invocation& inv, bool as_json, std::ostream& out) {
  auto repo = staged_index::open(inv.cwd, std::nullopt);
  if (!repo) return fail("not a git repository.");
  const auto c = contract::load(staged_index::root_of(repo->get()));
  // A damaged contract ends here too, because `load` gives nullopt for it. JSON output is then the
  // literal null, so a reader still gets a valid document, and the status is 1 in both forms.
  if (!c) {
    if (as_json)
      out << "null\n";
    else
      out << inv.out_style.dim("—") << " no approved intent on record for this repository.\n";
    return 1;
  }
  if (as_json) {
    out << json::dump_pretty(contract::to_json(*c)) << "\n";
    return 0;
  }
  out << "\n" << inv.out_style.bold("APPROVED INTENT") << "\n";
  out << detail_line("Goal", c->goal) << "\n";
  if (!c->allowed_symbols.empty()) out << detail_line("May change", text::join(c->allowed_symbols, ", ")) << "\n";
  if (!c->allowed_paths.empty()) out << detail_line("Within", text::join(c->allowed_paths, ", ")) << "\n";
  // Unlike the other lists, this row is printed even when the list is empty.
  out << detail_line("Must preserve", text::join(c->protected_symbols, ", ")) << "\n";
  if (!c->approved_removals.empty())
    out << detail_line("Removal approved", text::join(c->approved_removals, ", ")) << "\n";
  out << detail_line("Agent", c->agent) << "\n";
  out << detail_line("Approved", c->approved_at) << "\n\n";
  return 0;
}

Result<int> run_amend(const Invocation& inv, const std::vector<std::string>& removals, bool as_json,
                      std::ostream& out) {
  auto repo = staged_index::open(inv.cwd, std::nullopt);
  if (!repo) return fail("not a git repository.");
  const auto root = staged_index::root_of(repo->get());
  auto c = contract::load(root);
  if (!c) return fail("no approved intent to amend.");
  // Names on record are skipped, as are repeats within one call: with a on record, the removals a,
  // b, b leave a, b.
  for (const auto& name : removals)
    if (std::find(c->approved_removals.begin(), c->approved_removals.end(), name) == c->approved_removals.end())
      c->approved_removals.push_back(name);
  // Only the removals differ from what was loaded; the baseline and the approval time stay those
  // of the original approval.
  if (auto saved = contract::save(root, *c); !saved) {
    return fail(fmt::format("could not write the contract: {}", saved.error().message));
  }
  // The JSON form gives the whole contract, the text form just the names asked for in this call,
  // including those already on record.
  if (as_json)
    out << json::dump_pretty(contract::to_json(*c)) << "\n";
  else
    out << "\n" << inv.out_style.bold_yellow("INTENT AMENDED") << " removal approved for: " << text::join(removals, ", ")
        << "\n\n";
  return 0;
}

}  // namespace zelk::verify_intent
