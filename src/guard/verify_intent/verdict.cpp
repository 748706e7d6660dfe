/*
 * Compares a baseline symbol table with the current one under a contract and turns each difference
 * into a finding with a severity. evaluate fills the verdict in three passes, removals, changes
 * and scope, and the scope pass reads the lists the change pass has just filled. record_severed
 * then appends cut calls to the same verdict, so blocked gives the final answer only after both
 * have run. Verdicts and violations become JSON through two field tables, which name enum values
 * by the same strings they are read back from.
 */
#include "guard/verify_intent/verdict.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "zelk/json_record.hpp"

namespace zelk::verify_intent::verdict {

// Any value other than blocking reads as advisory.
std::string_view name(Severity s) { return s == Severity::blocking ? "blocking" : "advisory"; }

// These strings are what goes into the JSON and what by_name matches on reading, so rewording one
// changes the stored form.
std::string_view name(Finding f) {
  switch (f) {
    case Finding::protected_export_removed: return "protected_export_removed";
    case Finding::protected_call_removed: return "protected_call_removed";
    case Finding::protected_symbol_changed: return "protected_symbol_changed";
    case Finding::unapproved_symbol_changed: return "unapproved_symbol_changed";
    case Finding::out_of_scope_file: return "out_of_scope_file";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

// Advisory violations alone leave this false, as does an empty list. One blocking entry is enough
// to make it true.
bool Verdict::blocked() const {
  return std::any_of(violations.begin(), violations.end(),
                     [](const Violation& v) { return v.severity == Severity::blocking; });
}

namespace {

// Reads one of an enum's names back into the enum.
template <class E, std::size_t N>
auto by_name(const std::array<E, N>& all) {
  // The array is captured by value, so the returned reader does not depend on the argument of
  // by_name staying alive.
  return [all](const json::Node& node) -> Result<E> {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = name(all[i]);
    auto text = json::as_variant(node, names);
    if (!text) return std::unexpected(std::move(text.error()));
    for (E e : all)
      if (name(e) == *text) return e;
    // The accepted text came from names, which was filled from the same array, so the loop is
    // expected to have returned already.
    return fail("unreachable");
  };
}

// A new enumerator needs an entry here as well as in name: a finding left out would still be
// written to JSON but would not be offered as a choice when reading.
constexpr std::array kFindings{Finding::protected_export_removed, Finding::protected_call_removed,
                               Finding::protected_symbol_changed, Finding::unapproved_symbol_changed,
                               Finding::out_of_scope_file};
constexpr std::array kSeverities{Severity::blocking, Severity::advisory};

// Overload resolution on name picks the right function, so one writer serves both enums.
struct ByName {
  template <class E>
  Json operator()(E e) const {
    return Json(name(e));
  }
};

const json::Record<Violation>& violation_record() {
  // Built on the first call and shared afterwards, so the returned reference stays valid for later
  // callers.
  static const json::Record<Violation> record{
      {.type_name = "struct Violation"},
      {
          json::field("finding", &Violation::finding, by_name(kFindings), json::Need::required, ByName{}),
          json::field("severity", &Violation::severity, by_name(kSeverities), json::Need::required, ByName{}),
          json::field("symbol", &Violation::symbol, json::as_text),
          json::field("file", &Violation::file, json::as_text),
          json::field("kind", &Violation::kind, json::as_text),
          json::field("exported", &Violation::exported, json::as_bool),
          json::field("reason", &Violation::reason, json::as_text),
      }};
  return record;
}

Result<Violation> read_violation(const json::Node& node) { return violation_record().read(node); }

struct Violations {
  Json operator()(const std::vector<Violation>& all) const {
    Json out = Json::array();
    for (const auto& v : all) out.push_back(violation_record().write(v));
    return out;
  }
};

const json::Record<Verdict>& verdict_record() {
  static const json::Record<Verdict> record{
      {.type_name = "struct Verdict"},
      {
          json::field("goal", &Verdict::goal, json::as_text),
          json::field("agent", &Verdict::agent, json::as_text),
          json::field("session", &Verdict::session, json::as_text),
          json::field("worktree", &Verdict::worktree, json::as_text),
          json::field("baseline", &Verdict::baseline, json::as_text),
          json::field("requested_changed", &Verdict::requested_changed, json::text_list),
          json::field("unexpected_changed", &Verdict::unexpected_changed, json::text_list),
          json::field("protected_removed", &Verdict::protected_removed, json::text_list),
          json::field("severed_calls", &Verdict::severed_calls, json::text_list),
          json::field(
              "violations", &Verdict::violations,
              [](const json::Node& n) { return json::as_list(n, read_violation); }, json::Need::optional,
              Violations{}),
      }};
  return record;
}

}  // namespace

Json to_json(const Violation& v) { return violation_record().write(v); }

Json to_json(const Verdict& v) { return verdict_record().write(v); }

namespace {

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Symbols are matched by name across the tables, so a renamed symbol counts as one removed and one
// added.
Verdict evaluate(const IntentContract& c, const SymbolTable& base, const SymbolTable& cur) {
  Verdict v;
  // An empty current table does not skip this pass: each exported or protected baseline symbol
  // then counts as removed unless its removal was approved.
  if (!base.empty()) {
    for (const auto& [name, b] : base) {
      if (cur.contains(name)) continue;
      const bool is_protected = has(c.protected_symbols, name);
      // A symbol that is neither protected nor exported may vanish without a finding.
      if (!is_protected && !b.exported) continue;
      // Approval outweighs protection: a name on both lists is not reported.
      if (has(c.approved_removals, name)) continue;
      v.protected_removed.push_back(name);
      // File, kind and export flag come from the baseline entry, because the current table no
      // longer has one. The initialiser is positional and must follow the field order of
      // Violation.
      v.violations.push_back(Violation{
          Finding::protected_export_removed, Severity::blocking, name, b.file, b.kind, b.exported,
          is_protected ? fmt::format("The task required {} to remain unchanged.", name)
                       : fmt::format("{} is part of this module's public interface and the task did not authorise "
                                     "removing it.",
                                     name)});
    }
  }
  if (!cur.empty()) {
    for (const auto& [name, cf] : cur) {
      auto it = base.find(name);
      // A symbol missing from the baseline is new and goes on no list. Only the content hash
      // decides what changed, so a symbol that merely moved to another file is not a change.
      if (it == base.end() || it->second.content_hash == cf.content_hash) continue;
      // Protection is tested before the allowed list, so a symbol on both is reported as
      // protected.
      if (has(c.protected_symbols, name)) {
        v.unexpected_changed.push_back(name);
        v.violations.push_back(Violation{
            Finding::protected_symbol_changed, Severity::advisory, name, cf.file, cf.kind, cf.exported,
            fmt::format("{} was on the preserve list and its logic changed. It is still here, so the commit is not "
                        "blocked — but nobody approved rewriting it.",
                        name)});
      } else if (!c.allowed_symbols.empty() && !has(c.allowed_symbols, name)) {
        v.unexpected_changed.push_back(name);
        v.violations.push_back(Violation{Finding::unapproved_symbol_changed, Severity::advisory, name, cf.file,
                                         cf.kind, cf.exported,
                                         fmt::format("{} changed but was not part of the approved request.", name)});
      } else {
        // An empty allowed list sets no limit, so each changed symbol that is not protected lands
        // here.
        v.requested_changed.push_back(name);
      }
    }
  }
  // Scope is judged only for symbols that changed and still exist; added and removed ones are not
  // looked at. No allowed paths means no scope check.
  if (!c.allowed_paths.empty() && !cur.empty()) {
    std::set<std::string> reported;
    auto scope = [&](const std::vector<std::string>& names) {
      for (const auto& name : names) {
        auto it = cur.find(name);
        if (it == cur.end()) continue;
        const std::string& f = it->second.file;
        // An allowed path is a plain text prefix: "src/guard/" admits "src/guard/a.cpp".
        if (std::any_of(c.allowed_paths.begin(), c.allowed_paths.end(),
                        [&](const std::string& p) { return f.starts_with(p); }))
          continue;
        // The set outlives both calls of scope, so a file holding three changed symbols, even
        // split over both lists, gives one violation.
        if (!reported.insert(f).second) continue;
        // The finding is about the file, so its path also stands in the symbol field.
        v.violations.push_back(Violation{Finding::out_of_scope_file, Severity::advisory, f, f, "file", false,
                                         fmt::format("{} is outside the approved scope.", f)});
      }
    };
    scope(v.requested_changed);
    scope(v.unexpected_changed);
  }
  // Only the name lists are sorted; violations stay in the order the passes found them.
  std::sort(v.requested_changed.begin(), v.requested_changed.end());
  std::sort(v.unexpected_changed.begin(), v.unexpected_changed.end());
  std::sort(v.protected_removed.begin(), v.protected_removed.end());
  v.goal = c.goal;
  v.agent = c.agent;
  v.session = c.session;
  v.worktree = c.worktree;
  v.baseline = c.baseline;
  return v;
}

void record_severed(Verdict& v, const std::vector<SeveredCall>& calls) {
  for (const auto& s : calls) {
    v.severed_calls.push_back(fmt::format("{} -> {}", s.caller, s.callee));
    // The violation is filed under the callee, the symbol on the preserve list, while the caller
    // appears in the reason.
    v.violations.push_back(Violation{
        Finding::protected_call_removed, Severity::blocking, s.callee, s.file, "function", true,
        fmt::format("{} called {} in the approved baseline and no longer does. Both are still in the tree, so "
                    "nothing looks deleted — but {} was on the preserve list and now runs for one caller fewer.",
                    s.caller, s.callee, s.callee)});
  }
  // Sorting comes first because unique drops only adjacent repeats. The same call given twice
  // leaves one text here but two violations.
  std::sort(v.severed_calls.begin(), v.severed_calls.end());
  v.severed_calls.erase(std::unique(v.severed_calls.begin(), v.severed_calls.end()), v.severed_calls.end());
}

}  // namespace zelk::verify_intent::verdict
