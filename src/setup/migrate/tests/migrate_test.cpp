// Instruction sources and the migrate block.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "setup/migrate/migrate.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::migrate;
namespace stdfs = std::filesystem;
using zelk_test::read_text;
using zelk_test::write_text;

// Exercises discovery and applying against real files in temporary directories. The first test
// checks what discover lists and how it splits off front matter; the others go through run_in and
// compare the report with what is left on disk. Times are passed in as small fixed numbers, which
// makes backup names predictable and lets two runs share one second. Within a test the steps build
// on each other, since later runs read the AGENTS.md and backups left by earlier ones.
TEST(MigrateSources, FrontMatterTrimmingAndOrderFollowTheFileRules) {
  zelk_test::TempDir root;
  struct Case {
    const char* path;
    const char* text;
    const char* body;  // nullptr: not listed
    const char* note;
  } cases[] = {
      {".cursorrules", "---\ndescription: Use tabs\nglobs: *.go\nalwaysApply: true\n---\nBody\n", "Body",
       "description: Use tabs; globs: *.go"},
      {".windsurfrules", "---\r\nx: 1\n---\nKept\n", "---\r\nx: 1\n---\nKept", nullptr},
      {".clinerules", "  \n\t\n", nullptr, nullptr},
      {"GEMINI.md", "---\ndescription: only\n---\n", nullptr, nullptr},
      {".github/copilot-instructions.md", "---\n---\nhead\n---\ntail", "tail", nullptr},
      {".cursor/rules/style.mdc", "Style\n", "Style", nullptr},
      {".cursor/rules/readme.md", "Read\n", "Read", nullptr},
      {".cursor/rules/notes.txt", "ignored", nullptr, nullptr},
      {".cursor/rules/sub/deep.md", "ignored", nullptr, nullptr},
  };
  for (const auto& c : cases) write_text(root / c.path, c.text);
  // A lone 0xE9 byte is Latin-1, not valid UTF-8, so this file must be missing from the list below
  // despite its .md name.
  write_text(root / ".cursor/rules/latin1.md", "caf\xe9\n");
  const auto found = discover(root.path());
  std::vector<std::string> paths;
  for (const auto& d : found) paths.push_back(d.path);
  // The rules directory comes first because '/' sorts before the 'r' of ".cursorrules".
  EXPECT_EQ(paths, (std::vector<std::string>{".cursor/rules/readme.md", ".cursor/rules/style.mdc", ".cursorrules",
                                             ".github/copilot-instructions.md", ".windsurfrules"}));
  for (const auto& c : cases) {
    auto it = std::find_if(found.begin(), found.end(), [&](const Discovered& d) { return d.path == c.path; });
    if (!c.body) {
      EXPECT_EQ(it, found.end()) << c.path;
      continue;
    }
    // Fatal on purpose: the checks after it dereference the iterator.
    ASSERT_NE(it, found.end()) << c.path;
    EXPECT_EQ(it->body, c.body) << c.path;
    EXPECT_EQ(it->note.has_value(), c.note != nullptr) << c.path;
    if (c.note) {
      EXPECT_EQ(*it->note, c.note);
    }
  }
}

TEST(MigrateSources, LinksLeadingOutAndFifosNeverReachTheBlock) {
  zelk_test::TempDir outside, root;
  write_text(outside / "credentials", "aws_secret_access_key = SECRET\n");
  stdfs::create_symlink(outside / "credentials", root / ".cursorrules");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that tried
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((root / ".clinerules").c_str(), 0600), 0);
  write_text(root / "shared.md", "Inside\n");
  stdfs::create_symlink("shared.md", root / ".windsurfrules");  // a link inside the repository is fine
  auto report = run_in(root.path(), true, 100);
  ASSERT_TRUE(report) << report.error().message;
  // Three source names exist, but just the link that stays inside the root may be reported.
  ASSERT_EQ(report->sources.size(), 1u);
  EXPECT_EQ(report->sources[0].first.path, ".windsurfrules");
  EXPECT_EQ(read_text(root / "AGENTS.md").find("SECRET"), std::string::npos);

  // AGENTS.md itself linked out is refused, not written through.
  stdfs::remove(root / "AGENTS.md");
  write_text(outside / "AGENTS.md", "theirs\n");
  stdfs::create_symlink(outside / "AGENTS.md", root / "AGENTS.md");
  EXPECT_FALSE(run_in(root.path(), true, 101));
  EXPECT_EQ(read_text(outside / "AGENTS.md"), "theirs\n");
}

