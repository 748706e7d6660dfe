#pragma once
// How a staged change measures up against the approved contract: changed
// symbols sorted into requested and unexpected, protected or exported symbols
// removed, cut calls to protected symbols, and the violations with severity.

#include <string>
#include <string_view>
#include <vector>

#include "guard/verify_intent/contract.hpp"
#include "guard/verify_intent/dependents.hpp"
#include "guard/verify_intent/scan.hpp"

namespace zelk::verify_intent::verdict {

enum class Severity { blocking, advisory };
enum class Finding {
  protected_export_removed,
  protected_call_removed,
  protected_symbol_changed,
  unapproved_symbol_changed,
  out_of_scope_file,
};

std::string_view name(Severity s);
std::string_view name(Finding f);

struct Violation {
  Finding finding = Finding::protected_export_removed;
  Severity severity = Severity::blocking;
  std::string symbol;
  std::string file;
  std::string kind;
  bool exported = false;
  std::string reason;

  bool operator==(const Violation&) const = default;
};

struct Verdict {
  std::string goal;
  std::string agent;
  std::string session;
  std::string worktree;
  std::string baseline;
  std::vector<std::string> requested_changed;
  std::vector<std::string> unexpected_changed;
  std::vector<std::string> protected_removed;
  std::vector<std::string> severed_calls;
  std::vector<Violation> violations;

  bool blocked() const;
};

// Keys in the order of the fields; the finding and the severity by name.
Json to_json(const Violation& v);
Json to_json(const Verdict& v);

// The removal, change and scope passes over the two tables.
Verdict evaluate(const IntentContract& contract, const SymbolTable& baseline, const SymbolTable& current);
// Adds one blocking violation per cut call and its "caller -> callee" text.
void record_severed(Verdict& verdict, const std::vector<SeveredCall>& calls);

}  // namespace zelk::verify_intent::verdict
