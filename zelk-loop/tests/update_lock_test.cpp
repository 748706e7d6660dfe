// Every writer of the loop graph other than the lease protocol decides on a
// copy read under the directory's lock, so a claim (or any other update) that
// lands while it waits is kept; and an update that does not concern the lease
// leaves the lease file alone.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk_loop {
namespace {

using zelk_test::read_text;

// Whether process `pid` waits for a flock on `path` (/proc/locks shows
// "-> FLOCK ... <pid> <dev>:<inode> ..."). False as soon as the process has
// exited without waiting, or after 30 s.
bool waits_for_lock(pid_t pid, const stdfs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      if (f.size() >= 7 && f[1] == "->" && f[5] == std::to_string(pid) && f[6].ends_with(inode)) return true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::yield();
  }
  return false;
}

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 101;  // already reaped: it never waited
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

ino_t inode_of(const stdfs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Mutation {
  const char* name;
  const char* status;  // of the task before
  std::function<bool(const LoopGraph&)> run;
  std::function<void(const LoopTask&)> check;  // the mutation's own effect
  bool keeps_lease = true;
};

class UpdateUnderLock : public ::testing::Test {
 protected:
  testing::TempRepo repo;
  testing::TestClock clock;
  LoopGraph graph = LoopGraph::at(repo.root(), clock.clock());

  void put(const std::string& id, const std::string& status, std::vector<std::string> deps = {}) {
    LoopTask t;
    t.id = id;
    t.title = id;
    t.status = status;
    t.acceptance_criteria = "done when done";
    t.depends_on = std::move(deps);
    t.board_task_id = id == "t-a" ? std::optional<std::string>("board-a") : std::nullopt;
    t.created_at = t.updated_at = 10;
    ASSERT_TRUE(graph.save(t));
  }
};

// A mutation that starts while another writer holds the lock must wait for
// it and then work on what that writer left: here a claim (status "working"
// and a lease) and a branch set meanwhile.
TEST_F(UpdateUnderLock, EveryMutatorWaitsAndKeepsWhatLandedMeanwhile) {
  const Lease granted{"claimant", testing::kNow, testing::kNow + 600};
  const std::vector<Mutation> table = {
      {"set_crew", "submitted", [](const LoopGraph& g) { return g.set_crew("t-a", "perf").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.crew_id, "perf"); }},
      {"set_status", "submitted", [](const LoopGraph& g) { return g.set_status("t-a", "submitted").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.updated_at, testing::kNow); }},
      {"set_parent", "submitted", [](const LoopGraph& g) { return g.set_parent("t-a", "t-b").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.parent_task_id, "t-b"); }},
      {"add_dep", "submitted", [](const LoopGraph& g) { return g.add_dep("t-a", "t-b").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.depends_on, std::vector<std::string>({"t-c", "t-b"})); }},
      {"rm_dep", "submitted", [](const LoopGraph& g) { return g.rm_dep("t-a", "t-c").has_value(); },
       [](const LoopTask& t) { EXPECT_TRUE(t.depends_on.empty()); }},
      // Refused: the task is in flight by the time the offer reads it.
      {"offer", "planned", [](const LoopGraph& g) { return !g.offer("t-a").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.status, "working"); }},
      {"resume", "paused", [](const LoopGraph& g) { return g.resume("t-a").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.status, "working"); }},
      {"upsert_from_board", "submitted",
       [](const LoopGraph& g) {
         BoardTaskImport b;
         b.board_id = "board-a";
         b.title = "renamed";
         b.status = "submitted";
         return g.upsert_from_board(b).has_value();
       },
       [](const LoopTask& t) {
         EXPECT_EQ(t.title, "renamed");
         EXPECT_EQ(t.status, "working");
       }},
      {"apply_plan", "submitted",
       [](const LoopGraph& g) {
         apply_plan(g, {}, {PlanGoal{"speed", {"t-a"}}}, {});
         return true;
       },
       [](const LoopTask& t) { EXPECT_EQ(goal_of(t), "speed"); }},
      {"pause", "submitted", [](const LoopGraph& g) { return g.pause("t-a").has_value(); },
       [](const LoopTask& t) { EXPECT_EQ(t.status, "paused"); }, false},
  };
  for (const auto& m : table) {
    SCOPED_TRACE(m.name);
    stdfs::remove_all(graph.dir());
    put("t-a", m.status, {"t-c"});
    put("t-b", "submitted");
    put("t-c", "completed");

    const stdfs::path lock_path = graph.dir() / ".lease.lock";
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(lock);
      ::_exit(m.run(LoopGraph::at(repo.root(), clock.clock())) ? 0 : 1);
    }
    const bool waited = waits_for_lock(pid, lock_path);
    EXPECT_TRUE(waited) << "the update did not wait for the lock";
    // What another writer leaves while it holds the lock.
    LoopTask claimed = *graph.get("t-a");
    claimed.status = "working";
    claimed.branch = "meanwhile";
    claimed.lease = granted;
    ASSERT_TRUE(graph.save(claimed));
    ::close(lock);
    EXPECT_EQ(exit_code(pid), waited ? 0 : 101);

    auto after = graph.get("t-a");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->branch, "meanwhile") << "an update that landed meanwhile was undone";
    if (m.keeps_lease) {
      EXPECT_EQ(after->lease, granted) << "a granted claim was lost";
    } else {
      EXPECT_FALSE(after->lease);
      EXPECT_FALSE(stdfs::exists(graph.dir() / "t-a.lease.json"));
    }
    m.check(*after);
  }
}

