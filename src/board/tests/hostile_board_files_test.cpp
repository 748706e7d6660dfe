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

using zelk_test::Hostile;

// Every bait carries this word; no file of the repository may hold it after a row ran.
constexpr const char* kMarker = "from-outside";

bool directory_out(Hostile kind) {
  return kind == Hostile::dir_link_out || kind == Hostile::zelk_link_out || kind == Hostile::zelk_link_bare;
}

enum class Role { reader, writer };

struct Subject {
  const char* name;
  Role role;
  std::string target;  // below `.zelk`
  std::string bait;    // what a reader would take as good
  // 0: succeeded (for a reader: read something), 1: failed or read nothing.
  std::function<int(const stdfs::path& root)> run;
};

bool repo_holds_marker(const stdfs::path& root) {
  for (const auto& [name, bytes] : zelk_test::snapshot(root)) {
    if (bytes.find(kMarker) != std::string::npos) return true;
  }
  return false;
}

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
  // The bait, put in the repository itself, is read: the rows below would
  // see it if they followed an entry out.
  for (const Subject& s : subjects) {
    if (s.role != Role::reader) continue;
    zelk_test::TempDir tmp;
    zelk_test::write_file(tmp / "repo" / ".zelk" / s.target, s.bait);
    EXPECT_EQ(s.run(tmp / "repo"), 0) << s.name << " does not read its own file";
  }
  for (Hostile kind : zelk_test::all_hostile()) {
    for (const Subject& s : subjects) {
      zelk_test::TempDir tmp;
      const stdfs::path root = tmp / "repo";
      const stdfs::path outside = tmp / "outside";
      const stdfs::path target = root / ".zelk" / s.target;
      zelk_test::plant(kind, root, target, outside);
      zelk_test::bait(kind, root, target, outside, s.bait);
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] { return s.run(root); });
      const std::string where = fmt::format("{} against {}", s.name, zelk_test::hostile_name(kind));
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": changed something outside the repository";
      if (s.role == Role::reader) {
        EXPECT_EQ(code, 1) << where << ": read something";
      } else {
        EXPECT_FALSE(repo_holds_marker(root)) << where << ": copied bytes from outside into the repository";
        if (directory_out(kind)) {
          EXPECT_EQ(code, 1) << where << ": wrote where the directory leads out";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::board
