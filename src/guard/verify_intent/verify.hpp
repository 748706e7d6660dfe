#pragma once
// `zelk verify-intent`: the staged change judged against the approved intent
// contract, printed for a person or as JSON; and the reports it prints.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "guard/verify_intent/style.hpp"
#include "guard/verify_intent/verdict.hpp"

struct git_repository;

namespace zelk::verify_intent {

// What a run of an intent-gate command knows of its process.
struct Invocation {
  std::filesystem::path cwd;
  std::optional<std::string> git_index_file;  // GIT_INDEX_FILE
  Style out_style;                            // styles allowed on standard output
  Style err_style;                            // ... and on standard error
};

// "class", "method", "struct", "interface", "function" or "symbol".
std::string_view plain_kind(std::string_view kind);

void print_failed(std::ostream& out, const Style& st, git_repository* repo, std::string_view baseline,
                  const verdict::Verdict& v, const SymbolTable& base, const SymbolTable& cur);
void print_verified(std::ostream& out, const Style& st, const std::filesystem::path& root, const verdict::Verdict& v);

// The verdict with the call-graph check for cut calls to protected symbols.
verdict::Verdict judge(git_repository* repo, const IntentContract& c, const SymbolTable& base,
                       const SymbolTable& cur);
// The verdict's JSON with "passed" and "dependents" added.
Json verdict_json(git_repository* repo, std::string_view baseline, const verdict::Verdict& v,
                  const SymbolTable& base, const SymbolTable& cur);

// The command: the exit status (1 when the change is blocked), or the failure the
// command ends on as its "✗" line.
Result<int> run_verify(const Invocation& inv, bool json, std::ostream& out);

}  // namespace zelk::verify_intent
