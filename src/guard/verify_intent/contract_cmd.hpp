#pragma once
// `zelk intent-contract approve | show | amend`: record, print and widen the
// approved intent contract.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "guard/verify_intent/verify.hpp"

namespace zelk::verify_intent {

struct ApproveArgs {
  std::string goal;
  std::vector<std::string> allow;
  std::vector<std::string> protect;
  std::vector<std::string> path;
  std::string agent;
  std::string session;
  std::string worktree;
  std::optional<std::string> baseline;
  bool no_hook = false;
  bool json = false;
};

// Each verb gives its exit status, or the failure the command ends on as its "✗" line.
// `program` is the path the armed pre-commit hook runs; `now` the approval time.
Result<int> run_approve(const Invocation& inv, const ApproveArgs& args, std::string_view program,
                        std::chrono::system_clock::time_point now, std::ostream& out);
Result<int> run_show(const Invocation& inv, bool json, std::ostream& out);
Result<int> run_amend(const Invocation& inv, const std::vector<std::string>& removals, bool json, std::ostream& out);

}  // namespace zelk::verify_intent
