#pragma once
// The semantic pull-request review: what changed between a base revision and
// HEAD, at the level of parsed definitions, checked against the invariant
// rules, the latest checkpoint's intent and call graph, and the taste rules.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pr/pr_review/humanize.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

struct git_repository;
struct git_tree;

namespace zelk::pr {

// The taste check of a tree diff: one text per violation, of the form
// "{file}: {reason} (rule: {template}, confidence {:.2})". Absent when the
// taste rules are not available; a failing check gives no lines.
using TasteCheck = std::function<std::vector<std::string>(git_repository*, const git_tree* base, const git_tree* head)>;

struct ReviewOptions {
  bool json = false;     // return the document instead of printing the report
  bool verbose = false;  // list every undocumented name in the report
  bool colour = false;
  TasteCheck taste;
  std::ostream* out = nullptr;  // the terminal report goes here
};

// Everything one run computed, for the terminal report and the document.
struct ReviewResult {
  std::string base;
  std::vector<ChangeRow> changes;
  std::map<std::string, std::uint64_t> unverified_kinds;
  std::vector<std::string> undocumented;
  std::vector<std::string> invariant_violations;
  std::vector<std::string> blast;  // in the set's order
  std::vector<std::string> taste_findings;
  std::uint64_t risk_score = 0;
  std::string risk_label;
  std::string summary;
  std::vector<HumanFinding> findings;
  std::vector<ChangeIntent> change_intents;
};

std::string risk_label(std::uint64_t score);
// The document of a run: the twelve report members and `omni_graph_impact`.
Json report_json(const ReviewResult& result);

// Reviews HEAD of the repository at ctx.cwd against `base`. In JSON mode the
// indented document is returned (and saved under .zelk/reviews); otherwise
// the report is printed and nothing is returned. A base beginning with "-"
// is refused: it would read as an option wherever the base reaches git.
Result<std::optional<std::string>> run_review(const repo::Context& ctx, std::string_view base,
                                              const ReviewOptions& options);

void print_report(std::ostream& out, const ReviewResult& result, bool verbose, bool colour);

}  // namespace zelk::pr
