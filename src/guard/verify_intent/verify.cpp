/*
 * Runs the intent check from repository to exit status. run_verify loads the contract, scans the
 * baseline tree and the git index into symbol tables, and hands both to judge, which adds cut
 * calls to the table comparison. The finished verdict goes to exactly one of three reports: JSON,
 * the blocked text or the verified text. The blocked text and the JSON parse the baseline again,
 * only when they need to list dependents of a removed symbol.
 */
#include "guard/verify_intent/verify.hpp"

#include <fmt/format.h>

#include "guard/staged_index/staged_index.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::verify_intent {

// The match is by substring and the first hit wins, so a kind containing both "class" and
// "function" gives "class". A kind with none of these words, such as the "file" of a scope
// finding, gives "symbol".
std::string_view plain_kind(std::string_view kind) {
  auto has = [&](std::string_view s) { return kind.find(s) != std::string_view::npos; };
  if (has("class")) return "class";
  if (has("method")) return "method";
  if (has("struct")) return "struct";
  if (has("interface")) return "interface";
  if (has("function") || has("arrow") || has("declarator")) return "function";
  return "symbol";
}

using verdict::Finding;
using verdict::Severity;
using verdict::Violation;

// Expects a blocked verdict, since the closing line always says the commit is blocked.
void print_failed(std::ostream& out, const Style& st, git_repository* repo, std::string_view baseline,
                  const verdict::Verdict& v, const SymbolTable& base, const SymbolTable& cur) {
  // These point into v.violations, so the verdict must not change while they are in use.
  std::vector<const Violation*> blocking, advisory;
  for (const auto& x : v.violations) (x.severity == Severity::blocking ? blocking : advisory).push_back(&x);
  out << "\n" << st.bold_red("INTENT VERIFICATION FAILED") << "\n";
  out << "\n" << st.bold("Requested") << "\n  " << v.goal << "\n";
  out << "\n" << st.bold("Unexpected semantic change") << "\n";
  for (const auto* x : blocking) {
    if (x->finding == Finding::protected_call_removed)
      out << fmt::format("  Call removed, {} still present:", plain_kind(x->kind)) << "\n";
    else
      out << fmt::format("  Deleted {}{}:", x->exported ? "exported " : "", plain_kind(x->kind)) << "\n";
    out << "  " << st.bold_yellow(x->symbol + "()") << "\n";
  }
  if (!base.empty()) {
    std::optional<std::vector<models::AstNode>> nodes;  // parsed once, for every section
    for (const auto* x : blocking) {
      // The callee of a cut call is still in the tree, so it has no orphaned dependents to list.
      if (x->finding == Finding::protected_call_removed) continue;
      auto it = base.find(x->symbol);
      if (it == base.end()) continue;
      if (!nodes) {
        auto parsed = nodes_in_tree(repo, baseline);
        // A failed parse becomes an empty node list. The report then carries on to its reasons and
        // advice, and the parse is not tried again for the next symbol.
        nodes = parsed ? std::move(*parsed) : std::vector<models::AstNode>{};
      }
      const auto deps = dependents_in(*nodes, x->symbol, it->second.file, cur);
      if (deps.empty()) continue;
      out << "\n" << st.bold("Affected code") << "  " << st.yellow(x->symbol + "()") << "\n";
      std::size_t by_name = 0;
      for (const auto& d : deps) {
        std::string indent;
        // Two spaces per level on top of a fixed two: depth 2 puts the name after six spaces.
        for (std::uint32_t k = 0; k < d.depth; ++k) indent += "  ";
        out << indent << "  " << d.name << "()   " << st.dim(d.file) << "\n";
        // Counted so that the note below can tell the reader how many entries rest on the name
        // alone.
        if (d.confidence == EdgeConfidence::name_only) ++by_name;
      }
      if (by_name > 0)
        out << "  " << st.dim(fmt::format("{} of these matched on name alone — check them by hand.", by_name)) << "\n";
    }
  }
  out << "\n" << st.bold("Reason") << "\n";
  for (const auto* x : blocking) out << "  " << x->reason << "\n";
  if (!advisory.empty()) {
    out << "\n" << st.dim("Also worth knowing") << "\n";
    // At most six advisories are printed, so with eight the last two appear only in the JSON form.
    for (std::size_t i = 0; i < advisory.size() && i < 6; ++i) {
      const auto* x = advisory[i];
      // evaluate gives advisory severity to three findings; the last label covers the remaining
      // one, unapproved_symbol_changed.
      const char* label = x->finding == Finding::out_of_scope_file          ? "out of scope"
                          : x->finding == Finding::protected_symbol_changed ? "asked to preserve"
                                                                            : "not requested";
      out << "  " << st.dim(fmt::format("[{}]", label)) << " " << x->symbol << "\n";
    }
  }
  out << "\n" << st.bold("What you can do") << "\n";
  for (const auto* x : blocking)
    out << "  " << st.green("zelk restore-symbol " + x->symbol) << "  " << st.dim("put it back from the approved baseline")
        << "\n";
  out << "  " << st.green("zelk intent-contract amend --approve-removal <name>") << "  "
      << st.dim("approve it deliberately") << "\n";
  out << "\n" << st.bold_red("Commit blocked.") << "\n\n";
}

