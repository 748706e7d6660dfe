// The task services against the hostile entries a cloned repository may
// carry at each file of the board (the board file, the sequence file, the
// lock file, a card): nothing outside changes, nothing hangs, and nothing is
// taken from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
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
  return json::dump(list_tasks(root, std::nullopt, 0)).find(kMarker) != std::string::npos ? 0 : 1;
}

int create(const stdfs::path& root) {
  NewTask t;
  t.title = "mine";
  return create_task(root, t) ? 0 : 1;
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
         auto row = get_task(root, "plain");
         return row && *row ? 0 : 1;
       }},
      {"create over the board file", Role::writer, "tasks/tasks.json", board_bytes, create},
      {"create over the sequence file", Role::writer, "tasks/_meta.json", json::dump(Json{{"next", kMarker}}), create},
      {"create over the lock file", Role::writer, "tasks/.board.lock", kMarker, create},
  };
  zelk_test::expect_every_entry_refused(subjects, kMarker);
}

}  // namespace
}  // namespace zelk::board