// Updates that are no lease operation never replace or remove the lease file.
TEST_F(UpdateUnderLock, UpdatesBesideTheLeaseLeaveItsFileAlone) {
  put("t-a", "submitted", {"t-c"});
  put("t-b", "submitted");
  put("t-c", "completed");
  ASSERT_TRUE(graph.claim("t-a", "worker", 600));
  const stdfs::path lease = graph.dir() / "t-a.lease.json";
  const ino_t before = inode_of(lease);
  const std::string text = read_text(lease);
  ASSERT_TRUE(graph.set_crew("t-a", "perf"));
  ASSERT_TRUE(graph.set_parent("t-a", "t-b"));
  ASSERT_TRUE(graph.add_dep("t-a", "t-b"));
  ASSERT_TRUE(graph.rm_dep("t-a", "t-b"));
  ASSERT_TRUE(graph.set_status("t-a", "working"));
  EXPECT_EQ(inode_of(lease), before) << "the lease file was rewritten";
  EXPECT_EQ(read_text(lease), text);
  auto after = graph.get("t-a");
  EXPECT_EQ(after->status, "working");
  EXPECT_EQ(after->crew_id, "perf");
  EXPECT_EQ(after->parent_task_id, "t-b");
}

// Claims in one process, crew moves and status changes of the same tasks in
// another, all at once: every claim reported granted still holds its task.
TEST_F(UpdateUnderLock, ClaimsRacingCrewMovesAndStatusChangesAreNeverLost) {
  constexpr int kTasks = 100;
  std::vector<std::string> ids;
  for (int i = 0; i < kTasks; ++i) {
    ids.push_back(fmt::format("t-{:04}", i));
    put(ids.back(), "submitted");
  }
  // The index of the claim in flight, shared by the two processes.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* current = new (shared) std::atomic<int>(0);
  int gate[2];
  int report[2];
  int running[2];  // end of file once the claims are done
  ASSERT_EQ(::pipe(gate), 0);
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(running), 0);
  auto start = [&](auto body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(report[0]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      body();
      ::_exit(0);
    }
    return pid;
  };
  pid_t claimer = start([&] {
    ::close(running[0]);
    LoopGraph g = LoopGraph::at(repo.root(), clock.clock());
    for (int i = 0; i < kTasks; ++i) {
      current->store(i);
      const char granted = g.claim(ids[i], "claimant", 600) ? '1' : '0';
      if (::write(report[1], &granted, 1) != 1) ::_exit(2);
    }
  });
  pid_t mover = start([&] {
    ::close(running[1]);
    LoopGraph g = LoopGraph::at(repo.root(), clock.clock());
    // The task being claimed right now, again and again until the claims
    // are done, then one last round over all of them.
    for (pollfd p{running[0], POLLIN, 0}; ::poll(&p, 1, 0) == 0;) {
      const int i = current->load();
      (void)g.set_crew(ids[i], "docs");
      (void)g.set_status(ids[i], "submitted");
    }
    for (const auto& id : ids) (void)g.set_crew(id, "perf");  // a refusal shows in the final check
  });
  ::close(gate[0]);
  ::close(gate[1]);
  ::close(report[1]);
  ::close(running[0]);
  ::close(running[1]);
  std::string granted;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) granted.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  EXPECT_EQ(exit_code(claimer), 0);
  EXPECT_EQ(exit_code(mover), 0);
  ASSERT_EQ(granted.size(), static_cast<std::size_t>(kTasks));
  int lost = 0;
  for (int i = 0; i < kTasks; ++i) {
    auto t = graph.get(ids[i]);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->crew_id, "perf") << ids[i];
    if (granted[i] == '1' && !(t->lease && t->lease->holder == "claimant")) ++lost;
  }
  EXPECT_EQ(lost, 0) << "granted claims lost";
  ::munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace zelk_loop
