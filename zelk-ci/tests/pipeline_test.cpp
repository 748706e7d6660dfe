/*
 * Pins down how pipeline files become pipelines and which steps a trigger then selects. The tests
 * move from trigger spellings to one file's text with its defaults and errors, and end with the
 * directory loader, which adds the file path to the parser's messages. Error texts and JSON dumps
 * are compared literally in most places, so rewording a message or reordering a field breaks a
 * test here. The loader test builds up one temporary directory step by step, so the order of its
 * writes matters.
 */
#include <gtest/gtest.h>

#include "zelk_ci/ci.hpp"
#include "zelk_test/support.hpp"

namespace zelk_ci {
namespace {

using model::Trigger;

// Joins step names with commas, keeping their order, so one string comparison checks both
// selection and order. No steps gives "".
std::string names(const std::vector<const model::Step*>& steps) {
  std::string out;
  for (const auto* s : steps) out += (out.empty() ? "" : ",") + s->name;
  return out;
}

TEST(Pipelines, Triggers) {
  // Case and surrounding whitespace do not matter, and the hyphen may be dropped. Inner whitespace
  // is not removed, so " pr " is accepted but "pre commit" is not.
  const std::vector<std::pair<std::string, std::optional<Trigger>>> cases = {
      {"commit", Trigger::PreCommit}, {"precommit", Trigger::PreCommit}, {"Pre-Commit", Trigger::PreCommit},
      {"push", Trigger::PrePush},     {"PrePush", Trigger::PrePush},     {"Pre-Push", Trigger::PrePush},
      {" pr ", Trigger::Pr},          {"pullrequest", Trigger::Pr},      {"pull-request", Trigger::Pr},
      {"run", Trigger::Manual},       {"\tmanual\n", Trigger::Manual},   {"", std::nullopt},
      {"nightly", std::nullopt},      {"pre commit", std::nullopt},
  };
  for (const auto& [spelling, want] : cases) EXPECT_EQ(model::parse_trigger(spelling), want) << spelling;
  auto bad = parse::parse_triggers({"pr", " nightly"});
  ASSERT_FALSE(bad);
  // The message quotes the entry as written, leading space included, even though matching ignores
  // such padding.
  EXPECT_EQ(bad.error().message, "unknown trigger ` nightly` (use pre-commit/pre-push/pr/manual)");
  auto dup = parse::parse_triggers({"pr", "pull-request"});
  ASSERT_TRUE(dup);
  // Two spellings of the same trigger both stay in the list; duplicates are not merged.
  EXPECT_EQ(dup->size(), 2u);
}

TEST(Pipelines, FileDefaultsAndStepChoice) {
  auto p = parse::parse_str(R"(
name = "checks"
on = ["Pre-Commit"]
[[step]]
run = "  make lint  "
[[step]]
gate = "no-stubs"
on = ["pre-push"]
[[step]]
gate = "No-Stubs"
[[step]]
name = "Intent"
gate = "intent-match"
blocking = true
threshold = 1
budget_secs = 5
)");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->name, "checks");
  ASSERT_EQ(p->steps.size(), 4u);
  // A run step without a name takes its command as the name, untrimmed.
  EXPECT_EQ(p->steps[0].name, "  make lint  ");
  EXPECT_TRUE(p->steps[0].blocking);
  // A known gate id supplies a display name and here blocks by default. The lookup is
  // case-sensitive: "No-Stubs" two lines down is unknown, so it keeps its own text as the name and
  // does not block.
  EXPECT_EQ(p->steps[1].name, "No half-finished code");
  EXPECT_TRUE(p->steps[1].blocking);
  EXPECT_EQ(p->steps[2].name, "No-Stubs");
  EXPECT_FALSE(p->steps[2].blocking);
  // The file gives the integer 1; it is accepted as a threshold and dumped below as 1.0.
  EXPECT_EQ(p->steps[3].threshold, 1.0);
  EXPECT_EQ(p->steps[3].budget_secs, 5u);

  // A step without its own `on` follows the file's list, here pre-commit. A step with one uses it
  // instead, so the second step is missing here and is the only one for pre-push.
  EXPECT_EQ(names(p->steps_for(Trigger::PreCommit)), "  make lint  ,No-Stubs,Intent");
  EXPECT_EQ(names(p->steps_for(Trigger::PrePush)), "No half-finished code");
  EXPECT_EQ(names(p->steps_for(Trigger::Pr)), "");
  // Manual selects all four steps although no `on` list names it.
  EXPECT_EQ(names(p->steps_for(Trigger::Manual)), "  make lint  ,No half-finished code,No-Stubs,Intent");

  // Inherited triggers are not copied into the steps: their "on" stays [] in the dump. Unset
  // budget and threshold are left out rather than written as null.
  EXPECT_EQ(p->to_json().dump(),
            R"({"name":"checks","on":["pre-commit"],"step":[{"name":"  make lint  ","kind":{"Run":"  make lint  "},)"
            R"("on":[],"blocking":true},{"name":"No half-finished code","kind":{"Gate":"no-stubs"},"on":["pre-push"],)"
            R"("blocking":true},{"name":"No-Stubs","kind":{"Gate":"No-Stubs"},"on":[],"blocking":false},)"
            R"({"name":"Intent","kind":{"Gate":"intent-match"},"on":[],"blocking":true,"budget_secs":5,"threshold":1.0}]})");

  auto only_name = parse::parse_str("name = \"solo\"\n");
  ASSERT_TRUE(only_name);
  EXPECT_TRUE(only_name->on.empty());
  EXPECT_TRUE(only_name->steps.empty());
  // An inline array of tables works like [[step]] sections, and a file without a name is called
  // "pipeline".
  auto inline_steps = parse::parse_str("step = [{gate = \"build\"}]\n");
  ASSERT_TRUE(inline_steps);
  EXPECT_EQ(inline_steps->name, "pipeline");
  EXPECT_EQ(inline_steps->steps.at(0).name, "The code compiles");

  const auto d = parse::default_pipeline();
  EXPECT_EQ(d.to_json().dump(),
            R"({"name":"default","on":["pre-commit","pre-push","pr"],"step":[)"
            R"({"name":"No leaked secrets","kind":{"Gate":"no-secrets"},"on":[],"blocking":true},)"
            R"({"name":"No half-finished code","kind":{"Gate":"no-stubs"},"on":["pre-commit","pr"],"blocking":true},)"
            R"({"name":"Builds toward the goal","kind":{"Gate":"goal-aligned"},"on":[],"blocking":false},)"
            R"({"name":"The code compiles","kind":{"Gate":"build"},"on":["pre-push","pr"],"blocking":true,"budget_secs":90}]})");
  EXPECT_EQ(parse::gates_default_name("taste"), "Matches the project style");
  EXPECT_EQ(parse::gates_default_name("Taste"), "Taste");
}

TEST(Pipelines, FileErrors) {
  // These texts are valid TOML that breaks a pipeline rule, so the message carries no TOML prefix.
  // Steps are counted from 1: in the second case the first step is fine and the error names step
  // 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[[step]]\ngate = \"build\"\nrun = \"make\"\n", "step 1 declares both `gate` and `run` — pick exactly one"},
      {"[[step]]\ngate = \"build\"\n[[step]]\nname = \"x\"\n",
       "step 2 declares neither `gate` nor `run` — pick exactly one"},
      {"on = [\"nightly\"]\n", "unknown trigger `nightly` (use pre-commit/pre-push/pr/manual)"},
      {"[[step]]\nrun = \"x\"\non = [\"push\", \"Nightly \"]\n",
       "unknown trigger `Nightly ` (use pre-commit/pre-push/pr/manual)"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse::parse_str(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
  }
  const std::vector<std::string> invalid = {
      "name = \"a\"\nname = \"b\"\n",                // repeated key
      "name = 3\n",                                   // wrong type
      "[[step]]\nrun = \"x\"\nbudget_secs = -1\n",    // negative budget
      "[[step]]\nrun = \"x\"\nblocking = \"yes\"\n",  // wrong type
      "[[step]]\ngate = \"intent-match\"\nthreshold = \"high\"\n",
      "this is not toml",
  };
  for (const auto& text : invalid) {
    auto r = parse::parse_str(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("invalid pipeline TOML: ")) << r.error().message;
    // Wrong types and repeated keys must report a line position just as syntax errors do; the rest
    // of the text is left open.
    EXPECT_NE(r.error().message.find("line "), std::string::npos) << r.error().message;
  }
}

TEST(Pipelines, LoadingTheDirectory) {
  zelk_test::TempDir root;
  // ASSERT_* returns from the lambda only, so a failure in here is recorded but the test carries
  // on after the call.
  auto only_default = [&] {
    auto l = load_pipelines(root.path());
    ASSERT_TRUE(l) << l.error().message;
    ASSERT_EQ(l->size(), 1u);
    EXPECT_EQ(l->front().name, "default");
  };
  only_default();  // no directory
  const auto dir = root / ".zelk" / "pipelines";
  std::filesystem::create_directories(dir);
  only_default();  // empty
  zelk_test::write_text(dir / "README.md", "not a pipeline");
  // The content would fail to parse, so getting the default back proves the file was skipped: the
  // extension match is case-sensitive.
  zelk_test::write_text(dir / "SHOUT.TOML", "not = [valid");
  only_default();  // no kept file

  // Written out of order so that the result must come from sorting by file name. The repeated name
  // "same" is allowed and both pipelines are kept.
  zelk_test::write_text(dir / "b.toml", "name = \"same\"\n");
  zelk_test::write_text(dir / "a.toml", "name = \"first\"\n");
  zelk_test::write_text(dir / "c.toml", "name = \"same\"\n");
  std::filesystem::create_directories(dir / "sub");
  // Broken on purpose: loading succeeds only if subdirectories are not searched.
  zelk_test::write_text(dir / "sub" / "x.toml", "broken = [");
  auto l = load_pipelines(root.path());
  ASSERT_TRUE(l) << l.error().message;
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].name, "first");
  EXPECT_EQ((*l)[1].name, "same");
  EXPECT_EQ((*l)[2].name, "same");

  // One bad file fails the whole load, although the three beside it are valid.
  zelk_test::write_text(dir / "d.toml", "on = [\"nightly\"]\n");
  auto bad = load_pipelines(root.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "parsing " + (dir / "d.toml").string() +
                                     ": unknown trigger `nightly` (use pre-commit/pre-push/pr/manual)");
  // The byte 0xFF never occurs in UTF-8, so this fails in the reading stage, before any TOML
  // parsing, and the prefix changes from "parsing" to "reading".
  zelk_test::write_text(dir / "d.toml", "name = \"\xff\"\n");
  bad = load_pipelines(root.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "reading " + (dir / "d.toml").string() + ": the file is not UTF-8 text");
  zelk_test::write_text(dir / "d.toml", "name = [");
  bad = load_pipelines(root.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parsing " + (dir / "d.toml").string() + ": invalid pipeline TOML: "))
      << bad.error().message;
}

}  // namespace
}  // namespace zelk_ci
