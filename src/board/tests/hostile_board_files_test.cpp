// The task services against the hostile entries a cloned repository may
// carry at each file of the board (the board file, the sequence file, the
// lock file, a card): nothing outside changes, nothing hangs, and nothing is
// taken from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::board {
namespace {


// Every bait carries this word; no file of the repository may hold it after a row ran.
constexpr const char* kMarker = "from-outside";

using Role = zelk_test::HostileRole;
using Subject = zelk_test::HostileSubject;

int list_reads(const stdfs::path& root) {
  return json::dump(list_tasks(root, std::nullopt, 0, std::chrono::system_clock::now())).find(kMarker) != std::string::npos ? 0 : 1;
}

const TimePoint kNow = TimePoint(std::chrono::seconds(1700000000));

int create(const stdfs::path& root) {
  NewTask t;
  t.title = "mine";
  return create_task(root, t, kNow) ? 0 : 1;
}

// Puts rows on the board through the board's own writer (which refuses the
// hostile entries itself), then changes the row `id`.
int update(const stdfs::path& root, const std::vector<Json>& rows, std::string_view id) {
  (void)zelk_loop::write_rows(root, rows);
  TaskPatch patch;
  patch.status = "in_progress";
  patch.assignee = {Change::Kind::set, "ana"};
  return update_task(root, id, patch, kNow) ? 0 : 1;
}

// The same with a card of its own beside the board file.
int update_card(const stdfs::path& root) {
  zelk_loop::Card card;
  card.id = "T-2";
  card.title = "mine";
  card.status = "open";
  (void)zelk_loop::write_card(root, card);
  return update(root, {}, "T-2");
}

TEST(BoardHostileFiles, ServicesAgainstEveryEntry) {
  Json board = Json::object();
  board["tasks"] = Json::array({Json{{"id", "plain"}, {"title", kMarker}}});
  zelk_loop::Card card;
  card.id = "T-1";
  card.title = kMarker;
  card.status = "todo";
  const std::string board_bytes = json::dump(board);
  const std::string card_bytes = *zelk_loop::card_file_text(card);
  const std::vector<Subject> subjects = {
      {"list", Role::reader, "tasks/tasks.json", board_bytes, list_reads},
      {"list cards", Role::reader, "tasks/T-1.json", card_bytes, list_reads},
      {"get", Role::reader, "tasks/tasks.json", board_bytes,
       [](const stdfs::path& root) {
         auto row = get_task(root, "plain", std::chrono::system_clock::now());
         return row && *row ? 0 : 1;
       }},
      {"create over the board file", Role::writer, "tasks/tasks.json", board_bytes, create},
      {"create over the sequence file", Role::writer, "tasks/_meta.json", json::dump(Json{{"next", kMarker}}), create},
      {"create over the lock file", Role::writer, "tasks/.board.lock", kMarker, create},
      {"update over the board file", Role::writer, "tasks/tasks.json", board_bytes, update_card},
      {"update over the lock file", Role::writer, "tasks/.board.lock", kMarker,
       [](const stdfs::path& root) { return update(root, {Json{{"id", "plain"}, {"title", "mine"}}}, "plain"); }},
      {"update beside a card", Role::writer, "tasks/T-1.json", card_bytes,
       [](const stdfs::path& root) { return update(root, {Json{{"id", "plain"}, {"title", "mine"}}}, "plain"); }},
      // A card row kept in the board file is written to its card file on update.
      {"update a card row over its card file", Role::writer, "tasks/T-1.json", card_bytes,
       [](const stdfs::path& root) { return update(root, {Json{{"id", "T-1"}, {"title", "mine"}}}, "T-1"); }},
  };
  // Each writer does its work on a repository without hostile entries, so
  // its failures below come from the entries.
  for (const Subject& s : subjects) {
    if (s.role != Role::writer) continue;
    zelk_test::TempDir tmp;
    EXPECT_EQ(s.run(tmp / "repo"), 0) << s.name << " fails on a plain repository";
  }
  zelk_test::expect_every_entry_refused(subjects, kMarker);
}

}  // namespace
}  // namespace zelk::board
