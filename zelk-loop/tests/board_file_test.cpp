// The board file with its cards: reading the whole board, writing it back
// over card files and the board file, and updating a row from a card.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_file.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;
using zelk_test::read_text;
using zelk_test::write_file;

// Runs whole-board reads and writes in throwaway repos, where a board is the `tasks` array of the
// board file plus one JSON file for each card beside it. A read lays the cards over the array's
// rows and adds cards that have no row. A write splits them again: rows with a card id such as
// "T-5" go to card files, the rest stay in the array. The tests then open both places directly to
// see what landed where, also after a refused or half-finished write.
Card card(const std::string& id, const std::string& title) {
  Card c;
  c.id = id;
  c.title = title;
  c.status = "todo";
  c.priority = "high";
  c.created_at = 1700000000;
  c.updated_at = 1700000100;
  return c;
}

// Ids are dumped as JSON, so the string "5" and the number 5 stay apart. A row without an id, or
// one that is no object, is dumped whole: the bare string row comes out as "loose" in quotes.
std::vector<std::string> ids(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.is_object() && r.contains("id") ? r["id"].dump() : r.dump());
  return out;
}

TEST(BoardFile, EmptyBoardAndFreshWrite) {
  TempRepo repo;
  EXPECT_EQ(board_file(repo.root()), repo.root() / ".zelk" / "tasks" / "tasks.json");
  EXPECT_TRUE(read_board(repo.root(), testing::fixed_clock()).empty());
  // "task_7" is not a card id, so the row has to show up in the board file itself. The exact text
  // also pins the two-space indent and the missing final newline.
  ASSERT_TRUE(write_board(repo.root(), {Json{{"id", "task_7"}}}, testing::fixed_clock()));
  EXPECT_EQ(read_text(board_file(repo.root())), "{\n  \"tasks\": [\n    {\n      \"id\": \"task_7\"\n    }\n  ]\n}");
}

TEST(BoardFile, TimesARowLacksAreTheCallersClock) {
  TempRepo repo;
  // `created_at` is absent and "soon" is no time, so both stamps have to come from the clock
  // passed in, 1714566600.
  ASSERT_TRUE(write_board(repo.root(), {Json{{"id", "T-5"}, {"updated_at", "soon"}}}, testing::fixed_clock(1714566600)));
  const auto cards = read_cards(repo.root());
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].created_at, 1714566600);
  EXPECT_EQ(cards[0].updated_at, 1714566600);
}

TEST(BoardFile, ReadMergesCardsAndWriteKeepsOtherKeys) {
  TempRepo repo;
  // One row of each kind: a card id, a numeric id, a bare string and a plain id. `version` and
  // `meta` stand for keys the board code has no use for but must hand back.
  write_file(board_file(repo.root()),
             R"({"version":2,"tasks":[{"id":"T-3","title":"row"},{"id":5},"loose",{"id":"task_1"}],"meta":{"a":1}})");
  ASSERT_TRUE(write_card(repo.root(), card("T-3", "from card")));
  ASSERT_TRUE(write_card(repo.root(), card("T-1", "only card")));
  ASSERT_TRUE(write_card(repo.root(), card("T-2", "second card")));
  auto rows = read_board(repo.root(), testing::fixed_clock());
  // File rows keep their places, and the cards without a row, T-1 and T-2, follow them.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"\"T-3\"", "5", "\"loose\"", "\"task_1\"", "\"T-1\"", "\"T-2\""}));
  // The title "row" from the file is gone: where a card exists, its values are the ones read.
  EXPECT_EQ(rows[0], card_to_row(card("T-3", "from card"), testing::kNow));
  // `read_rows` sees the board file alone, so the two cards without a row are not counted.
  EXPECT_EQ(read_rows(repo.root()).size(), 4u);

  // T-1 and T-3 stay cards, T-2 has no row and goes; 5 and "loose" and task_1 stay in the file.
  std::vector<Json> board{rows[0], rows[1], rows[2], rows[3], rows[4]};
  // Index 4 is T-1, which has no row in the file, so the new title can only be kept by writing its
  // card.
  board[4]["title"] = "renamed";
  ASSERT_TRUE(write_board(repo.root(), board, testing::fixed_clock()));
  // Leaving a card out of the written board deletes its file. Callers must pass the whole board,
  // not a selection of rows.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "tasks" / "T-2.json"));
  EXPECT_EQ(read_cards(repo.root()).at(0).title, "renamed");
  const std::string text = read_text(board_file(repo.root()));
  EXPECT_FALSE(text.ends_with('\n'));
  auto doc = zelk::json::parse(text);
  ASSERT_TRUE(doc);
  // T-3 has left the array because its card file holds it, and T-1 was not added. The other rows
  // and keys keep their order.
  EXPECT_EQ(doc->dump(), R"({"version":2,"tasks":[{"id":5},"loose",{"id":"task_1"}],"meta":{"a":1}})");
}

