// Skill rendering and the install targets.

#include <gtest/gtest.h>

#include <sstream>

#include "setup/skills/skills.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::skills;
namespace stdfs = std::filesystem;

// The Claude form opens its front matter with name and description, while the Cursor form starts
// at the description and ends with `alwaysApply: false`. The checks match pieces of the text, so
// wording between them can change freely.
TEST(Skills, FrontMatterQuotesEveryDescriptionAndCursorDropsTheName) {
  EXPECT_EQ(yaml_quote(R"(a "b" \c)"), R"("a \"b\" \\c")");
  // The skill is taken by position, so the name is asserted first: a reordered catalog stops here
  // instead of failing in the text checks below.
  const auto& prove = catalog()[3];
  ASSERT_EQ(prove.name, "zelk-prove");
  const std::string claude = render_skill(prove, false);
  EXPECT_TRUE(claude.starts_with("---\nname: zelk-prove\ndescription: \"Use when"));
  // The description is a quoted YAML string, so the quotes around `<goal>` must appear with
  // backslashes before them.
  EXPECT_NE(claude.find(R"(`zelk goal-trace --goal \"<goal>\"`)"), std::string::npos);
  EXPECT_NE(claude.find("\n---\n\n# Prove a behavioral goal (Zelk)\n\n"), std::string::npos);
  EXPECT_NE(claude.find("Same, using the short alias:\n\n```bash\nzelk prove --goal"), std::string::npos);
  EXPECT_TRUE(claude.ends_with("that remains.\n"));
  const std::string cursor = render_skill(prove, true);
  EXPECT_TRUE(cursor.starts_with("---\ndescription: \""));
  EXPECT_NE(cursor.find("\nalwaysApply: false\n---\n\n"), std::string::npos);
  EXPECT_EQ(cursor.find("name:"), std::string::npos);
}

TEST(Skills, TargetsParseLooselyAndSkillNamesExactly) {
  struct Case {
    const char* text;
    std::optional<AgentTarget> target;
  } cases[] = {{" GEMINI-CLI ", AgentTarget::Gemini}, {"claude_code", AgentTarget::Claude},
               {"Cursor", AgentTarget::Cursor},     {"copilot", std::nullopt}};
  for (const auto& c : cases) {
    auto t = parse_target(c.text);
    EXPECT_EQ(t.has_value(), c.target.has_value()) << c.text;
    if (t && c.target) {
      EXPECT_EQ(*t, *c.target);
    }
  }
  // The message carries the cleaned-up text: " Copilot" comes back as 'copilot'. Skill names get
  // no such treatment, and 'ZELK-PROVE' is reported below exactly as given.
  EXPECT_EQ(parse_target(" Copilot").error().message,
            "unknown agent 'copilot' \u2014 expected one of: claude, codex, gemini, cursor");

  zelk_test::TempDir dir;
  auto context = zelk::repo::Context::at(dir.path());
  std::ostringstream out;
  auto upper = run(Install{.agent = "claude", .skill = "ZELK-PROVE", .repo = true}, context, out, false);
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message, "no bundled skill named 'ZELK-PROVE' \u2014 run `zelk skills list` to see them");
  // An unknown skill has to be refused before any directory is created.
  EXPECT_FALSE(stdfs::exists(dir / ".claude"));
  // A repository's `.claude` linked out of it is not written through.
  zelk_test::TempDir elsewhere;
  stdfs::create_symlink(elsewhere.path(), dir / ".claude");
  auto linked = run(Install{.agent = "claude", .skill = std::nullopt, .repo = true}, context, out, false);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message.find("leading out of the repository"), std::string::npos);
  // The error alone is not enough: the link's target must also still be empty, so the link has to
  // be noticed before the first write.
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path()));
  // This deletes the link itself, not the directory it points to.
  stdfs::remove(dir / ".claude");
  // Without HOME or USERPROFILE there is no home directory to install into.
  auto homeless = run(Install{.agent = "claude", .skill = std::nullopt}, context, out, false);
  EXPECT_EQ(homeless.error().message, "could not resolve home directory (HOME/USERPROFILE unset)");
}

}  // namespace
