/*
 * Judges a change against facts in the context and words the verdict for a reader. An id is
 * resolved to a fresh gate object, whose evaluate picks a status and passes it through one shared
 * function that builds the result. A missing fact generally leads to a skip, so a gate does not
 * fail for want of data. The gates hold no state, and only the build gate starts work of its own,
 * by calling the runner in the context.
 */
#include "zelk_ci/gates.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk_ci::gates {

using model::Status;
using model::StepResult;

StepResult gate_result(std::string_view name, std::string_view id, Status status, bool blocking, std::string summary,
                       std::optional<std::string> detail, std::uint64_t duration_ms) {
  StepResult r;
  r.name = std::string(name);
  r.kind = "gate:" + std::string(id);
  r.status = status;
  // The one place that keeps a skipped gate from blocking, which is why the gates below can pass
  // p.blocking along even when they skip.
  r.blocking = status == Status::Skip ? false : blocking;
  r.summary = std::move(summary);
  r.detail = std::move(detail);
  r.duration_ms = duration_ms;
  return r;
}

namespace {

using zelk::text::join;

// Percent of a fraction, halves away from zero; NaN gives 0 and the value saturates.
long long percent(double score) {
  // NaN has to be dealt with first: it fails both range tests below, and converting it to an
  // integer is undefined.
  if (std::isnan(score)) return 0;
  // 0.125 gives 12.5 and rounds to 13; -0.125 gives -13.
  const double p = std::round(score * 100.0);
  // The limit of long long is about 9.22e18, so this bound lies just inside it. Converting a
  // larger value, infinity included, would be undefined.
  if (p >= 9.2e18) return std::numeric_limits<long long>::max();
  if (p <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(p);
}

// Compares the alignment score with a pass line, 0.5 unless the step sets a threshold. Having no
// alignment fact and having one without a score are both skips, with different texts.
class IntentMatchGate final : public Gate {
 public:
  std::string_view id() const override { return "intent-match"; }
  bool default_blocking() const override { return false; }
  std::string_view default_name() const override { return "Did what it said"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    if (!c.alignment) return gate_result(name, id(), Status::Skip, p.blocking, "No stated intent to compare against.", {}, 0);
    if (!c.alignment->score) {
      return gate_result(name, id(), Status::Skip, p.blocking, "Couldn't measure how well the change matches its intent.",
                         {}, 0);
    }
    const double score = *c.alignment->score;
    const double t = p.threshold.value_or(0.5);
    const long long pct = percent(score);
    std::string detail =
        fmt::format("Stated: {}\nAlignment score: {:.2f} (pass line {:.2f})", c.alignment->stated, score, t);
    // The raw score decides, not the rounded percentage: 0.499 against 0.5 fails although the
    // summary says 50%. A score equal to the pass line passes, and NaN fails because the
    // comparison is false.
    if (score >= t) {
      return gate_result(name, id(), Status::Pass, p.blocking,
                         fmt::format("The change matches what it set out to do ({}% aligned).", pct), detail, 0);
    }
    return gate_result(name, id(), Status::Fail, p.blocking,
                       fmt::format("The change only partly matches what it set out to do ({}% aligned).", pct), detail,
                       0);
  }
};

// The status word alone decides the outcome; the built and total counts are only shown in the
// texts. Changing how parts are counted therefore does not change a verdict.
class GoalAlignedGate final : public Gate {
 public:
  std::string_view id() const override { return "goal-aligned"; }
  bool default_blocking() const override { return false; }
  std::string_view default_name() const override { return "Builds toward the goal"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    if (!c.goal) return gate_result(name, id(), Status::Skip, p.blocking, "No goal is linked to this work yet.", {}, 0);
    const auto& g = *c.goal;
    std::string detail = fmt::format("Goal: {}\nParts built: {} of {}", g.title, g.built, g.total);
    // A missing status becomes an empty string, matches none of the words below and ends as a
    // skip, just like "unknown".
    const std::string status = g.status.value_or("");
    if (status == "verified") {
      return gate_result(name, id(), Status::Pass, p.blocking, fmt::format("This delivers the goal “{}”.", g.title),
                         detail, 0);
    }
    if (status == "partial") {
      return gate_result(name, id(), Status::Fail, p.blocking,
                         fmt::format("Part of the goal “{}” is built ({} of {} parts).", g.title, g.built, g.total),
                         detail, 0);
    }
    if (status == "not_wired") {
      return gate_result(name, id(), Status::Fail, p.blocking, fmt::format("None of the goal “{}” is built yet.", g.title),
                         detail, 0);
    }
    return gate_result(name, id(), Status::Skip, p.blocking, fmt::format("Can't tell yet whether this builds “{}”.", g.title),
                       detail, 0);
  }
};

class TasteGate final : public Gate {
 public:
  std::string_view id() const override { return "taste"; }
  bool default_blocking() const override { return false; }
  std::string_view default_name() const override { return "Matches the project style"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    // No list means the check did not run, while an empty list means it ran and found nothing. The
    // first is a skip, the second a pass.
    if (!c.taste) return gate_result(name, id(), Status::Skip, p.blocking, "Style check didn't run for this change.", {}, 0);
    const auto& f = *c.taste;
    if (f.empty()) {
      return gate_result(name, id(), Status::Pass, p.blocking, "The change matches the project's established style.", {},
                         0);
    }
    std::string summary = f.size() == 1 ? std::string("1 spot doesn't match the project's usual style.")
                                        : fmt::format("{} spots don't match the project's usual style.", f.size());
    std::vector<std::string> lines;
    // At most 8 findings are spelled out, each in two lines. With 11 findings the detail has 16
    // lines and then one saying "and 3 more", while the summary still gives the full count of 11.
    for (std::size_t i = 0; i < f.size() && i < 8; ++i) {
      lines.push_back(fmt::format("• {} — {}", f[i].file_path, f[i].reason));
      lines.push_back(fmt::format("    rule: {}", f[i].rule_statement));
    }
    if (f.size() > 8) lines.push_back(fmt::format("• … and {} more", f.size() - 8));
    return gate_result(name, id(), Status::Fail, p.blocking, summary, join(lines, "\n"), 0);
  }
};

class NoSecretsGate final : public Gate {
 public:
  std::string_view id() const override { return "no-secrets"; }
  bool default_blocking() const override { return true; }
  std::string_view default_name() const override { return "No leaked secrets"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    std::vector<std::string> found;
    for (const auto& n : c.nodes) {
      if (!n.contains_secret || !n.identifier) continue;
      // An allowlist entry must equal the identifier exactly, upper and lower case included; a
      // partial match does not excuse it.
      if (std::ranges::find(c.secret_allowlist, *n.identifier) != c.secret_allowlist.end()) continue;
      found.push_back(*n.identifier);
    }
    if (found.empty()) {
      return gate_result(name, id(), Status::Pass, p.blocking, "No secrets or credentials in the changed code.", {}, 0);
    }
    std::string summary = found.size() == 1
                              ? fmt::format("A possible secret was found in `{}`.", found[0])
                              : fmt::format("{} possible secrets were found in the changed code.", found.size());
    // Only identifiers are listed. The secret values are not part of the facts, so they cannot end
    // up in a report through this text.
    std::string detail = fmt::format(
        "High-entropy values detected in: {}\nIf one is legitimate, allowlist it with `zelk request-access <name>`.",
        join(found, ", "));
    return gate_result(name, id(), Status::Fail, p.blocking, summary, detail, 0);
  }
};

// Fails if any node is marked as a stub. The marking is done beforehand by whoever gathers the
// nodes; this gate only counts and lists them.
class NoStubsGate final : public Gate {
 public:
  std::string_view id() const override { return "no-stubs"; }
  bool default_blocking() const override { return true; }
  std::string_view default_name() const override { return "No half-finished code"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    // Points into the context's nodes instead of copying them, which holds because the context is
    // const and outlives this call.
    std::vector<const CiNode*> stubs;
    for (const auto& n : c.nodes) {
      if (n.is_stub) stubs.push_back(&n);
    }
    if (stubs.empty()) {
      return gate_result(name, id(), Status::Pass, p.blocking,
                         "No half-finished code — nothing was left as a placeholder.", {}, 0);
    }
    std::string summary =
        stubs.size() == 1 ? std::string("1 piece of code looks half-finished (a placeholder, not real logic).")
                          : fmt::format("{} pieces of code look half-finished (placeholders, not real logic).",
                                        stubs.size());
    std::vector<std::string> lines;
    // Lists the first 15: with 17 stubs the detail ends in "and 2 more".
    for (std::size_t i = 0; i < stubs.size() && i < 15; ++i) {
      const CiNode& n = *stubs[i];
      const std::string who = n.identifier.value_or("(anonymous)");
      // A line number is shown only together with a path, since it means nothing alone. The three
      // forms are the name, the name with the path, and the name with path:line.
      if (!n.file_path) {
        lines.push_back(fmt::format("• {}", who));
      } else if (n.start_line) {
        lines.push_back(fmt::format("• {} — {}:{}", who, *n.file_path, *n.start_line));
      } else {
        lines.push_back(fmt::format("• {} — {}", who, *n.file_path));
      }
    }
    if (stubs.size() > 15) lines.push_back(fmt::format("• … and {} more", stubs.size() - 15));
    return gate_result(name, id(), Status::Fail, p.blocking, summary, "Placeholders found:\n" + join(lines, "\n"), 0);
  }
};

class BuildGate final : public Gate {
 public:
  std::string_view id() const override { return "build"; }
  bool default_blocking() const override { return true; }
  std::string_view default_name() const override { return "The code compiles"; }
  StepResult evaluate(std::string_view name, const GateContext& c, const GateParams& p) const override {
    // Both layers are tested: the optional may be unset, or it may hold an empty std::function,
    // and calling that would throw.
    if (!c.build_runner || !*c.build_runner) {
      return gate_result(name, id(), Status::Skip, p.blocking, "The build check isn't available here.", {}, 0);
    }
    // This call blocks until the runner returns. The budget, 90 seconds by default, is only handed
    // over; keeping to it is up to the runner.
    const BuildOutcome outcome = (*c.build_runner)(p.budget_secs.value_or(90));
    const std::uint64_t ms = outcome.duration_ms;
    // From here on there is at least one check, which the pass summary relies on when it takes the
    // last name from the list.
    if (outcome.status == "skipped" || outcome.checks.empty()) {
      return gate_result(name, id(), Status::Skip, p.blocking, "No build to run for this project.", {}, ms);
    }
    bool red = false, timeout = false;
    for (const auto& check : outcome.checks) {
      red = red || check.status == "red";
      timeout = timeout || check.status == "timeout";
    }
    // A time-out outranks a failure: one red check and one timed-out check give Timeout. An
    // overall status of "red" fails the gate even if no single check is red.
    Status status = timeout ? Status::Timeout : (red || outcome.status == "red") ? Status::Fail : Status::Pass;
    std::string summary;
    if (status == Status::Fail) {
      summary = "The code doesn't compile yet — the build failed.";
    } else if (status == Status::Timeout) {
      summary = "The build took too long and was stopped.";
    } else {
      std::vector<std::string> names;
      for (const auto& check : outcome.checks) names.push_back(check.name);
      std::string list;
      // One name stands alone and two are joined as "a and b". Three give "a, b and c", as the
      // head is joined with commas and the last name follows the "and".
      if (names.size() == 1) {
        list = names[0];
      } else {
        std::vector<std::string> head(names.begin(), names.end() - 1);
        list = join(head, ", ") + " and " + names.back();
      }
      summary = fmt::format("The code compiles — {} passed.", list);
    }
    std::vector<std::string> lines;
    for (const auto& check : outcome.checks) {
      lines.push_back(fmt::format("• {}: {}", check.name, check.status));
      if (!check.stderr_tail) continue;
      std::string_view rest = *check.stderr_tail;
      // Takes one line per round. A text ending in a newline leaves rest empty and adds no blank
      // line at the end, but blank lines in the middle are kept.
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Drops the carriage return of a CRLF ending. A last line without a newline keeps its
        // carriage return.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(fmt::format("    {}", line));
        // Must come before the step below: npos + 1 wraps to 0, nothing would be removed, and the
        // loop would never end.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
    return gate_result(name, id(), status, p.blocking, summary, join(lines, "\n"), ms);
  }
};

}  // namespace

const std::vector<std::string_view>& ids() {
  // Built once, on the first call, so the returned reference stays valid until the program ends. A
  // new gate needs its id here, a branch in resolve, and a mention in the executor's text that
  // lists the valid gates.
  static const std::vector<std::string_view> kIds = {"no-secrets", "no-stubs", "goal-aligned",
                                                      "intent-match", "taste", "build"};
  return kIds;
}

// Each call makes a new object that the caller owns. Callers must test for null before use, as the
// executor does.
std::unique_ptr<Gate> resolve(std::string_view id) {
  if (id == "no-secrets") return std::make_unique<NoSecretsGate>();
  if (id == "no-stubs") return std::make_unique<NoStubsGate>();
  if (id == "goal-aligned") return std::make_unique<GoalAlignedGate>();
  if (id == "intent-match") return std::make_unique<IntentMatchGate>();
  if (id == "taste") return std::make_unique<TasteGate>();
  if (id == "build") return std::make_unique<BuildGate>();
  return nullptr;
}

}  // namespace zelk_ci::gates