// Meant for a verdict that is not blocked. The count of removed exports is then 0, because
// evaluate adds a blocking violation with each name it puts on that list.
void print_verified(std::ostream& out, const Style& st, const std::filesystem::path& root, const verdict::Verdict& v) {
  out << "\n" << st.bold_green("INTENT VERIFIED") << "\n";
  out << detail_line("Requested functions changed", std::to_string(v.requested_changed.size())) << "\n";
  out << detail_line("Unexpected functions changed", std::to_string(v.unexpected_changed.size())) << "\n";
  out << detail_line("Protected exports removed", std::to_string(v.protected_removed.size())) << "\n";
  // The test line is optional: a result that cannot be read or parsed, or has no text under
  // "summary", leaves the line out and does not affect the outcome.
  if (auto text = fs::read_file(repo::Layout(root).test_result(), fs::ReadOptions{.max_bytes = 1 << 20})) {
    if (auto doc = json::parse(*text); doc && doc->is_object()) {
      auto it = doc->find("summary");
      if (it != doc->end() && it->is_string()) out << detail_line("Tests", it->get<std::string>()) << "\n";
    }
  }
  if (!v.agent.empty()) out << detail_line("Agent", v.agent) << "\n";
  if (!v.worktree.empty()) out << detail_line("Worktree", v.worktree) << "\n";
  bool heading = false;
  for (const auto& x : v.violations) {
    // Other advisories get no line of their own here; changed symbols among them show only in the
    // count of unexpected changes.
    if (x.finding != Finding::protected_symbol_changed) continue;
    if (!heading) {
      out << "\n" << st.bold("You asked to preserve these, and they changed") << "\n";
      heading = true;
    }
    out << "  " << st.yellow(x.symbol + "()") << "   " << st.dim(x.file) << "\n";
  }
  if (heading) out << "  " << st.dim("Still present, so nothing is broken — read the diff before you ship it.") << "\n";
  out << "\n" << st.green("Commit allowed") << "\n\n";
}

// The hash comparison in evaluate cannot see a lost call, because the callee itself is unchanged.
// This compares the direct callers of each protected symbol before and after instead.
verdict::Verdict judge(git_repository* repo, const IntentContract& c, const SymbolTable& base,
                       const SymbolTable& cur) {
  verdict::Verdict v = verdict::evaluate(c, base, cur);
  std::vector<SeveredCall> cut;
  std::vector<std::string> kept;
  for (const auto& p : c.protected_symbols)
    if (cur.contains(p)) kept.push_back(p);
  if (!kept.empty()) {
    auto base_nodes = nodes_in_tree(repo, c.baseline);
    auto cur_nodes = nodes_in_index(repo);
    // Both sides must have nodes. Against an empty current graph, each baseline caller still in
    // the table would look as if it had dropped its call.
    if (base_nodes && cur_nodes && !base_nodes->empty() && !cur_nodes->empty()) {
      const auto base_graph = callgraph::ReverseGraph::build(*base_nodes);
      const auto cur_graph = callgraph::ReverseGraph::build(*cur_nodes);
      for (const auto& p : kept) {
        const std::string& file = cur.at(p).file;
        const auto before = direct_callers(base_graph, p, file);
        if (before.empty()) continue;
        const auto after = direct_callers(cur_graph, p, file);
        for (const auto& [caller, confidence] : before) {
          if (after.contains(caller)) continue;
          // A caller that is gone altogether has not cut a call. With callers a, b and c before
          // and only a now, b still present and c deleted, the one cut recorded is from b.
          auto it = cur.find(caller);
          if (it == cur.end()) continue;
          cut.push_back(SeveredCall{p, caller, it->second.file, confidence});
        }
      }
      // Sorted before recording, because record_severed adds violations in the order it is given.
      sort_severed(cut);
    }
  }
  // This can turn a passing verdict into a blocked one, so it has to come before anyone asks
  // blocked.
  verdict::record_severed(v, cut);
  return v;
}

