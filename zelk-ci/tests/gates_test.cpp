/*
 * Checks what each built-in gate decides and says for given facts, without running a build or
 * reading a repository. One large table pairs a GateContext and GateParams with the expected
 * status, blocking flag, summary and detail, and a single loop resolves the gate by id and
 * evaluates it. The build gate gets a fake runner that returns a canned outcome. A second test
 * pins the registry's ids, names and defaults, and the budget handed to the runner.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelk_ci/gates.hpp"

namespace zelk_ci::gates {
namespace {

using model::Status;

// File and line are optional, so one helper can build the three forms of a listed stub: with file
// and line, with file only, and with neither.
CiNode stub(std::string id, std::optional<std::string> file = {}, std::optional<std::uint32_t> line = {}) {
  CiNode n;
  n.identifier = std::move(id);
  n.file_path = std::move(file);
  n.start_line = line;
  n.is_stub = true;
  return n;
}

// The id is optional so that a flagged node without a name can be built; the table expects
// no-secrets to pass for one.
CiNode secret(std::optional<std::string> id) {
  CiNode n;
  n.identifier = std::move(id);
  n.contains_secret = true;
  return n;
}

// The closure holds its own copy of the outcome, so it can be called again with the same answer.
// `budget_seen` is kept as a raw pointer and must outlive the runner.
BuildRunner runner(BuildOutcome outcome, std::uint64_t* budget_seen = nullptr) {
  return [outcome, budget_seen](std::uint64_t budget) {
    if (budget_seen != nullptr) *budget_seen = budget;
    return outcome;
  };
}

// Numbered names make the order and the cut-off point visible in the expected text.
std::vector<TasteFinding> findings(std::size_t n) {
  std::vector<TasteFinding> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"f" + std::to_string(i) + ".rs", "rule" + std::to_string(i), "why"});
  return out;
}

// One row of the table. Leaving `detail` empty means the row makes no claim about it, which is
// different from "-".
struct Case {
  const char* name;
  std::string gate;
  GateContext context;
  GateParams params;
  Status status;
  bool blocking;
  std::string summary;
  std::optional<std::string> detail;  // checked when set; "-" means absent
};

TEST(Gates, Table) {
  // One more than the gate lists: s0 to s14 are spelled out and the sixteenth becomes "… and 1
  // more". The count in the summary still says 16.
  std::vector<CiNode> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(stub("s" + std::to_string(i)));
  std::string sixteen_detail = "Placeholders found:";
  for (int i = 0; i < 15; ++i) sixteen_detail += "\n• s" + std::to_string(i);
  sixteen_detail += "\n• … and 1 more";
  // Each finding takes two lines, the file with its reason and then the indented rule, with
  // newlines between findings and none at the end.
  std::string nine_detail;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) nine_detail += "\n";
    nine_detail += "• f" + std::to_string(i) + ".rs — why\n    rule: rule" + std::to_string(i);
  }
  // Copied before the "more" line is added: eight findings fit in full, and the ninth is the first
  // to be cut.
  const std::string eight_detail = nine_detail;
  nine_detail += "\n• … and 1 more";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // No budget, no threshold, blocking asked for.
  const GateParams blocking{{}, {}, true};

  // A skip is expected not to block even when the params ask for it, while passes and failures
  // carry the flag as given. For intent-match the pass line is inclusive and defaults to 0.50: 0.7
  // against 0.7 passes and 0.3333 fails as 33%. An explicit threshold of 0 counts as set, so a
  // score of 0.0 passes against it. Not-a-number must fail and print as 0%. For goals the status
  // word decides, not the part count, so "verified" passes with 0 of 5 built.
  const std::vector<Case> cases = {
      {"intent: no alignment", "intent-match", {}, blocking, Status::Skip, false,
       "No stated intent to compare against.", "-"},
      {"intent: no score", "intent-match", {.alignment = AlignmentFact{{}, "x"}}, blocking, Status::Skip, false,
       "Couldn't measure how well the change matches its intent.", "-"},
      {"intent: 0.5 with the default line", "intent-match", {.alignment = AlignmentFact{0.5, "add login"}}, blocking,
       Status::Pass, true, "The change matches what it set out to do (50% aligned).",
       "Stated: add login\nAlignment score: 0.50 (pass line 0.50)"},
      {"intent: equal to the threshold", "intent-match", {.alignment = AlignmentFact{0.7, "s"}}, {{}, 0.7, false},
       Status::Pass, false, "The change matches what it set out to do (70% aligned).", {}},
      {"intent: threshold 0", "intent-match", {.alignment = AlignmentFact{0.0, "s"}}, {{}, 0.0, false}, Status::Pass,
       false, "The change matches what it set out to do (0% aligned).", {}},
      {"intent: below", "intent-match", {.alignment = AlignmentFact{0.3333, "s"}}, {}, Status::Fail, false,
       "The change only partly matches what it set out to do (33% aligned).",
       "Stated: s\nAlignment score: 0.33 (pass line 0.50)"},
      {"intent: not a number", "intent-match", {.alignment = AlignmentFact{nan, "s"}}, {}, Status::Fail, false,
       "The change only partly matches what it set out to do (0% aligned).", {}},
      {"goal: none", "goal-aligned", {}, blocking, Status::Skip, false, "No goal is linked to this work yet.", "-"},
      {"goal: verified with 0 of 5", "goal-aligned", {.goal = GoalFact{"Login", "verified", 0, 5}}, {}, Status::Pass,
       false, "This delivers the goal “Login”.", "Goal: Login\nParts built: 0 of 5"},
      {"goal: partial", "goal-aligned", {.goal = GoalFact{"Login", "partial", 2, 5}}, blocking, Status::Fail, true,
       "Part of the goal “Login” is built (2 of 5 parts).", "Goal: Login\nParts built: 2 of 5"},
      {"goal: not wired", "goal-aligned", {.goal = GoalFact{"Login", "not_wired", 0, 3}}, {}, Status::Fail, false,
       "None of the goal “Login” is built yet.", {}},
      {"goal: no status", "goal-aligned", {.goal = GoalFact{"Login", {}, 1, 3}}, blocking, Status::Skip, false,
       "Can't tell yet whether this builds “Login”.", "Goal: Login\nParts built: 1 of 3"},
      {"taste: did not run", "taste", {}, {}, Status::Skip, false, "Style check didn't run for this change.", "-"},
      {"taste: nothing found", "taste", {.taste = std::vector<TasteFinding>{}}, {}, Status::Pass, false,
       "The change matches the project's established style.", "-"},
      {"taste: one", "taste", {.taste = findings(1)}, {}, Status::Fail, false,
       "1 spot doesn't match the project's usual style.", "• f0.rs — why\n    rule: rule0"},
      {"taste: eight", "taste", {.taste = findings(8)}, {}, Status::Fail, false,
       "8 spots don't match the project's usual style.", eight_detail},
      {"taste: nine", "taste", {.taste = findings(9)}, {}, Status::Fail, false,
       "9 spots don't match the project's usual style.", nine_detail},
      {"secrets: none", "no-secrets", {.nodes = {secret({})}}, blocking, Status::Pass, true,
       "No secrets or credentials in the changed code.", "-"},
      {"secrets: one", "no-secrets", {.nodes = {secret("API_KEY")}}, blocking, Status::Fail, true,
       "A possible secret was found in `API_KEY`.",
       "High-entropy values detected in: API_KEY\nIf one is legitimate, allowlist it with `zelk request-access "
       "<name>`."},
      {"secrets: repeated identifier counts twice", "no-secrets", {.nodes = {secret("a"), secret("a"), secret("b")}},
       blocking, Status::Fail, true, "3 possible secrets were found in the changed code.",
       "High-entropy values detected in: a, a, b\nIf one is legitimate, allowlist it with `zelk request-access "
       "<name>`."},
      {"secrets: only one, allow-listed", "no-secrets",
       {.nodes = {secret("TOKEN")}, .secret_allowlist = {"TOKEN"}}, blocking, Status::Pass, true,
       "No secrets or credentials in the changed code.", "-"},
      {"stubs: none", "no-stubs", {}, blocking, Status::Pass, true,
       "No half-finished code — nothing was left as a placeholder.", "-"},
      {"stubs: forms of a line", "no-stubs",
       {.nodes = {stub("a", "src/a.rs", 7), stub("b", "src/b.rs"), stub("c")}}, blocking, Status::Fail, true,
       "3 pieces of code look half-finished (placeholders, not real logic).",
       "Placeholders found:\n• a — src/a.rs:7\n• b — src/b.rs\n• c"},
      {"stubs: one anonymous", "no-stubs", {.nodes = {CiNode{.is_stub = true}}}, {}, Status::Fail, false,
       "1 piece of code looks half-finished (a placeholder, not real logic).", "Placeholders found:\n• (anonymous)"},
      {"stubs: sixteen", "no-stubs", {.nodes = sixteen}, {}, Status::Fail, false,
       "16 pieces of code look half-finished (placeholders, not real logic).", sixteen_detail},
      {"build: no runner", "build", {}, blocking, Status::Skip, false, "The build check isn't available here.", "-"},
      {"build: skipped", "build", {.build_runner = runner({"skipped", {{"cargo", "green", {}}}, 9})}, blocking,
       Status::Skip, false, "No build to run for this project.", "-"},
      {"build: no checks", "build", {.build_runner = runner({"green", {}, 9})}, blocking, Status::Skip, false,
       "No build to run for this project.", "-"},
      {"build: red and timeout", "build",
       {.build_runner = runner({"red", {{"tsc", "red", {}}, {"cargo", "timeout", {}}}, 9})}, blocking,
       Status::Timeout, true, "The build took too long and was stopped.", "• tsc: red\n• cargo: timeout"},
      {"build: green checks, red outcome", "build",
       {.build_runner = runner({"red", {{"tsc", "green", "warn\r\nlast"}}, 9})}, blocking, Status::Fail, true,
       "The code doesn't compile yet — the build failed.", "• tsc: green\n    warn\n    last"},
      {"build: one passes", "build", {.build_runner = runner({"green", {{"tsc", "green", ""}}, 9})}, blocking,
       Status::Pass, true, "The code compiles — tsc passed.", "• tsc: green"},
      {"build: two pass", "build",
       {.build_runner = runner({"green", {{"a", "green", {}}, {"b", "green", "x\n"}}, 9})}, blocking, Status::Pass,
       true, "The code compiles — a and b passed.", "• a: green\n• b: green\n    x"},
      {"build: three pass", "build",
       {.build_runner = runner({"green", {{"a", "ok", {}}, {"b", "ok", {}}, {"c", "ok", {}}}, 9})}, blocking,
       Status::Pass, true, "The code compiles — a, b and c passed.", {}},
  };
  // In the build rows a timed-out check outranks a red one, a red outcome fails even when its
  // check is green, and "skipped" wins over a green check. Check output is split into lines and
  // indented by four spaces; an empty output adds no line, and neither does a final newline.
  // Secrets are counted per node, so "a", "a" and "b" make three, and an allow-listed name is left
  // out of the count.
  for (const auto& c : cases) {
    auto gate = resolve(c.gate);
    // A fatal check, because the next line dereferences the gate.
    ASSERT_TRUE(gate) << c.name;
    const auto r = gate->evaluate("Step", c.context, c.params);
    EXPECT_EQ(r.name, "Step") << c.name;
    EXPECT_EQ(r.kind, "gate:" + c.gate) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.blocking, c.blocking) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    // Three cases: "-" demands that no detail exists, other text must match exactly, and an unset
    // value is not checked.
    if (c.detail && *c.detail == "-") {
      EXPECT_FALSE(r.detail.has_value()) << c.name;
    } else if (c.detail) {
      // The placeholder makes a missing detail fail with a readable comparison instead of
      // dereferencing an empty optional.
      EXPECT_EQ(r.detail.value_or("<none>"), *c.detail) << c.name;
    }
  }
}

TEST(Gates, RegistryAndBuildBudget) {
  // Ids, names and defaults are pinned together because parse_str falls back on the name and the
  // blocking flag when a pipeline file leaves them out.
  const std::vector<std::tuple<std::string, std::string, bool>> registry = {
      {"no-secrets", "No leaked secrets", true},       {"no-stubs", "No half-finished code", true},
      {"goal-aligned", "Builds toward the goal", false}, {"intent-match", "Did what it said", false},
      {"taste", "Matches the project style", false},    {"build", "The code compiles", true}};
  for (const auto& [id, name, blocks] : registry) {
    auto g = resolve(id);
    ASSERT_TRUE(g) << id;
    EXPECT_EQ(g->id(), id);
    EXPECT_EQ(g->default_name(), name);
    EXPECT_EQ(g->default_blocking(), blocks) << id;
  }
  // Gate ids must match exactly: neither case nor surrounding spaces are forgiven, unlike trigger
  // words, which parse_trigger trims and lowers.
  EXPECT_FALSE(resolve("Build"));
  EXPECT_FALSE(resolve(" build"));
  EXPECT_FALSE(resolve("build "));

  std::uint64_t seen = 0;
  // The runner writes through the address of `seen`, which is declared first and so outlives it.
  GateContext c{.build_runner = runner({"green", {{"a", "green", {}}}, 1234}, &seen)};
  auto r = resolve("build")->evaluate("b", c, {});
  // With no budget in the params, the gate hands 90 to the runner.
  EXPECT_EQ(seen, 90u);
  // The duration is the one the runner reported, not time measured around the call.
  EXPECT_EQ(r.duration_ms, 1234u);
  // An explicit budget replaces the default, and the runner sees the 7 unchanged.
  resolve("build")->evaluate("b", c, {7, {}, true});
  EXPECT_EQ(seen, 7u);
}

}  // namespace
}  // namespace zelk_ci::gates
