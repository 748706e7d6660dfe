/*
 * Checks the text rules behind a reviewer's background: how paths are read from a diff, which
 * extensions map to a language, how text is clipped and which CLAUDE.md bullets count as rules.
 * The first two tests call the helpers directly, on strings and temporary directories. The last
 * builds a real git repository with a commit and an intent log, then checks the text gather joins
 * from them, including its size cap.
 */
#include "review/context/context.hpp"

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace context = zelk::review::context;

TEST(ReviewContext, PathsLanguagesAndClips) {
  EXPECT_EQ(context::touched_paths("+++ /dev/null\n"), (std::set<std::string>{}));
  // The timestamp after the tab and the carriage return are dropped, the b/ prefix is optional,
  // old-side lines are ignored, and the file named twice appears once.
  EXPECT_EQ(context::touched_paths("+++ b/src/main.rs\t2024-01-01 10:00\r\n+++ src/lib.rs\n--- a/x\n+++ b/src/lib.rs\n"),
            (std::set<std::string>{"src/lib.rs", "src/main.rs"}));
  // The extension match is case-sensitive, a leading dot alone makes no extension, and a dot in a
  // directory name does not count.
  const std::pair<std::string, std::optional<std::string>> langs[] = {
      {"web/app.tsx", "TypeScript"}, {"a.hpp", "C++"}, {"README", std::nullopt}, {"main.RS", std::nullopt},
      {".bashrc", std::nullopt},     {"x.yml", "Config"}, {"dir.d/file", std::nullopt}};
  for (const auto& [path, want] : langs) EXPECT_EQ(context::language_of(path), want) << path;
  const std::string hundred(100, 'a');
  EXPECT_EQ(context::clip(hundred, 100), hundred);
  EXPECT_EQ(context::clip(std::string(150, 'a'), 100), std::string(99, 'a') + "…");
  EXPECT_EQ(context::clip("é\nb", 3), "é b");
  EXPECT_EQ(context::clip("ééé", 2), "é…");
}

TEST(ReviewContext, TasteRulesComeFromTheProjectTasteSectionOnly) {
  zelk_test::TempDir dir;
  std::string md = "# Notes\n- not a rule\n## Project Taste (learned)\n";
  for (int i = 0; i < 12; ++i) md += "- rule " + std::to_string(i) + "\n";
  zelk_test::TempDir other;
  // The lower-case heading matches too, a deeper heading stays inside the section, and one of
  // equal level ends it.
  std::string short_md = "## project taste\n  - one\n### Details\n- two\n-   \n## Notes\n- three\n";
  ASSERT_TRUE(zelk::fs::write_bytes(dir.path() / "CLAUDE.md", md));
  ASSERT_TRUE(zelk::fs::write_bytes(other.path() / "CLAUDE.md", short_md));
  auto rules = context::taste(dir.path());
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 10u);
  EXPECT_EQ(rules->front(), "- rule 0");
  EXPECT_EQ(context::taste(other.path()), (std::vector<std::string>{"- one", "- two"}));
  EXPECT_FALSE(context::taste(std::nullopt));
}

TEST(ReviewContext, GatherInARepository) {
  zelk_test::GitRepo repo;
  repo.write("src/mod.rs", "fn a() {}\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "Fix the parser's off-by-one", "-m", "body"});
  std::string rows;
  // Seven entries match and the six newest are expected, newest first, so step 0 drops out. They
  // name lib/mod.rs while the diff touches src/mod.rs, so a shared file name is enough to match.
  for (int i = 0; i < 7; ++i)
    rows += R"({"intent":"step )" + std::to_string(i) + R"(\nsecond line","changeset":{"files":[{"path":"lib/mod.rs"}]}})" "\n";
  rows += R"({"intent":"unrelated","changeset":{"files":[{"path":"other.rs"}]}})" "\nnot json\n";
  repo.write(".zelk/intent_log.jsonl", rows);
  auto ctx = zelk::repo::Context::at(repo.root());
  ctx.env["PATH"] = "/usr/bin:/bin";
  std::string got = context::gather(ctx, "+++ b/src/mod.rs\n");
  const std::string project = "=== PROJECT CONTEXT ===\nRepo: " + repo.root().filename().string() + " · Languages in this change: Rust\n";
  ASSERT_TRUE(got.starts_with(project)) << got;
  EXPECT_NE(got.find("=== RECENT HISTORY (touched files) ===\n"), std::string::npos);
  EXPECT_NE(got.find("src/mod.rs:\n  · Fix the parser's off-by-one\n\nRecent intent (Zelk semantic log) for touched files:\n"
                     "  · step 6 second line\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("  · step 1 second line"), std::string::npos);
  EXPECT_EQ(got.find("step 0"), std::string::npos);
  EXPECT_EQ(got.find("unrelated"), std::string::npos);
  EXPECT_EQ(context::gather(ctx, "+++ /dev/null\n"), "");

  // A context past the cap is cut at a character boundary and marked.
  std::string md = "## Project Taste\n";
  std::string rule;
  for (int i = 0; i < 200; ++i) rule += "é";
  for (int i = 0; i < 10; ++i) md += "- " + rule + "\n";
  repo.write("CLAUDE.md", md);
  std::string diff = "+++ b/src/mod.rs\n";
  std::string capped = context::gather(ctx, diff);
  ASSERT_TRUE(capped.ends_with("\n… [context truncated] …")) << capped.size();
  // 28 is the marker's length in bytes, each ellipsis taking three. Ten rules of 400 bytes pass
  // the 3600 cap, and their two-byte characters would expose a cut in mid-character.
  EXPECT_LE(capped.size(), context::kContextCap + 28);
  EXPECT_TRUE(zelk::json::is_valid_utf8(capped));
}

}  // namespace
