// The goal tools' reports. Fields of another type than expected take their
// defaults: a count that is no non-negative integer is 0, a flag that is no
// boolean is not true.

#include "mcp/tools/goal_report.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

// Turns a proof or a ledger outcome into plain text: a headline with verdict and part count, then
// one line per check. Both reports return a single sentence when the document carries a string
// "error"; otherwise they fold it into Counts, from which the progress phrase and the verdict for
// unconnected work come, and walk the checks again for the lines. passed and total are the
// document's own figures while present and built are tallied from its checks, so nothing here
// makes the two pairs agree.
struct Counts {
  std::uint64_t passed = 0, total = 0, built = 0, present = 0;
};

bool is_true(const Json& o, std::string_view key) { return arg_bool(o, key).value_or(false); }

Counts counts_of(const Json& doc) {
  Counts c;
  c.passed = arg_u64(doc, "passed").value_or(0);
  c.total = arg_u64(doc, "total").value_or(0);
  if (const Json* checks = arg(doc, "checks"); checks && checks->is_array())
    for (const Json& check : *checks) {
      // What does not exist is skipped before its stub flag is read, so built never exceeds
      // present.
      if (!is_true(check, "exists")) continue;
      ++c.present;
      if (!is_true(check, "is_stub")) ++c.built;
    }
  return c;
}

// The verdict of a proof that has no passing requirement, by what exists.
std::string_view unwired_verdict(const Counts& c) {
  // Two parts present with none built are placeholders; one real part among them is enough for
  // "built, but not connected up yet".
  if (c.present == 0) return "not started yet";
  if (c.built > 0) return "built, but not connected up yet";
  return "only placeholders so far";
}

std::string progress(const Counts& c) {
  // With total 3, built 2 and passed 0 this reads "2 of 3 parts built, none connected yet"; once
  // passed is 1 it reads "1 of 3 parts in place".
  if (c.passed == 0 && c.built > 0) return fmt::format("{} of {} parts built, none connected yet", c.built, c.total);
  return fmt::format("{} of {} parts in place", c.passed, c.total);
}

const Json& checks_of(const Json& doc) {
  // The result is a reference, so the fallback array must outlive the call; otherwise the
  // reference points into doc.
  static const Json none = Json::array();
  const Json* checks = arg(doc, "checks");
  return checks && checks->is_array() ? *checks : none;
}

}  // namespace

std::string prove_report(std::string_view goal, const Json& proof) {
  if (auto error = arg_string(proof, "error")) return fmt::format("Couldn't check \"{}\" yet: {}", goal, *error);
  const Counts c = counts_of(proof);
  std::string_view verdict;
  // Without the test on total, a proof of no parts, 0 of 0, would count as built and checked.
  if (c.total > 0 && c.passed == c.total) verdict = "built and checked";
  else if (c.passed > 0) verdict = "almost there";
  else verdict = unwired_verdict(c);
  std::string text = fmt::format("{} — {} ({})\n", goal, verdict, progress(c));
  for (const Json& check : checks_of(proof)) {
    const std::string name = arg_string(check, "node_name").value_or("unknown");
    const std::string callee = arg_string(check, "must_call").value_or("");
    const Json* wired = arg(check, "wired");
    text += '\n';
    if (!is_true(check, "exists")) text += fmt::format("  · '{}' isn't built yet", name);
    else if (is_true(check, "is_stub")) text += fmt::format("  · '{}' is only a placeholder so far", name);
    else if (!wired || !wired->is_boolean()) text += fmt::format("  ✓ '{}' is built", name);
    else if (wired->get<bool>()) text += fmt::format("  ✓ '{}' is built and connected to '{}'", name, callee);
    else text += fmt::format("  · '{}' is built but isn't connected to '{}' yet", name, callee);
  }
  return text;
}

std::string goals_prove_report(std::string_view goal, const Json& outcome) {
  if (auto error = arg_string(outcome, "error")) return fmt::format("Couldn't check \"{}\" yet: {}", goal, *error);
  const Counts c = counts_of(outcome);
  const std::string verdict = arg_string(outcome, "verdict").value_or("unknown");
  std::string_view label = "not checked yet";
  // Here the recorded verdict picks the label, not the counts; a word other than these three keeps
  // "not checked yet".
  if (verdict == "verified") label = "built and checked";
  else if (verdict == "partial") label = "almost there";
  else if (verdict == "not_wired") label = unwired_verdict(c);
  std::string text = fmt::format("{} — {} ({})\n", goal, label, progress(c));
  for (const Json& check : checks_of(outcome)) {
    const auto file = arg_string(check, "file");
    const auto line = arg_u64(check, "line");
    std::string place;
    // A line number without a file name is dropped.
    if (file && !file->empty()) place = line ? fmt::format("  ({}:{})", *file, *line) : fmt::format("  ({})", *file);
    text += fmt::format("\n  {} {}{}", is_true(check, "passed") ? "✓" : "·",
                        arg_string(check, "reason").value_or(""), place);
  }
  text += "\n\nRecorded a durable run in .zelk/goals.jsonl — it'll re-check itself for free on every build.";
  return text;
}

}  // namespace zelk::mcp