TEST(BoardFile, BrokenBoardFileReadsEmptyAndIsNotReplaced) {
  // An array at the top, a document cut short, and an object whose `tasks` has the wrong type.
  for (const char* text : {"[1,2]", "{\"tasks\":", "{\"tasks\":{}}"}) {
    SCOPED_TRACE(text);
    TempRepo repo;
    write_file(board_file(repo.root()), text);
    EXPECT_TRUE(read_rows(repo.root()).empty());
    // True for the third text alone: the second ends right after the colon, one character short of
    // this prefix.
    const bool object = std::string_view(text).starts_with("{\"tasks\":{");
    auto r = write_rows(repo.root(), {Json{{"id", "x"}}});
    // All three read as empty, but a write goes through when the top level is an object and is
    // refused otherwise, since there is nothing to carry over into the new file.
    EXPECT_EQ(bool(r), object);
    if (!object) {
      EXPECT_NE(r.error().message.find("tasks.json"), std::string::npos) << r.error().message;
      EXPECT_EQ(read_text(board_file(repo.root())), text);
    }
  }
}

TEST(BoardFile, WriteBoardStopsAtTheFirstFailingCard) {
  TempRepo repo;
  write_file(board_file(repo.root()), R"({"tasks":[{"id":"keep"}]})");
  // "T-/x" is a card id but no file name: the write stops and the board file stays.
  auto r = write_board(repo.root(), {Json{{"id", "T-ok"}}, Json{{"id", "T-/x"}}, Json{{"id", "other"}}}, testing::fixed_clock());
  ASSERT_FALSE(r);
  // Cards written before the failure are not rolled back, so a failed write can leave part of the
  // new board on disk.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk" / "tasks" / "T-ok.json"));
  EXPECT_EQ(read_text(board_file(repo.root())), R"({"tasks":[{"id":"keep"}]})");
}

TEST(BoardFile, MergeCardIntoRow) {
  Card c = card("T-9", "new title");
  c.body = "body";
  c.assignee = "bob";
  c.claimed_by = "agent-1";
  c.labels = {"ui"};
  // The row mixes keys the card can replace (`title`), keys it leaves unset (`sequence_id`,
  // `linked_pr`) and keys it does not know (`reporter`, `custom`).
  Json row = {{"id", "T-9"},           {"reporter", "alice"}, {"created_at", "2023-01-01T00:00:00Z"},
              {"title", "old"},        {"sequence_id", 12},   {"linked_pr", {{"number", 3}}},
              {"custom", true}};
  merge_card_into_row(c, row, testing::kNow);
  // Replaced keys stay in place and new ones are appended. The row's `created_at` survives
  // although the card has its own, while `updated_at` comes from the card: 1700000100 is 22:15:00
  // on 2023-11-14.
  EXPECT_EQ(row.dump(),
            R"({"id":"T-9","reporter":"alice","created_at":"2023-01-01T00:00:00Z","title":"new title",)"
            R"("sequence_id":12,"linked_pr":{"number":3},"custom":true,"description":"body","status":"todo",)"
            R"("state_id":"unstarted","priority":"high","assignee":"bob","assignee_ids":["bob"],)"
            R"("agent_assignee":"agent-1","labels":["ui"],"updated_at":"2023-11-14T22:15:00+00:00"})");
  // Once the card has these two values they win over the row's 12 and its pull request number 3.
  c.sequence_id = 4;
  c.linked_pr = "https://github.com/o/r/pull/8";
  merge_card_into_row(c, row, testing::kNow);
  EXPECT_EQ(row["sequence_id"], 4);
  EXPECT_EQ(row["linked_pr"], *pr_row("https://github.com/o/r/pull/8"));
  Json text = "a string row";
  merge_card_into_row(c, text, testing::kNow);
  EXPECT_EQ(text, "a string row");
}

}  // namespace
}  // namespace zelk_loop
