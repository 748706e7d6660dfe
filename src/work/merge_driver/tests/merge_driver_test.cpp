// The merge driver's pieces that git never shows directly: the language of a
// path, the report line, the other side's name, and the conflict rows.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "work/merge_driver/conflict_rows.hpp"
#include "work/merge_driver/merge_driver.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::merge_driver {
namespace {

// Only the last path component counts: `a/b.c/Makefile` has a dot in a directory name and still
// has no extension, and `dir.d/` ends in an empty component. For `x.test.tsx` the last dot
// decides, which gives `tsx`.
TEST(MergeDriver, ExtensionOfThePath) {
  EXPECT_EQ(extension_of("src/lib.RS"), "rs");
  EXPECT_EQ(extension_of("a/b.c/Makefile"), std::nullopt);
  EXPECT_EQ(extension_of(".gitignore"), std::nullopt);
  EXPECT_EQ(extension_of("x.test.tsx"), "tsx");
  EXPECT_EQ(extension_of("dir.d/"), std::nullopt);
}

// At most three names are spelled out. With four names the line lists a, b and c and says "1
// more"; with no path it says "this file", and with no names that clause is dropped.
TEST(MergeDriver, ReportLine) {
  EXPECT_EQ(semantic_conflict_message(std::nullopt, 1, {}),
            "zelk merge-driver: this file — merged at the AST level; 1 conflict left for a human.");
  EXPECT_EQ(semantic_conflict_message("m.go", 2, {"a", "b", "c", "d"}),
            "zelk merge-driver: m.go — merged at the AST level; both sides changed a, b, c and 1 more, so 2 conflicts "
            "left for a human.");
}

// In key order the variables are `GITHEAD_a1`, `GITHEAD_b2`, `GITHEAD_c`. When ours is "main" the
// first is skipped and "feature" is found; when ours is "feature" the first one, "main", already
// fits.
TEST(MergeDriver, TheirsAgentFromGitHeadVariables) {
  repo::Context ctx;
  EXPECT_EQ(theirs_agent(ctx, "ours"), "incoming");
  ctx.env = {{"GITHEAD_b2", "feature"}, {"GITHEAD_a1", "main"}, {"GITHEAD_c", "HEAD"}, {"OTHER", "x"}};
  EXPECT_EQ(theirs_agent(ctx, "main"), "feature");
  EXPECT_EQ(theirs_agent(ctx, "feature"), "main");
}

}  // namespace
}  // namespace zelk::merge_driver

namespace zelk::conflict_rows {
namespace {

// A line that does not parse is left out of the result but still lands in `raw`, so a test can see
// both the rows and the untouched text.
std::vector<Json> rows_of(const std::filesystem::path& root, std::vector<std::string>* raw = nullptr) {
  std::vector<Json> out;
  const std::string text = zelk_test::read_text(store_path(root));
  std::size_t from = 0;
  while (from < text.size()) {
    auto nl = text.find('\n', from);
    const std::string line = text.substr(from, nl - from);
    if (raw) raw->push_back(line);
    if (auto j = json::parse(line)) out.push_back(*j);
    from = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

TEST(ConflictRows, OneOpenRowPerNodeAndNothingElseTouched) {
  zelk_test::TempDir dir;
  const Row row{"a.py", "f", "0123456789abcdef", "ours", "theirs", "main", "feat"};
  EXPECT_EQ(record_conflict(dir.path(), row, 7), true);
  const std::string once = zelk_test::read_text(store_path(dir.path()));
  // The side's text is not part of a row's identity: while a row for this file, node and base hash
  // is open, a second record returns false and leaves the file byte for byte as it was.
  Row changed = row;
  changed.ours = "other";
  EXPECT_EQ(record_conflict(dir.path(), changed, 8), false);
  EXPECT_EQ(zelk_test::read_text(store_path(dir.path())), once);
  Row other_base = row;
  other_base.base_hash = "fedcba9876543210";
  EXPECT_EQ(record_conflict(dir.path(), other_base, 9), true);

  // A line another writer made that is no row stays; a resolved row blocks nothing.
  auto rows = rows_of(dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].contains("resolved_at"));
  EXPECT_EQ(rows[0]["opened_at"], 7);
  Json resolved = rows[0];
  resolved["resolved_at"] = 100;
  zelk_test::write_text(store_path(dir.path()),
                        json::dump(resolved) + "\n{not a row}\n" + json::dump(rows[1]) + "\n");
  // The earlier row for this node now has `resolved_at`, so a new one is appended as the fourth
  // line, with an id of its own.
  EXPECT_EQ(record_conflict(dir.path(), row, 10), true);
  std::vector<std::string> raw;
  rows = rows_of(dir.path(), &raw);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[1], "{not a row}");
  EXPECT_NE(rows.back()["id"], rows.front()["id"]);
}

TEST(ConflictRows, ConcurrentWritersLoseNoRow) {
  zelk_test::TempDir dir;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const Row row{"a.py", "f" + std::to_string(t) + "_" + std::to_string(i), "0123456789abcdef", "o", "t", "x", "y"};
        // Each name is distinct, so each call must add a row; an error counts as a failure through
        // `value_or(false)`. Eight threads with ten rows each must leave 80 parsable lines.
        EXPECT_TRUE(record_conflict(dir.path(), row, 1).value_or(false));
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(rows_of(dir.path()).size(), 80u);
}

}  // namespace
}  // namespace zelk::conflict_rows