Json verdict_json(git_repository* repo, std::string_view baseline, const verdict::Verdict& v,
                  const SymbolTable& base, const SymbolTable& cur) {
  Json j = verdict::to_json(v);
  // Advisories do not count against this: a verdict with only those still passes.
  j["passed"] = !v.blocked();
  Json deps = Json::object();
  std::optional<std::vector<models::AstNode>> nodes;
  // Only removed symbols get an entry; the callee of a cut call does not.
  for (const auto& name : v.protected_removed) {
    auto it = base.find(name);
    if (it == base.end()) continue;
    // The baseline is parsed at the first removed symbol and reused for the rest. If parsing
    // fails, an empty node list stands in and the JSON is still written.
    if (!nodes) {
      auto parsed = nodes_in_tree(repo, baseline);
      nodes = parsed ? std::move(*parsed) : std::vector<models::AstNode>{};
    }
    Json entry = Json::object();
    entry["defined_in"] = it->second.file;
    entry["dependents"] = to_json(dependents_in(*nodes, name, it->second.file, cur));
    deps[name] = std::move(entry);
  }
  // Set even when nothing was removed, as an empty object, so readers can rely on the key.
  j["dependents"] = std::move(deps);
  return j;
}

// Nothing is written to out until both scans and the judgement are done, so a failure on the way
// leaves no partial report.
Result<int> run_verify(const Invocation& inv, bool as_json, std::ostream& out) {
  auto repo = staged_index::open(inv.cwd, inv.git_index_file);
  if (!repo) return fail("not a git repository.");
  const auto root = staged_index::root_of(repo->get());
  auto loaded = contract::load_checked(root);
  if (auto* damaged = std::get_if<contract::Damaged>(&loaded)) {
    // A contract that does not read never opens the gate.
    return fail(fmt::format("the intent contract {} cannot be read: {}", contract::path(root).string(), damaged->why));
  }
  auto* c = std::get_if<IntentContract>(&loaded);
  // Having no contract is not a failure: the status is 0, and the JSON has only a "status" key,
  // without "passed".
  if (!c) {
    if (as_json)
      out << "{\"status\":\"no_contract\"}\n";
    else
      out << inv.out_style.dim("—") << " no approved intent on record — nothing to verify against.\n";
    return 0;
  }
  // A baseline or index that cannot be scanned ends the command with an error. Treating it as an
  // empty table would report false removals or miss real ones.
  auto base = scan_tree(repo->get(), c->baseline);
  if (!base) return fail(fmt::format("could not read the approved baseline: {}", base.error().message));
  auto cur = scan_index(repo->get());
  if (!cur) return fail(fmt::format("could not read the git index: {}", cur.error().message));
  const auto v = judge(repo->get(), *c, *base, *cur);
  const bool blocked = v.blocked();
  if (as_json)
    out << json::dump_pretty(verdict_json(repo->get(), c->baseline, v, *base, *cur)) << "\n";
  else if (blocked)
    print_failed(out, inv.out_style, repo->get(), c->baseline, v, *base, *cur);
  else
    print_verified(out, inv.out_style, root, v);
  // The status depends on the verdict alone, so the JSON and text forms exit alike.
  return blocked ? 1 : 0;
}

}  // namespace zelk::verify_intent
