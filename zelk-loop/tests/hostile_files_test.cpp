// The readers and writers of the loop library's files under `.zelk/` (the
// board file and its cards, the loop graph and the run log) against the
// hostile entries a cloned repository may carry there: no write leaves the
// repository, nothing hangs, and nothing is taken from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/run_log.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk_loop {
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

LoopTask task_named(std::string id) {
  LoopTask t;
  t.id = std::move(id);
  t.title = kMarker;
  t.input = "in";
  return t;
}

Card card_named(std::string id) {
  Card c;
  c.id = std::move(id);
  c.title = kMarker;
  c.status = "todo";
  return c;
}

bool repo_holds_marker(const stdfs::path& root) {
  for (const auto& [name, bytes] : zelk_test::snapshot(root)) {
    if (bytes.find(kMarker) != std::string::npos) return true;
  }
  return false;
}

TEST(LoopHostileFiles, ReadersAndWritersOfZelkFiles) {
  Json board = Json::object();
  board["tasks"] = Json::array({Json{{"id", "plain"}, {"title", kMarker}}});
  RunRecord run = RunRecord::begin("seq", std::string(kMarker), {}, 1, 100);
  const std::vector<Subject> subjects = {
      {"board read", Role::reader, "tasks/tasks.json", zelk::json::dump(board),
       [](const stdfs::path& root) { return read_rows(root).empty() ? 1 : 0; }},
      {"board write", Role::writer, "tasks/tasks.json", zelk::json::dump(board),
       [](const stdfs::path& root) {
         return write_rows(root, {Json{{"id", "mine"}, {"title", "t"}}}) ? 0 : 1;
       }},
      {"cards read", Role::reader, "tasks/T-1.json", *card_file_text(card_named("T-1")),
       [](const stdfs::path& root) { return read_cards(root).empty() ? 1 : 0; }},
      {"card write", Role::writer, "tasks/T-1.json", *card_file_text(card_named("T-1")),
       [](const stdfs::path& root) {
         Card c = card_named("T-1");
         c.title = "t";
         return write_card(root, c) ? 0 : 1;
       }},
      {"graph list", Role::reader, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) { return LoopGraph::at(root).list().empty() ? 1 : 0; }},
      {"graph get", Role::reader, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) { return LoopGraph::at(root).get("t-1") ? 0 : 1; }},
      {"graph save", Role::writer, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) {
         LoopTask t = task_named("t-1");
         t.title = "t";
         return LoopGraph::at(root).save(t) ? 0 : 1;
       }},
      {"run log list", Role::reader, "crew/runs.jsonl", zelk::json::dump(run_record_to_json(run)) + "\n",
       [](const stdfs::path& root) { return RunLedger::at(root).list().empty() ? 1 : 0; }},
      {"run log append", Role::writer, "crew/runs.jsonl", zelk::json::dump(run_record_to_json(run)) + "\n",
       [](const stdfs::path& root) {
         return RunLedger::at(root).append(RunRecord::begin("seq", {}, {}, 1, 200)) ? 0 : 1;
       }},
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
      EXPECT_FALSE(repo_holds_marker(root)) << where << ": copied bytes from outside into the repository";
      if (s.role == Role::reader) {
        EXPECT_EQ(code, 1) << where << ": read something";
      } else if (directory_out(kind)) {
        EXPECT_EQ(code, 1) << where << ": wrote where the directory leads out";
      }
    }
  }
}

}  // namespace
}  // namespace zelk_loop
