// The board services stamp what they create and change with the time their
// caller gives: board rows, cards, and the rows adopted from a linked
// worktree's own board.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "board/board.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"
#include "zelk_test/support.hpp"

namespace zelk::board {
namespace {

// 2031-05-06T07:08:09Z and an hour and a half later, with a fraction the
// stamps drop.
constexpr std::int64_t kCreated = 1935817689;
const TimePoint kCreatedAt = TimePoint(std::chrono::seconds(kCreated)) + std::chrono::milliseconds(250);
// The 999 ms tells truncation from rounding: a stamp rounded to the nearest second would read
// 08:38:10 instead of the expected 08:38:09.
const TimePoint kChangedAt = TimePoint(std::chrono::seconds(kCreated + 5400)) + std::chrono::milliseconds(999);

TEST(BoardStamps, RowsAreStampedWithTheGivenTime) {
  zelk_test::TempDir dir;
  NewTask t;
  t.title = "write the parser";
  auto row = create_task(dir.path(), t, kCreatedAt);
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ((*row)["created_at"], "2031-05-06T07:08:09Z");
  EXPECT_EQ((*row)["updated_at"], "2031-05-06T07:08:09Z");

  TaskPatch patch;
  patch.status = "in_progress";
  auto changed = update_task(dir.path(), (*row)["id"].get<std::string>(), patch, kChangedAt);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ((*changed)["created_at"], "2031-05-06T07:08:09Z");
  EXPECT_EQ((*changed)["updated_at"], "2031-05-06T08:38:09Z");
  // Reading the row back shows that the new stamp was stored, not merely set on the row that
  // update_task returned.
  auto stored = get_task(dir.path(), (*row)["id"].get<std::string>(), kChangedAt);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored)["updated_at"], "2031-05-06T08:38:09Z");

  // An empty patch still stamps the row.
  auto touched = update_task(dir.path(), (*row)["id"].get<std::string>(), TaskPatch{}, kCreatedAt);
  ASSERT_TRUE(touched);
  // The time given here is earlier than the stored 08:38:09, and the stamp moves back to it:
  // updated_at follows the caller's time and is not held at the later of the two.
  EXPECT_EQ((*touched)["updated_at"], "2031-05-06T07:08:09Z");
}

// A card file keeps its times as Unix seconds while update_task returns them as text, so the same
// change is checked in both forms: 1935817689 + 5400 in the file, 08:38:09 in the returned row.
// The card's created_at must stay 1000.
TEST(BoardStamps, ACardEditIsStampedWithTheGivenTime) {
  zelk_test::TempDir dir;
  zelk_loop::Card card;
  card.id = "T-7";
  card.title = "a card";
  card.status = "open";
  card.created_at = 1000;
  card.updated_at = 1000;
  ASSERT_TRUE(zelk_loop::write_card(dir.path(), card));

  TaskPatch patch;
  patch.priority = "high";
  auto changed = update_task(dir.path(), "T-7", patch, kChangedAt);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ((*changed)["updated_at"], "2031-05-06T08:38:09Z");
  auto text = zelk_test::read_text(*zelk_loop::card_path(dir.path(), "T-7"));
  auto stored = zelk_loop::read_card(text);
  ASSERT_TRUE(stored) << text;
  EXPECT_EQ(stored->updated_at, kCreated + 5400);
  EXPECT_EQ(stored->created_at, 1000);
  EXPECT_EQ(stored->priority, "high");
}

TEST(BoardStamps, RowsAdoptedFromALinkedWorktreeAreStampedWithTheGivenTime) {
  zelk_test::GitRepo repo;
  // The new branch of the worktree needs a commit to start from, so an empty one is made first.
  repo.git({"commit", "-q", "--allow-empty", "-m", "first"});
  const stdfs::path linked = repo.outside() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // The row carries no times and no worktree, so the values checked below must have been filled in
  // during adoption.
  zelk_test::write_text(linked / ".zelk" / "tasks" / "tasks.json",
                        R"({"tasks": [{"id": "old", "title": "kept in the checkout"}]})");

  // Resolving the board's root from the linked worktree is also what adopts its rows, so this call
  // must come before the read. Both sides are made canonical because a temporary folder may be
  // reached through a symbolic link.
  ASSERT_EQ(stdfs::canonical(board_root(linked, kCreatedAt)), stdfs::canonical(repo.root()));
  // The read gets the later time on purpose: a row stamped while being read would show 08:38:09,
  // so 07:08:09 below can only come from board_root.
  const auto rows = zelk_loop::read_board(repo.root(), [] { return kChangedAt; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "kept in the checkout");
  // The value matches the worktree's folder name, not its branch, which is "side".
  EXPECT_EQ(rows[0]["worktree"], "linked");
  EXPECT_EQ(rows[0]["created_at"], "2031-05-06T07:08:09Z");
  EXPECT_EQ(rows[0]["updated_at"], "2031-05-06T07:08:09Z");
}

}  // namespace
}  // namespace zelk::board
