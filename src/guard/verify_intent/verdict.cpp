#include "guard/verify_intent/verdict.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace zelk::verify_intent::verdict {

std::string_view name(Severity s) { return s == Severity::blocking ? "blocking" : "advisory"; }

std::string_view name(Finding f) {
  switch (f) {
    case Finding::protected_export_removed: return "protected_export_removed";
    case Finding::protected_call_removed: return "protected_call_removed";
    case Finding::protected_symbol_changed: return "protected_symbol_changed";
    case Finding::unapproved_symbol_changed: return "unapproved_symbol_changed";
    case Finding::out_of_scope_file: return "out_of_scope_file";
  }
  return "";
}

bool Verdict::blocked() const {
  return std::any_of(violations.begin(), violations.end(),
                     [](const Violation& v) { return v.severity == Severity::blocking; });
}

Json to_json(const Violation& v) {
  Json j = Json::object();
  j["finding"] = name(v.finding);
  j["severity"] = name(v.severity);
  j["symbol"] = v.symbol;
  j["file"] = v.file;
  j["kind"] = v.kind;
  j["exported"] = v.exported;
  j["reason"] = v.reason;
  return j;
}

Json to_json(const Verdict& v) {
  Json j = Json::object();
  j["goal"] = v.goal;
  j["agent"] = v.agent;
  j["session"] = v.session;
  j["worktree"] = v.worktree;
  j["baseline"] = v.baseline;
  j["requested_changed"] = v.requested_changed;
  j["unexpected_changed"] = v.unexpected_changed;
  j["protected_removed"] = v.protected_removed;
  j["severed_calls"] = v.severed_calls;
  Json arr = Json::array();
  for (const auto& x : v.violations) arr.push_back(to_json(x));
  j["violations"] = std::move(arr);
  return j;
}

namespace {

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

Verdict evaluate(const IntentContract& c, const SymbolTable& base, const SymbolTable& cur) {
  Verdict v;
  if (!base.empty()) {
    for (const auto& [name, b] : base) {
      if (cur.contains(name)) continue;
      const bool is_protected = has(c.protected_symbols, name);
      if (!is_protected && !b.exported) continue;
      if (has(c.approved_removals, name)) continue;
      v.protected_removed.push_back(name);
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
      if (it == base.end() || it->second.content_hash == cf.content_hash) continue;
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
        v.requested_changed.push_back(name);
      }
    }
  }
  if (!c.allowed_paths.empty() && !cur.empty()) {
    std::set<std::string> reported;
    auto scope = [&](const std::vector<std::string>& names) {
      for (const auto& name : names) {
        auto it = cur.find(name);
        if (it == cur.end()) continue;
        const std::string& f = it->second.file;
        if (std::any_of(c.allowed_paths.begin(), c.allowed_paths.end(),
                        [&](const std::string& p) { return f.starts_with(p); }))
          continue;
        if (!reported.insert(f).second) continue;
        v.violations.push_back(Violation{Finding::out_of_scope_file, Severity::advisory, f, f, "file", false,
                                         fmt::format("{} is outside the approved scope.", f)});
      }
    };
    scope(v.requested_changed);
    scope(v.unexpected_changed);
  }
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
    v.violations.push_back(Violation{
        Finding::protected_call_removed, Severity::blocking, s.callee, s.file, "function", true,
        fmt::format("{} called {} in the approved baseline and no longer does. Both are still in the tree, so "
                    "nothing looks deleted — but {} was on the preserve list and now runs for one caller fewer.",
                    s.caller, s.callee, s.callee)});
  }
  std::sort(v.severed_calls.begin(), v.severed_calls.end());
  v.severed_calls.erase(std::unique(v.severed_calls.begin(), v.severed_calls.end()), v.severed_calls.end());
}

}  // namespace zelk::verify_intent::verdict
