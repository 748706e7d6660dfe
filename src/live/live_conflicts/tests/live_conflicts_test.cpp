/*
 * Checks the conflict store through record_conflict and read_all, each test in a temporary
 * directory with a fixed clock. The tests cover which rows count as duplicates, what survives an
 * append to a partly unreadable file, which files are refused, and whether concurrent writers keep
 * all their rows. Raw file text is compared as well as parsed rows, since read_all hides the lines
 * it skips.
 */
#include <gtest/gtest.h>

#include <thread>

#include "live/live_conflicts/live_conflicts.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_conflicts;
namespace stdfs = std::filesystem;

// Only the identifier and base hash vary, so these two decide whether two calls clash.
lc::Sides sides(std::string identifier, std::string base = "b0") {
  return {"src/a.rs", std::move(identifier), std::move(base), "ours", "theirs", "ann", "bo"};
}

struct Repo {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  Repo() {
    ctx.cwd = dir.path();
    // A fixed time lets opened_at be compared exactly.
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  }
};

TEST(LiveConflicts, OneOpenRowPerNodeAndBaseHash) {
  Repo r;
  ASSERT_TRUE(lc::record_conflict(r.ctx, sides("f")));
  const std::string first = zelk_test::read_text(lc::store_path(r.dir.path()));
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
  EXPECT_EQ(first.find("resolved_at"), std::string::npos);
  lc::Sides other = sides("f");
  // Neither changed field is part of the duplicate key, so the call must be refused and the file
  // left as it was.
  other.ours = "changed";
  other.theirs_agent = "cy";
  EXPECT_FALSE(lc::record_conflict(r.ctx, other)) << "still open";
  EXPECT_EQ(zelk_test::read_text(lc::store_path(r.dir.path())), first) << "byte for byte";
  EXPECT_TRUE(lc::record_conflict(r.ctx, sides("f", "b1"))) << "another base hash";

  auto rows = lc::read_all(r.dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].opened_at, 1700000000u);
  EXPECT_EQ(rows[0].ours_agent, "ann");
  // Resolved by the desktop program: the node may be recorded again, with a new id.
  lc::ConflictedNode resolved = rows[0];
  resolved.resolved_at = 1700000001;
  // Five lines: a resolved row, a blank, plain text, an open row with a null resolved_at, and a
  // last line without a line break that lacks theirs_agent and has a string for opened_at. Only
  // the first and fourth read.
  zelk_test::write_text(lc::store_path(r.dir.path()),
                        zelk::json::dump(lc::to_json(resolved)) + "\n\nnot a row\n" +
                            R"({"id":"x","file":"g","identifier":"g","base_hash":"","ours":"","theirs":"","ours_agent":"","theirs_agent":"","opened_at":1,"resolved_at":null})" +
                            "\n" + R"({"id":"y","file":"h","identifier":"h","base_hash":"","ours":"","theirs":"","ours_agent":"","opened_at":"1"})");
  EXPECT_TRUE(lc::record_conflict(r.ctx, sides("f")));
  EXPECT_FALSE(lc::record_conflict(r.ctx, {"g", "g", "", "o", "t", "a", "b"})) << "a null resolved_at is open";
  const std::string after = zelk_test::read_text(lc::store_path(r.dir.path()));
  EXPECT_NE(after.find("not a row\n"), std::string::npos) << "unreadable lines are kept";
  EXPECT_NE(after.find(R"("opened_at":"1"})" "\n"), std::string::npos) << "a torn last line stays its own line";
  rows = lc::read_all(r.dir.path());
  // The resolved "f", the open "g" and the newly added "f".
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[2].id, rows[0].id);
  EXPECT_FALSE(rows[2].resolved_at);
}

TEST(LiveConflicts, AFileThatIsNotTextIsNeverReplaced) {
  Repo r;
  stdfs::create_directories(r.dir.path() / ".zelk");
  // The byte 0xff occurs nowhere in valid UTF-8, so the text check must fail.
  zelk_test::write_text(lc::store_path(r.dir.path()), "\xff\xfe binary");
  EXPECT_FALSE(lc::record_conflict(r.ctx, sides("f")));
  EXPECT_EQ(zelk_test::read_text(lc::store_path(r.dir.path())), "\xff\xfe binary");
  stdfs::remove(lc::store_path(r.dir.path()));
  // The open itself fails on the link, whether or not its target exists.
  stdfs::create_symlink("/etc/hostname", lc::store_path(r.dir.path()));
  EXPECT_FALSE(lc::record_conflict(r.ctx, sides("f"))) << "no write through a link";
}

// Each call opens the file anew, and flock treats separate opens as rivals even within one
// process, so threads contend here as processes would. Identifiers run from "0.0" to "7.24", all
// distinct, so none of the 200 calls may be turned away as a duplicate.
TEST(LiveConflicts, EightWritersLoseNoRow) {
  Repo r;
  constexpr int kWriters = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(lc::record_conflict(r.ctx, sides(std::to_string(w) + "." + std::to_string(i))));
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(lc::read_all(r.dir.path()).size(), static_cast<std::size_t>(kWriters * kEach));
}

}  // namespace
