// Run records and the run log: counting, the JSON line form, listing and
// concurrent appends from many processes.

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;
using zelk_test::read_text;
using zelk_test::write_file;

// Checks run records first in memory and then through the file they are appended to. A record
// comes from begin or is filled by hand, and push keeps its counters in step with its nodes. The
// ledger writes each record as one JSON line at a path derived from the repository root. Reading
// goes through list, which passes over what it cannot read, or through read_run_record, which
// reports an error for a single line. The tests that touch the file each use their own TempRepo,
// so no lines carry over between them.
TEST(RunRecord, BeginPushAndDuration) {
  // Zero jobs comes back as 1, while the 4 asked for below stays 4.
  auto r = RunRecord::begin("seq", std::nullopt, std::nullopt, 0, 100);
  EXPECT_EQ(r.jobs, 1u);
  EXPECT_EQ(RunRecord::begin("par", "c", "g", 4, 100).jobs, 4u);
  ASSERT_EQ(r.id.size(), 12u);
  EXPECT_TRUE(r.id.starts_with("run-"));
  EXPECT_EQ(r.id.substr(4).find_first_not_of("0123456789abcdef"), std::string::npos) << r.id;
  // Runner and start time are the same for all fifty, so they alone cannot make the ids differ.
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(RunRecord::begin("seq", {}, {}, 1, 100).id);
  EXPECT_EQ(ids.size(), 50u);

  EXPECT_EQ(r.duration_secs(), std::nullopt);
  // The outcome picks the counter: "merged" counts as completed, "rolled-back" as failed and
  // "skipped" as neither, so attempted (3) can exceed completed plus failed (1 + 1).
  r.push({"t-1", "one", "merged", "abc", {}});
  r.push({"t-2", "two", "rolled-back", {}, "conflict"});
  r.push({"t-3", "three", "skipped", {}, {}});
  EXPECT_EQ(r.attempted, 3u);
  EXPECT_EQ(r.completed, 1u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.nodes[2].id, "t-3");
  // An end before the start, 90 against 100, gives 0 rather than -10.
  r.ended_at = 90;
  EXPECT_EQ(r.duration_secs(), 0);
  r.ended_at = 130;
  EXPECT_EQ(r.duration_secs(), 30);
}

TEST(RunLedger, AppendWritesCompactLinesAndListReadsNewestFirst) {
  TempRepo repo;
  const auto ledger = RunLedger::at(repo.root());
  EXPECT_EQ(ledger.path(), repo.root() / ".zelk" / "crew" / "runs.jsonl");
  EXPECT_TRUE(ledger.list().empty());

  // Filled by hand instead of through begin, so the id and start are known and the written line
  // can be compared byte for byte.
  RunRecord first;
  first.id = "run-00000001";
  first.runner = "seq";
  first.started_at = 100;
  first.push({"t-1", "one", "completed", {}, {}});
  ASSERT_TRUE(ledger.append(first));
  EXPECT_EQ(read_text(ledger.path()),
            R"({"id":"run-00000001","runner":"seq","crew":null,"goal":null,"jobs":1,"started_at":100,)"
            R"("ended_at":null,"attempted":1,"completed":1,"failed":0,)"
            R"("nodes":[{"id":"t-1","title":"one","outcome":"completed","commit":null,"detail":null}]})"
            "\n");
  RunRecord second = first;
  second.id = "run-00000002";
  second.started_at = 200;
  second.crew = "alpha";
  second.ended_at = 260;
  ASSERT_TRUE(ledger.append(second));
  auto listed = ledger.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], second);
  EXPECT_EQ(listed[1], first);
}

TEST(RunLedger, ListPassesOverDamagedLines) {
  TempRepo repo;
  const auto ledger = RunLedger::at(repo.root());
  // Skipped here are the blank lines, the text that is no JSON and run-nojobs, which lacks a
  // required key. Accepted are a carriage return at the line's end (run-a), fields given by
  // position in an array (run-b), and an unknown key on a last line without a newline (run-c).
  write_file(ledger.path(),
             "\n   \nnot json\n"
             R"({"id":"run-a","runner":"r","jobs":2,"started_at":100,"attempted":0,"completed":0,"failed":0,"nodes":[]})"
             "\r\n"
             R"({"id":"run-nojobs","runner":"r","started_at":500,"attempted":0,"completed":0,"failed":0,"nodes":[]})"
             "\n"
             R"(["run-b","r",null,"g",1,100,150,1,0,1,[["t","x","failed",null,null]]])"
             "\n"
             R"({"id":"run-c","runner":"r","jobs":1,"started_at":300,"attempted":0,"completed":0,"failed":0,"nodes":[],"extra":1})");
  auto listed = ledger.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "run-c");
  EXPECT_EQ(listed[1].id, "run-a");  // same start as run-b: file order kept
  EXPECT_EQ(listed[1].ended_at, std::nullopt);
  EXPECT_EQ(listed[2].id, "run-b");
  EXPECT_EQ(listed[2].goal, "g");
  EXPECT_EQ(listed[2].nodes.at(0).outcome, "failed");
}

TEST(RunLedger, SixteenProcessesAppendingLeaveOnlyWholeLines) {
  TempRepo repo;
  const auto ledger = RunLedger::at(repo.root());
  constexpr int processes = 16;
  constexpr int per_process = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      for (int i = 0; i < per_process; ++i) {
        auto r = RunRecord::begin("proc-" + std::to_string(p), "crew", std::nullopt, 2, p * 1000 + i);
        // Lines of about 5 KB each, well past what one small write would carry.
        for (int n = 0; n < 20; ++n) r.push({"t-" + std::to_string(n), std::string(200, 'a' + p), "merged", {}, {}});
        if (!ledger.append(r)) status = 1;
      }
      // Ending the child here keeps it from forking further children and from running the TempRepo
      // destructor, which would remove the directory the others still write to.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = read_text(ledger.path());
  // The loop below needs this: with no final newline, find would return npos, nl + 1 would wrap to
  // 0 and the scan would start over without end.
  ASSERT_TRUE(text.ends_with('\n'));
  std::size_t lines = 0;
  std::set<std::string> ids;
  for (std::size_t start = 0; start < text.size();) {
    const auto nl = text.find('\n', start);
    const std::string line = text.substr(start, nl - start);
    start = nl + 1;
    ++lines;
    auto r = read_run_record(line);
    ASSERT_TRUE(r) << "line " << lines << ": " << r.error().message;
    EXPECT_EQ(r->nodes.size(), 20u);
    ids.insert(r->runner + "/" + std::to_string(r->started_at));
  }
  // 16 * 40 = 640 lines, and as many distinct runner and start pairs, so no record is missing or
  // written twice.
  EXPECT_EQ(lines, std::size_t{processes * per_process});
  EXPECT_EQ(ids.size(), std::size_t{processes * per_process});
  EXPECT_EQ(ledger.list().size(), std::size_t{processes * per_process});
}

}  // namespace
}  // namespace zelk_loop
