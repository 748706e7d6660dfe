// The terminal form of a review.

#include <fmt/format.h>
#include <algorithm>
#include <ostream>
#include <string>

#include "pr/pr_review/engine.hpp"
#include "zelk/paint.hpp"

namespace zelk::pr {
namespace {

// Gives the 80-column separator that print_report puts between its sections. The line is built
// before it is dimmed, so any styling wraps the dashes and does not count towards their number.
std::string rule(const term::Paint& p) {
  std::string line(80, '-');
  return p.dim(line);
}

}  // namespace

// Writes the report from top to bottom in one pass and changes nothing in the review. Sections
// without data are either left out or replaced by a line saying that all is well. The score and
// its label arrive ready made; here they only select colours and wording.
void print_report(std::ostream& out, const ReviewResult& r, bool verbose, bool colour) {
  term::Paint p{colour};
  // The title is 24 characters wide with its two outer spaces, so 28 + 24 + 28 makes the same 80
  // columns that rule() draws. A change to the title needs new dash counts.
  out << "\n" << std::string(28, '-') << p.wrap("1;34", " SEMANTIC REVIEW REPORT ") << std::string(28, '-') << "\n\n";
  out << fmt::format("{} {} logic nodes changed.\n", p.bold("🗂️ "), r.changes.size());
  out << fmt::format("\n{}\n", p.white(r.summary));
  if (!r.findings.empty()) {
    out << fmt::format("\n{} {}\n", p.bold("📋"), p.bold_cyan("What to look at"));
    for (const auto& f : r.findings) {
      // These defaults serve any severity not matched below, so an unknown one is still printed,
      // as "fyi".
      std::string icon = "⚪", tag = p.dim("fyi");
      // The comma operator keeps both assignments in one statement under the unbraced if; a
      // semicolon between them would cut off the else branches.
      if (f.severity == "critical") icon = "🔴", tag = p.red("must");
      else if (f.severity == "warning") icon = "🟠", tag = p.yellow("review");
      else if (f.severity == "advisory") icon = "🔵", tag = p.blue("style");
      // The count shows from two upwards: 3 gives " ×3", while 1 gives an empty string. The
      // leading space belongs to the string, so nothing is left over when it is empty.
      std::string count = f.count >= 2 ? p.dim(fmt::format(" ×{}", f.count)) : std::string();
      std::string where;
      // A line is shown only along with a file: "(app.py:12)" with both, "(app.py)" without a
      // line, and nothing when the file is absent.
      if (f.file) where = " " + p.dim(f.line ? fmt::format("({}:{})", *f.file, *f.line) : fmt::format("({})", *f.file));
      out << fmt::format("  {} [{}] {}{}{}\n", icon, tag, p.bold_white(f.title), count, where);
      out << fmt::format("      {}\n", p.dim(f.detail));
      if (f.suggestion) out << fmt::format("      {} {}\n", p.green("→"), p.green(*f.suggestion));
    }
  }
  // Looks ahead for one intent with a reason, so that the heading is not printed above an empty
  // list.
  bool any_why = false;
  for (const auto& c : r.change_intents) any_why = any_why || c.why.has_value();
  if (any_why) {
    out << fmt::format("\n{} {}\n", p.bold("🧭"), p.bold_cyan("Why these changes"));
    for (const auto& c : r.change_intents) {
      // The reason is dereferenced below, so intents without one must be skipped here.
      if (!c.why) continue;
      out << fmt::format("  {} {} {}\n", p.blue("•"), p.bold_white(c.file), p.dim(fmt::format("— {}", c.what)));
      out << fmt::format("      {}\n", p.white(*c.why));
    }
  }
  out << "\n" << rule(p) << "\n";
  bool renamed = false;
  // The same look-ahead as for the reasons: the heading needs at least one renamed entry.
  for (const auto& c : r.changes) renamed = renamed || c.action == "renamed";
  if (renamed) {
    out << fmt::format("\n{} {}:\n", p.bold("🔄"), p.wrap("1;34", "Logical Renames/Moves"));
    for (const auto& c : r.changes)
      if (c.action == "renamed")
        out << fmt::format("  {} {} {}\n", p.blue("•"), p.bold_white(c.name), p.dim(fmt::format("({})", c.file)));
  }
  // The kinds choose between the warning and the all-verified line, while the names listed under
  // the warning come from r.undocumented.
  if (!r.unverified_kinds.empty()) {
    std::string kinds;
    // The separator goes in front of all but the first entry: 3 of kind "function" followed by 2
    // of kind "method" give "3 functions, 2 methods".
    for (const auto& [kind, n] : r.unverified_kinds) kinds += (kinds.empty() ? "" : ", ") + fmt::format("{} {}s", n, kind);
    out << fmt::format("{} Undocumented changes: {}\n", p.wrap("1;31", "🚨"), kinds);
    // Of 12 names, five are printed and the line after them says 7 more; verbose prints all 12.
    // The explicit template argument is needed because the literal 5 is an int and size() is not.
    std::size_t shown = verbose ? r.undocumented.size() : std::min<std::size_t>(5, r.undocumented.size());
    for (std::size_t i = 0; i < shown; ++i) out << fmt::format("  {} {}\n", p.dim("↳"), p.red(r.undocumented[i]));
    if (!verbose && r.undocumented.size() > 5)
      out << fmt::format("  {} ...and {} more (run with --verbose to see all)\n", p.dim("↳"), r.undocumented.size() - 5);
  } else {
    out << fmt::format("{} All logic changes verified against stated intent.\n", p.green("🛡️ "));
  }
  if (!r.invariant_violations.empty()) {
    out << fmt::format("\n{} {} Architectural Invariant Violations!\n", p.wrap("1;31", "❌"), r.invariant_violations.size());
    // The heading gives the full number, but the list stops at five, with verbose too.
    for (std::size_t i = 0; i < r.invariant_violations.size() && i < 5; ++i)
      out << fmt::format("  • {}\n", p.yellow(r.invariant_violations[i]));
  } else {
    out << fmt::format("{} All architectural invariants satisfied.\n", p.green("🏛️ "));
  }
  if (!r.taste_findings.empty()) {
    out << fmt::format("\n{} {} Taste Violations (advisory)\n", p.wrap("1;33", "🧪"), r.taste_findings.size());
    for (std::size_t i = 0; i < r.taste_findings.size() && i < 8; ++i)
      out << fmt::format("  • {}\n", p.yellow(r.taste_findings[i]));
    // Ten findings print eight and then "2 more". Verbose has no effect on this limit, so the hint
    // names another command instead of the flag.
    if (r.taste_findings.size() > 8)
      out << fmt::format("  {} ...and {} more (run `zelk taste check` to see all)\n", p.dim("↳"), r.taste_findings.size() - 8);
  }
  if (!r.blast.empty()) {
    out << fmt::format("\n{} {}: {} local downstream blocks affected.\n", p.bold("☢️ "), p.wrap("1;33", "Local Blast Radius"),
                       r.blast.size());
    for (std::size_t i = 0; i < r.blast.size() && i < 5; ++i) out << fmt::format("  {} {}\n", p.dim("↳"), p.yellow(r.blast[i]));
  }
  out << "\n" << rule(p) << "\n";
  out << fmt::format("{} {}\n", p.bold("⚖️ "), p.bold_cyan("Zelk Verdict & Next Steps"));
  // The colour follows the label's text, and any label other than these two is shown in green.
  std::string label = r.risk_label == "CRITICAL"   ? p.wrap("1;31", r.risk_label)
                      : r.risk_label == "MODERATE" ? p.wrap("1;33", r.risk_label)
                                                   : p.wrap("1;32", r.risk_label);
  out << fmt::format("  {} Overall Architectural Risk: {}\n", p.bold("Risk Level"), label);
  // The verdict goes by the score and not by the label: 61 and above is blocked, 21 to 60 asks for
  // caution, 20 and below is safe. Both must use the same limits, or the two lines would
  // contradict each other.
  std::string verdict =
      r.risk_score >= 61   ? p.red("MERGE BLOCKED. High probability of semantic collision or policy violation.")
      : r.risk_score >= 21 ? p.yellow("PROCEED WITH CAUTION. The code is logically sound, but the merge may be heavy due to overlap.")
                           : p.green("SAFE TO MERGE. No architectural violations or cross-branch conflicts detected.");
  out << fmt::format("  {} {}\n", p.bold("Verdict"), verdict);
  out << fmt::format("\n  {}\n", p.bold("Suggested Actions:"));
  // The three hints are independent, so several can appear together.
  if (!r.invariant_violations.empty())
    out << fmt::format("    {} Run {} to have the Sovereign Arbitrator automatically fix the policy violations.\n", p.dim("↳"),
                       p.bold_cyan("zelk fix"));
  if (!r.blast.empty())
    out << fmt::format("    {} Run {} to visually inspect the blast radius and ensure downstream functions aren't broken.\n",
                       p.dim("↳"), p.bold_cyan("zelk map"));
  if (!r.undocumented.empty())
    out << fmt::format("    {} Update your latest commit message with an explicit intent mentioning the undocumented nodes.\n",
                       p.dim("↳"));
  // This is the exact opposite of the three conditions above, so "None!" cannot stand beside a
  // hint. A new hint needs its list added here. Taste findings do not count.
  if (r.invariant_violations.empty() && r.blast.empty() && r.undocumented.empty())
    out << fmt::format("    {} None! You are good to go.\n", p.dim("↳"));
  out << rule(p) << "\n\n";
}

}  // namespace zelk::pr