// Follows one repository through a first import, a run with no change, an edited source and
// finally no sources, so the order of the steps matters.
TEST(MigrateApply, RewritesOnlyWhatChangedAndKeepsEveryBackup) {
  zelk_test::TempDir root;
  write_text(root / ".cursorrules", "Rule one\n");
  // The three trailing newlines are there to show that appending leaves a single blank line before
  // the new block, and that the other marked block is kept.
  write_text(root / "AGENTS.md", "# Mine\n\n<!-- ZELK_START -->\nblock\n<!-- ZELK_END -->\n\n\n");
  auto first = run_in(root.path(), true, 500);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->backup, ".zelk/migrate-backup/AGENTS.md.500");
  const std::string after = read_text(root / "AGENTS.md");
  EXPECT_TRUE(after.starts_with("# Mine\n\n<!-- ZELK_START -->\nblock\n<!-- ZELK_END -->\n\n<!-- ZELK_MIGRATE_BEGIN -->"));
  EXPECT_TRUE(after.ends_with("\nRule one\n<!-- ZELK_MIGRATE_END -->\n"));

  // Nothing is stale, so the run ends before the backup step and the name for second 500 is not
  // tried again.
  auto same = run_in(root.path(), true, 500);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->wrote_agents_md);
  EXPECT_EQ(same->sources[0].second, Verdict::Unchanged);
  // The text after the last blank line is the closing message, which leaves the list of sources
  // out of the comparison.
  EXPECT_EQ(render_text(*same).substr(render_text(*same).rfind("\n\n") + 2),
            "AGENTS.md is already up to date. Nothing written.\n");

  // A change in the same second: the block is replaced in place, and the
  // backup under the taken name is not overwritten.
  write_text(root / "AGENTS.md", read_text(root / "AGENTS.md") + "tail text\n");
  write_text(root / ".cursorrules", "Rule two\n");
  auto second = run_in(root.path(), true, 500);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sources[0].second, Verdict::Changed);
  // AGENTS.md.500 is taken by the first run, so the search goes on to suffix 1.
  EXPECT_EQ(second->backup, ".zelk/migrate-backup/AGENTS.md.500.1");
  EXPECT_EQ(read_text(root / ".zelk/migrate-backup/AGENTS.md.500"),
            "# Mine\n\n<!-- ZELK_START -->\nblock\n<!-- ZELK_END -->\n\n\n");
  const std::string now = read_text(root / "AGENTS.md");
  // The new body, the end marker and the tail text must be adjacent, which proves that no extra
  // newline crept in after the marker.
  EXPECT_NE(now.find("Rule two\n<!-- ZELK_MIGRATE_END -->\ntail text\n"), std::string::npos) << now;
  EXPECT_EQ(now.find("Rule one"), std::string::npos);

  // No sources: nothing is touched, even with a block there.
  stdfs::remove(root / ".cursorrules");
  // The block still records .cursorrules, which alone would call for a rewrite; the empty source
  // list overrides that.
  auto none = run_in(root.path(), true, 600);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->wrote_agents_md);
  EXPECT_EQ(read_text(root / "AGENTS.md"), now);
  // Compares the whole string, so it also pins the key order to the one render_json fills in.
  // "applied" echoes the request and is true although nothing was written.
  EXPECT_EQ(render_json(*none),
            R"({"sources":[],"applied":true,"wrote_agents_md":false,"backup":null,"claude_md_left_in_place":false})");
}

TEST(MigrateApply, AnAgentsFileThatIsNotTextIsNeverReplaced) {
  zelk_test::TempDir root;
  write_text(root / ".clinerules", "Rule\n");
  // 0xFF never occurs in UTF-8. The literal is split because a hex escape takes in all hex digits
  // after it, and the 'b' of "binary" is one.
  write_text(root / "AGENTS.md", "\xff\xfe" "binary");
  auto r = run_in(root.path(), true, 7);
  ASSERT_FALSE(r);
  // The bytes must be the same as before, as the refusal comes ahead of both the backup and the
  // write.
  EXPECT_EQ(read_text(root / "AGENTS.md"), "\xff\xfe" "binary");
  EXPECT_TRUE(r.error().message.starts_with("AGENTS.md write: "));
}

}  // namespace
