/*
 * Runs both arbitrator commands in a temporary git repository, with a lambda taking the place of
 * the language model. The lambda keeps the prompt it was given, so a test can check what was sent
 * as well as what reached the disk. Colour is switched off so that the printed lines can be
 * searched as plain text.
 */
#include "pr/arbitrator/arbitrator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "pr/arbitrator/file_blocks.hpp"
#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// Points the context at the repository's own home directory. PATH is needed too, because the
// arbitrator passes it on to the git command that lists changed files.
zelk::repo::Context context_for(const zelk_test::GitRepo& repo) {
  auto ctx = zelk::repo::Context::at(repo.root());
  ctx.home = repo.home();
  ctx.env["HOME"] = repo.home().string();
  ctx.env["PATH"] = "/usr/bin:/bin";
  return ctx;
}

TEST(Arbitrator, SuggestMergeWritesThePatchBesideTheFile) {
  zelk_test::GitRepo repo;
  repo.write("calc.py", "def div(a, b):\n    return a // b\n");
  auto ctx = context_for(repo);
  std::string asked;
  zelk::pr::ModelCall model = [&](std::string_view prompt, float) -> std::optional<std::string> {
    asked = prompt;
    // The fences and the final newline are there to be stripped, so the expected patch ends right
    // after the 0.
    return std::string("```python\ndef div(a, b):\n    return a / b if b else 0\n```\n");
  };
  std::ostringstream out;
  zelk::pr::resolve_conflict(ctx, "calc.py", model, out, false);
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "calc.py.zelk.patch").value_or(""), "def div(a, b):\n    return a / b if b else 0");
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "calc.py").value_or(""), "def div(a, b):\n    return a // b\n");
  // The blank line before the closing tag comes from two newlines: the file's own last one and the
  // one in the prompt template.
  EXPECT_NE(asked.find("<broken_source_code>\ndef div(a, b):\n    return a // b\n\n    </broken_source_code>"), std::string::npos) << asked;
  EXPECT_NE(out.str().find("To apply, run: `mv calc.py.zelk.patch calc.py`"), std::string::npos) << out.str();

  std::ostringstream failed;
  // A default-constructed ModelCall is empty and has to end in the printed failure, not in an
  // exception.
  zelk::pr::resolve_conflict(ctx, "calc.py", zelk::pr::ModelCall(), failed, false);
  EXPECT_NE(failed.str().find("✗ Failed to synthesize patch via AI Router."), std::string::npos);
  std::ostringstream missing;
  zelk::pr::resolve_conflict(ctx, "nope.py", model, missing, false);
  EXPECT_NE(missing.str().find("✗ Failed to read file: "), std::string::npos) << missing.str();
  EXPECT_EQ(zelk::pr::strip_fences("```javascript\nx\n```"), "javascript\nx");
}

TEST(Arbitrator, SuggestFixSendsChangedSourcesAndWritesOnlyInsideTheTree) {
  zelk_test::GitRepo repo;
  repo.write("svc.py", "\n");
  repo.write("view.tsx", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("svc.py", "def login(user):\n    return check(user)\n");
  repo.write("view.tsx", "export const V = 1;\n");
  // Naming login as protected makes its change on this branch the single violation that the output
  // is expected to count.
  repo.write("production.zelk.json", R"({"protected_nodes":["login"]})");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
  auto ctx = context_for(repo);
  std::string asked;
  const auto absolute = repo.outside() / "abs.py";
  zelk::pr::ModelCall model = [&](std::string_view prompt, float) -> std::optional<std::string> {
    asked = prompt;
    // The word before the first header is ignored. Of the three blocks only svc.py may be written:
    // the second path has a ".." part and the third starts with a slash.
    return "sure\n===FILE: svc.py===\n\ndef login(user):\n    return check(user) and True\n\n"
           "===FILE: ../escape.py===\nbad\n===FILE: " + absolute.string() + "===\nbad\n";
  };
  std::ostringstream out;
  auto done = zelk::pr::auto_fix_violations(ctx, "main", model, out, false);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_NE(out.str().find("Detected 1 architectural violations."), std::string::npos) << out.str();
  EXPECT_NE(asked.find("Protected Node Modified: 'login'"), std::string::npos) << asked;
  EXPECT_NE(asked.find("===FILE: svc.py ===\ndef login(user):"), std::string::npos);
  // view.tsx changed as well, but its ending is not among the source extensions, so it must not
  // reach the model.
  EXPECT_EQ(asked.find("view.tsx"), std::string::npos);
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "svc.py").value_or(""), "def login(user):\n    return check(user) and True");
  EXPECT_FALSE(stdfs::exists(repo.outside() / "escape.py"));
  EXPECT_FALSE(stdfs::exists(absolute));
  EXPECT_NE(out.str().find("Autonomous Arbitration complete."), std::string::npos);

  std::ostringstream none;
  // With HEAD as the base the review finds no violations, which counts as success and ends the run
  // before the model is asked.
  ASSERT_TRUE(zelk::pr::auto_fix_violations(ctx, "HEAD", model, none, false));
  EXPECT_NE(none.str().find("No architectural invariant violations found. Exiting."), std::string::npos) << none.str();
  std::ostringstream dash;
  // If git took this base as an option it would create the named file, so the check after it makes
  // sure that none appeared.
  EXPECT_FALSE(zelk::pr::auto_fix_violations(ctx, "--output=" + (repo.outside() / "x").string(), model, dash, false));
  EXPECT_FALSE(stdfs::exists(repo.outside() / "x"));
}

}  // namespace
