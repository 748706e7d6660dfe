// The readers and writers of the loop library's files under `.zelk/` (the
// board file and its cards, the loop graph and the run log) against the
// hostile entries a cloned repository may carry there: no write leaves the
// repository, nothing hangs, and nothing is taken from outside.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"
#include "zelk_loop/crew.hpp"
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
      {"card remove", Role::writer, "tasks/T-1.json", *card_file_text(card_named("T-1")),
       [](const stdfs::path& root) { return remove_card(root, "T-1") ? 0 : 1; }},
      {"graph list", Role::reader, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) { return LoopGraph::at(root, testing::fixed_clock()).list().empty() ? 1 : 0; }},
      {"graph get", Role::reader, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) { return LoopGraph::at(root, testing::fixed_clock()).get("t-1") ? 0 : 1; }},
      {"graph save", Role::writer, "a2a/t-1.json", *task_file_text(task_named("t-1")),
       [](const stdfs::path& root) {
         LoopTask t = task_named("t-1");
         t.title = "t";
         return LoopGraph::at(root, testing::fixed_clock()).save(t) ? 0 : 1;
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

// The task of the lease rows, written as a plain task file; with a lease (a
// lapsed one of "me") when the lease lock is the hostile entry.
LoopGraph seeded(const stdfs::path& root, const std::string& status, bool with_lease) {
  LoopGraph graph = LoopGraph::at(root, testing::fixed_clock());
  LoopTask t = task_named("t-1");
  t.title = "t";
  t.status = status;
  t.acceptance_criteria = "done";
  if (with_lease) {
    t.lease = Lease{"me", 1, 2};  // lapsed long ago, so the reclaim takes the lock too
    (void)graph.save(t);
  } else {
    (void)LoopGraph::write_body(graph.dir(), t);
  }
  return graph;
}

// Every step of the lease protocol against a hostile lease file and a hostile
// lease lock, and the crew registry's reader and writer.
TEST(LoopHostileFiles, LeaseProtocolAndCrewRegistry) {
  const std::string lease_bait = *lease_file_text(Lease{kMarker, 1, std::numeric_limits<std::int64_t>::max()});
  struct Step {
    const char* name;
    const char* status;  // of the seeded task
    std::function<bool(const LoopGraph&)> run;
  };
  const Step steps[] = {
      {"claim", "submitted", [](const LoopGraph& g) { return g.claim("t-1", "me", 60).has_value(); }},
      {"renew", "working", [](const LoopGraph& g) { return g.renew("t-1", "me", 60).has_value(); }},
      {"complete", "working",
       [](const LoopGraph& g) { return g.complete_as("t-1", "me", "c0ffee", std::nullopt).has_value(); }},
      {"fail", "working", [](const LoopGraph& g) { return g.fail("t-1", "broke").has_value(); }},
      {"reclaim", "working", [](const LoopGraph& g) { return g.reclaim_stale().size() == 1; }},
      {"pause", "working", [](const LoopGraph& g) { return g.pause("t-1").has_value(); }},
  };
  for (const Step& step : steps) {
    zelk_test::TempDir tmp;
    EXPECT_TRUE(step.run(seeded(tmp / "repo", step.status, true))) << step.name << " fails on a plain repository";
  }
  std::vector<std::string> names;  // the subjects keep pointers to their names
  names.reserve(2 * std::size(steps));
  std::vector<Subject> subjects;
  for (const Step& step : steps) {
    for (const char* target : {"a2a/t-1.lease.json", "a2a/.lease.lock"}) {
      const bool lock = std::string_view(target).ends_with(".lock");
      names.push_back(fmt::format("{} ({})", step.name, lock ? "lease lock" : "lease file"));
      // With a hostile lock the lease itself is good; with a hostile lease
      // file the reclaim finds a working task without one.
      subjects.push_back({names.back().c_str(), Role::writer, target, lease_bait,
                          [&step, lock](const stdfs::path& root) {
                            return step.run(seeded(root, step.status, lock)) ? 0 : 1;
                          }});
    }
  }
  subjects.push_back({"lease overlay", Role::reader, "a2a/t-1.lease.json", lease_bait,
                      [](const stdfs::path& root) {
                        auto t = seeded(root, "working", false).get("t-1");
                        return t && t->lease ? 0 : 1;
                      }});
  const std::string crews = fmt::format(R"([{{"id":"red","title":"{}","description":null,"created_at":5}}])", kMarker);
  subjects.push_back({"crews read", Role::reader, "crew/crews.json", crews, [](const stdfs::path& root) {
                        return CrewRegistry::at(root).stored().empty() ? 1 : 0;
                      }});
  subjects.push_back({"crew spawn", Role::writer, "crew/crews.json", crews, [](const stdfs::path& root) {
                        return CrewRegistry::at(root).spawn("Blue", std::nullopt, 7) ? 0 : 1;
                      }});
  zelk_test::expect_every_entry_refused(subjects, kMarker);
}

}  // namespace
}  // namespace zelk_loop
