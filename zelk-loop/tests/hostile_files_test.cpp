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


// Every bait carries this word; no file of the repository may hold it after a row ran.
constexpr const char* kMarker = "from-outside";

using Role = zelk_test::HostileRole;
using Subject = zelk_test::HostileSubject;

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
  zelk_test::expect_every_entry_refused(subjects, kMarker);
}

}  // namespace
}  // namespace zelk_loop
