// The lease protocol: claim, renew, complete, fail, holder checks, the stale
// reclaim, and claimants racing in separate processes.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {
namespace {

using zelk_test::read_text;
using zelk_test::write_file;

// Runs `body` in `n` child processes that start together; returns their exit codes.
std::vector<int> race(int n, const std::function<int(int)>& body) {
  // Nothing is ever written to this pipe. A child's read can only end when the last write end
  // closes, which is why each child first closes the copy it inherited: keeping it would make the
  // child wait for itself.
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it never runs on into the parent's loop or the test
    // framework's own exit work.
    if (pid == 0) {
      ::close(gate[1]);
      // End-of-file makes the read return 0 and ends the loop; only a negative result, such as an
      // interrupted call, is tried again.
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      ::_exit(body(i));
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child sees end-of-file at once
  std::vector<int> codes;
  // Children are reaped in the order they were started, not the order they end, so codes[i] is the
  // result of body(i). The races rely on this to name the winner.
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code carries only the low eight bits, so bodies must return small numbers. A child
    // killed by a signal counts as 100, which matches none of the codes the tests look for.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
  }
  return codes;
}

// Waits until process `pid` is blocked waiting for a lock on `path`, as
// /proc/locks shows it ("-> FLOCK ... <pid> <dev>:<inode> ..."); false after 30 s.
bool wait_for_lock_waiter(pid_t pid, const stdfs::path& path) {
  // The lock file must already exist, since its inode is what identifies it in /proc/locks;
  // without it the wait fails at once.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The leading colon anchors the comparison: the field ends in "<dev>:<inode>", and without the
  // colon inode 23 would also match a lock on inode 123.
  const std::string inode = ":" + std::to_string(st.st_ino);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The file is opened anew on every pass to get a fresh snapshot of the lock table.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // A waiter's line looks like "12: -> FLOCK ADVISORY WRITE 4321 08:01:5678 0 EOF", so f[1] is
      // the arrow, f[5] the process and f[6] the file. A granted lock has no arrow and its fields
      // sit one place earlier. The size check comes first because it guards the indexing.
      if (f.size() >= 7 && f[1] == "->" && f[5] == std::to_string(pid) && f[6].ends_with(inode)) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Reaps a single child with the same convention as race: its exit code, or 100 if it did not exit
// normally.
int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Gives each test a repository of its own, a clock it can set, and a graph that takes its time
// from that clock. put seeds tasks through the graph, while lease_file looks at the disk directly,
// so a test can compare what a call returned with what it stored.
class LeaseTest : public ::testing::Test {
 protected:
  testing::TempRepo repo;
  testing::TestClock clock;
  // Built from repo and clock, so it must stay declared after both: members are initialised in
  // declaration order.
  LoopGraph graph = LoopGraph::at(repo.root(), clock.clock());
  std::int64_t now_s() const { return clock.now(); }

  // Saves a minimal claimable task and returns the copy, which tests amend and save again for
  // fields not covered here. Saving an existing id replaces the task.
  LoopTask put(const std::string& id, const std::string& status, std::optional<Lease> lease = std::nullopt) {
    LoopTask t;
    t.id = id;
    t.title = id;
    t.status = status;
    t.acceptance_criteria = "done when done";
    // A fixed early time, so a test can tell from updated_at whether a later call rewrote the
    // task.
    t.created_at = t.updated_at = 10;
    t.lease = std::move(lease);
    EXPECT_TRUE(graph.save(t));
    return t;
  }
  // Goes around the graph to the file itself; text that does not parse as a lease gives nullopt.
  std::optional<Lease> lease_file(const std::string& id) {
    auto lease = read_lease(read_text(graph.dir() / (id + ".lease.json")));
    if (!lease) return std::nullopt;
    return *lease;
  }
};

// The query "c" finds the task "t-c": claim accepts an id without its "t-" prefix.
TEST_F(LeaseTest, ClaimTakesAnOfferedTask) {
  put("t-c", "submitted");
  auto claimed = graph.claim("c", "worker-a", 300);
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->status, "working");
  ASSERT_TRUE(claimed->lease);
  EXPECT_EQ(claimed->lease->holder, "worker-a");
  EXPECT_EQ(claimed->lease->acquired_at, now_s());
  EXPECT_EQ(claimed->lease->expires_at, now_s() + 300);
  EXPECT_EQ(claimed->updated_at, now_s());
  EXPECT_EQ(lease_file("t-c"), claimed->lease);
  auto body = read_task(read_text(graph.dir() / "t-c.json"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, "working");
  // The lease is stored only in its own file, never in the task body; get joins the two again.
  EXPECT_FALSE(body->lease);
  EXPECT_EQ(graph.get("t-c")->lease, claimed->lease);
}

// Zero and negative lifetimes are raised to one second, so a granted lease is never born expired.
// The smallest 64-bit value is included because adding it to the current time must not be what
// decides.
TEST_F(LeaseTest, TimeToLiveBelowOneCountsAsOne) {
  for (std::int64_t ttl : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
    // The previous round left the task working, so it is offered afresh.
    put("t-t", "submitted");
    auto claimed = graph.claim("t-t", "w", ttl);
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed->lease->expires_at, claimed->lease->acquired_at + 1) << ttl;
  }
  // At the other end the expiry stops at the largest 64-bit value instead of overflowing. The task
  // is still leased here, but to "w" itself, so the claim is allowed.
  auto far = graph.claim("t-t", "w", std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(far);
  EXPECT_EQ(far->lease->expires_at, std::numeric_limits<std::int64_t>::max());
}

// A live lease does not stop its own holder from claiming again. The start moves from 100 to the
// current time, unlike renew, which keeps it.
TEST_F(LeaseTest, ReclaimingOwnLeaseRewritesItOtherHoldersAreRefused) {
  put("t-c", "working", Lease{"worker-a", 100, now_s() + 1000});
  auto again = graph.claim("t-c", "worker-a", 60);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->lease->acquired_at, now_s());
  EXPECT_EQ(lease_file("t-c")->acquired_at, again->lease->acquired_at);

  const auto expires = again->lease->expires_at;
  auto refused = graph.claim("c", "worker-b", 60);
  ASSERT_FALSE(refused);
  // The message names the task as the caller typed it, "c", not by its full id.
  EXPECT_EQ(refused.error().message, "c is leased by worker-a until " + std::to_string(expires));
  EXPECT_EQ(lease_file("t-c")->holder, "worker-a");
}

TEST_F(LeaseTest, ExpiredLeaseIsTakenOverAndTheFormerHolderLearnsIt) {
  // The lease ran out ten seconds ago but the task is still "working": a claim may take over such
  // a task directly, without a reclaim in between.
  put("t-x", "working", Lease{"worker-a", 1, now_s() - 10});
  auto taken = graph.claim("x", "worker-b", 60);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(lease_file("t-x")->holder, "worker-b");

  // The holder is compared by name, so the same answer comes from renew, complete_as and fail_as
  // once worker-b has taken over.
  const std::string lost = "t-x is now leased by worker-b \u2014 this runner's lease was lost";
  EXPECT_EQ(graph.renew("t-x", "worker-a", 60).error().message, lost);
  EXPECT_EQ(graph.complete_as("t-x", "worker-a", "abc", std::nullopt).error().message, lost);
  EXPECT_EQ(graph.fail_as("t-x", "worker-a", "gave up").error().message, lost);
  // The refused calls changed nothing: the task was neither completed nor failed, and the new
  // lease is still in place.
  EXPECT_EQ(graph.get("t-x")->status, "working");
  EXPECT_EQ(lease_file("t-x")->holder, "worker-b");
}

// An unreadable lease file counts as no lease, so it cannot block a task for good.
TEST_F(LeaseTest, DamagedLeaseFileIsReplacedByAClaim) {
  put("t-d", "submitted");
  write_file(graph.dir() / "t-d.lease.json", "{not json");
  auto claimed = graph.claim("t-d", "w", 60);
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(lease_file("t-d")->holder, "w");
}

TEST_F(LeaseTest, ClaimRefusals) {
  put("t-done", "completed");
  put("t-paused", "paused");
  put("t-draft", "draft");
  LoopTask waits = put("t-waits", "submitted");
  // Of the three dependencies only the completed one is met. A dependency that does not exist
  // counts as unmet, so the refusal below names t-ghost as well as t-paused.
  waits.depends_on = {"t-done", "t-ghost", "t-paused"};
  ASSERT_TRUE(graph.save(waits));
  LoopTask gated = put("t-gated", "submitted");
  // Without acceptance criteria a task cannot be claimed, even when it is submitted and waits on
  // nothing.
  gated.acceptance_criteria.reset();
  ASSERT_TRUE(graph.save(gated));

  const std::string only_offered =
      " \u2014 only offered (`submitted`) work can be claimed; use offer (draft/planned) or resume (paused) first";
  struct Case {
    const char* query;
    std::string message;
  };
  // Queries with and without the "t-" prefix are mixed on purpose of coverage: each message
  // repeats the query as given, for example "paused" for the task t-paused.
  const Case cases[] = {
      {"paused", "paused is paused" + only_offered},
      {"t-draft", "t-draft is draft" + only_offered},
      {"t-done", "t-done is completed" + only_offered},
      {"waits", "waits is not ready \u2014 waiting on t-ghost, t-paused"},
      {"t-gated", "t-gated (task) has no acceptance_criteria \u2014 an acceptance-less planning node is not "
                  "executable; add acceptance first"},
      {"nothing", "task nothing not found"},
  };
  for (const Case& c : cases) {
    auto r = graph.claim(c.query, "w", 60);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().message, c.message);
  }
  // A refusal must come before the lease is written, or a task nobody holds would look leased.
  for (const char* id : {"t-done", "t-paused", "t-draft", "t-waits", "t-gated"})
    EXPECT_FALSE(stdfs::exists(graph.dir() / (std::string(id) + ".lease.json"))) << id;
}

TEST_F(LeaseTest, RenewMovesTheExpiryAndKeepsTheStart) {
  // Expiry alone does not end a holder's claim: as long as nobody took or reclaimed the task, the
  // holder may still extend it.
  put("t-r", "working", Lease{"w", 123, now_s() - 1});  // expired but not reclaimed yet
  auto renewed = graph.renew("r", "w", 600);
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ(renewed->lease->acquired_at, 123);
  EXPECT_EQ(renewed->lease->expires_at, now_s() + 600);
  EXPECT_EQ(lease_file("t-r"), renewed->lease);
  // Only the lease file is rewritten, so updated_at keeps the 10 that put gave it.
  EXPECT_EQ(read_task(read_text(graph.dir() / "t-r.json"))->updated_at, 10) << "renew leaves the task file alone";
}

// verify_holder asks whether the task is still working and its lease still names the caller. It
// ignores the expiry: "me" passes with a lease that ran out 100 seconds ago.
TEST_F(LeaseTest, HolderChecks) {
  put("t-w", "working", Lease{"me", 1, now_s() - 100});
  put("t-bare", "working");
  put("t-done", "completed");
  put("t-back", "submitted");
  struct Case {
    const char* id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"t-w", std::nullopt},
      {"t-bare", "t-bare has no live lease \u2014 it is about to be reclaimed"},
      {"t-done", "t-done is already completed \u2014 another writer finished it"},
      {"t-back", "t-back is submitted \u2014 the lease was lost (likely reclaimed after expiry)"},
  };
  for (const Case& c : cases) {
    auto r = graph.verify_holder(c.id, "me");
    if (c.error) {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error().message, *c.error);
      // renew must refuse with the same words as verify_holder.
      EXPECT_EQ(graph.renew(c.id, "me", 10).error().message, *c.error);
    } else {
      EXPECT_TRUE(r) << c.id;
    }
  }
  EXPECT_EQ(graph.verify_holder("t-w", "you").error().message,
            "t-w is now leased by me \u2014 this runner's lease was lost");
  EXPECT_EQ(graph.verify_holder("zz", "me").error().message, "task zz not found");
}

TEST_F(LeaseTest, CompleteAndFail) {
  LoopTask t = put("t-f", "working", Lease{"w", 1, now_s() + 1000});
  t.commit_sha = "old-sha";
  t.lease = Lease{"w", 1, now_s() + 1000};
  ASSERT_TRUE(graph.save(t));

  // The whole text is kept, so the check below shows that a wrong holder's completion leaves every
  // byte of the task file alone.
  const std::string before = read_text(graph.dir() / "t-f.json");
  auto wrong = graph.complete_as("t-f", "intruder", "x", std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(read_text(graph.dir() / "t-f.json"), before);
  EXPECT_TRUE(lease_file("t-f"));

  // A missing commit keeps the stored one, "old-sha", while the given result is recorded. The
  // lease goes away with the completion.
  auto done = graph.complete_as("f", "w", std::nullopt, Json::parse(R"({"tests":12})"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, "completed");
  EXPECT_EQ(done->commit_sha, "old-sha");
  EXPECT_EQ((*done->result)["tests"], 12);
  EXPECT_FALSE(done->lease);
  EXPECT_FALSE(stdfs::exists(graph.dir() / "t-f.lease.json"));
  // What complete_as returned is exactly what a fresh read of the files yields.
  EXPECT_EQ(*graph.get("t-f"), *done);

  // Plain complete and fail work from any status.
  auto again = graph.complete("t-f", "new-sha", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->commit_sha, "new-sha");
  // The same rule for the result: none was passed this time, so the earlier one stays.
  EXPECT_EQ((*again->result)["tests"], 12);

  auto failed = graph.fail("t-f", "broke");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error_message, "broke");
  // Unlike plain fail, fail_as needs a working task, so a task already failed is refused.
  EXPECT_EQ(graph.fail_as("t-f", "w", "again").error().message,
            "t-f is already failed \u2014 another writer finished it");

  put("t-g", "working", Lease{"w", 1, now_s() + 1000});
  auto given_up = graph.fail_as("g", "w", "no luck");
  ASSERT_TRUE(given_up) << given_up.error().message;
  EXPECT_EQ(graph.get("t-g")->error_message, "no luck");
  EXPECT_FALSE(stdfs::exists(graph.dir() / "t-g.lease.json"));
  EXPECT_EQ(graph.complete("zz", std::nullopt, std::nullopt).error().message, "task zz not found");
}

TEST_F(LeaseTest, RemoveDependency) {
  LoopTask t = put("t-m", "submitted");
  // The duplicate is deliberate: removing t-a must drop both entries and leave only t-b.
  t.depends_on = {"t-a", "t-b", "t-a"};
  ASSERT_TRUE(graph.save(t));
  auto none = graph.rm_dep("m", "t-c");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "m does not depend on t-c");
  // A removal that finds nothing does not rewrite the task.
  EXPECT_EQ(graph.get("t-m")->updated_at, 10);
  // Only the task is looked up by short name; "a" is not expanded to "t-a".
  EXPECT_FALSE(graph.rm_dep("m", "a")) << "the dependency id is taken as given";

  auto removed = graph.rm_dep("t-m", "t-a");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->depends_on, (std::vector<std::string>{"t-b"}));
  EXPECT_EQ(graph.get("t-m")->depends_on, (std::vector<std::string>{"t-b"}));
}

// The id becomes part of a file name, so separators and ".." are refused, as they could lead out
// of the directory. The backslash is refused too, though POSIX allows it in names.
TEST_F(LeaseTest, LeasePathRefusesForeignIds) {
  EXPECT_EQ(*LoopGraph::lease_path_for(graph.dir(), "t-1"), graph.dir() / "t-1.lease.json");
  for (const char* bad : {"../t-1", "a/b", "..", "a\\b"}) EXPECT_FALSE(LoopGraph::lease_path_for(graph.dir(), bad));
}

TEST_F(LeaseTest, StaleReclaim) {
  const std::int64_t now = now_s();
  struct Case {
    const char* id;
    const char* status;
    std::optional<Lease> lease;
    std::optional<std::string> remote_id;
    std::optional<std::string> place;
    bool reclaimed;
  };
  // A working task is given back when its lease has run out or it has none. The exception is
  // t-box, which has a remote id and the place "box" and is left alone without a lease; t-laptop
  // shows that the remote id alone is not enough, and t-stale-box that an expired lease still
  // counts. A submitted task is never touched, even with an old lease.
  const Case cases[] = {
      {"t-now", "working", Lease{"w", 1, now}, std::nullopt, std::nullopt, true},
      {"t-old", "working", Lease{"w", 1, now - 50}, std::nullopt, std::nullopt, true},
      {"t-bare", "working", std::nullopt, std::nullopt, std::nullopt, true},
      {"t-box", "working", std::nullopt, "r-1", "box", false},
      {"t-laptop", "working", std::nullopt, "r-2", "laptop", true},
      {"t-stale-box", "working", Lease{"w", 1, now - 5}, "r-3", "box", true},
      {"t-live", "working", Lease{"dead-pid", 1, now + 1000}, std::nullopt, std::nullopt, false},
      {"t-queued", "submitted", Lease{"w", 1, now - 50}, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    LoopTask t = put(c.id, c.status, c.lease);
    t.remote_id = c.remote_id;
    t.place = c.place;
    ASSERT_TRUE(graph.save(t));
  }
  // A damaged lease file counts as no lease.
  put("t-damaged", "working");
  write_file(graph.dir() / "t-damaged.lease.json", "{\"holder\":");

  auto reclaimed = graph.reclaim_stale();
  std::vector<std::string> expected;
  // The expectation follows the order of list, because reclaim_stale reports the ids in that order
  // and not in the table's.
  for (const LoopTask& t : graph.list()) {
    bool should = t.id == "t-damaged";
    for (const Case& c : cases)
      if (t.id == c.id) should = c.reclaimed;
    if (should) expected.push_back(t.id);
  }
  EXPECT_EQ(reclaimed, expected);
  for (const Case& c : cases) {
    auto t = graph.get(c.id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->status, c.reclaimed ? "submitted" : c.status) << c.id;
    // Giving a task back also deletes its lease file. Only t-live and t-queued had a lease and
    // were not reclaimed, so only theirs remain.
    EXPECT_EQ(stdfs::exists(graph.dir() / (std::string(c.id) + ".lease.json")), !c.reclaimed && c.lease.has_value())
        << c.id;
  }
  EXPECT_TRUE(graph.reclaim_stale().empty()) << "a reclaimed task is given back once";
}

// A lease holds up to the second before its expiry: until then other
// claimants are refused and the reclaim leaves it; from that second on it has
// lapsed for both.
TEST_F(LeaseTest, ALeaseLapsesAtItsExpirySecond) {
  // Both leases run out at start + 10. Two tasks are needed because the claim and the reclaim each
  // change the one they succeed on.
  const std::int64_t start = now_s();
  put("t-a", "working", Lease{"A", start - 100, start + 10});
  put("t-b", "working", Lease{"A", start - 100, start + 10});

  clock.set(start + 9);
  EXPECT_EQ(graph.claim("t-a", "B", 60).error().message, "t-a is leased by A until " + std::to_string(start + 10));
  EXPECT_TRUE(graph.reclaim_stale().empty());

  clock.set(start + 10);
  auto taken = graph.claim("t-a", "B", 60);
  ASSERT_TRUE(taken) << taken.error().message;
  // The new lease counts from the moment of the claim: start + 10 plus 60 seconds is start + 70.
  EXPECT_EQ(taken->lease, (Lease{"B", start + 10, start + 70}));
  // t-a is absent because B's lease on it is live; only t-b still has the lapsed one.
  EXPECT_EQ(graph.reclaim_stale(), (std::vector<std::string>{"t-b"}));
  EXPECT_EQ(graph.get("t-b")->updated_at, start + 10);
  EXPECT_EQ(graph.get("t-b")->status, "submitted");
}

TEST_F(LeaseTest, ReclaimStaysInsideItsScope) {
  LoopTask red = put("t-red", "working", Lease{"w", 1, 2});
  red.crew_id = "red";
  red.tags = {"goal:ship"};
  ASSERT_TRUE(graph.save(red));
  put("t-main", "working", Lease{"w", 1, 2});

  // Both tasks have lapsed leases, so only the scope's second field, matched against crew_id,
  // keeps t-main out.
  EXPECT_EQ(graph.reclaim_stale_in(RunScope{std::nullopt, "red"}), (std::vector<std::string>{"t-red"}));
  EXPECT_EQ(graph.get("t-main")->status, "working");
  // Nothing is left to find: t-red was given back by the call above, and t-main carries no tags.
  EXPECT_TRUE(graph.reclaim_stale_in(RunScope{"ship", std::nullopt}).empty());
  // "main" selects the task that has no crew_id.
  EXPECT_EQ(graph.reclaim_stale_in(RunScope{std::nullopt, "main"}), (std::vector<std::string>{"t-main"}));
}

TEST_F(LeaseTest, SixtyFourProcessesRaceForAFreshTask) {
  put("t-race", "submitted");
  auto codes = race(64, [&](int i) {
    // Each child builds its own graph after the fork, so the contest is decided through the files
    // on disk.
    auto r = LoopGraph::at(repo.root(), clock.clock()).claim("race", "worker-" + std::to_string(i), 600);
    if (r) return 0;
    // Losing to another worker is 1 and any other error is 2, so an unexpected failure upsets the
    // counts below instead of passing for a lost race.
    return r.error().message.starts_with("race is leased by worker-") ? 1 : 2;
  });
  ASSERT_EQ(codes.size(), 64u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 63);
  // The position in codes is the child's number, which is also the number in its holder name.
  auto winner = std::find(codes.begin(), codes.end(), 0) - codes.begin();
  EXPECT_EQ(lease_file("t-race")->holder, "worker-" + std::to_string(winner));
  EXPECT_EQ(graph.get("t-race")->status, "working");
}

TEST_F(LeaseTest, SixteenProcessesRaceForAnExpiredLease) {
  put("t-stale", "working", Lease{"gone", 1, now_s() - 30});
  auto codes = race(16, [&](int i) {
    auto r = LoopGraph::at(repo.root(), clock.clock()).claim("t-stale", "worker-" + std::to_string(i), 600);
    if (r) return 0;
    // The losers must be refused in the name of a new worker; a message still naming "gone" would
    // give 2.
    return r.error().message.starts_with("t-stale is leased by worker-") ? 1 : 2;
  });
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 15);
  auto winner = std::find(codes.begin(), codes.end(), 0) - codes.begin();
  EXPECT_EQ(lease_file("t-stale")->holder, "worker-" + std::to_string(winner));
}

TEST_F(LeaseTest, ConcurrentReclaimsGiveATaskBackOnce) {
  put("t-lapsed", "working", Lease{"gone", 1, now_s() - 30});
  auto codes = race(8, [&](int) {
    // The exit code is the number of tasks this child gave back, at most one here.
    return static_cast<int>(LoopGraph::at(repo.root(), clock.clock()).reclaim_stale().size());
  });
  // The sum is 1 only if one child reclaimed the task and the other seven found nothing to do.
  EXPECT_EQ(std::accumulate(codes.begin(), codes.end(), 0), 1);
  EXPECT_EQ(graph.get("t-lapsed")->status, "submitted");
}

// A claim by prefix reads every task file and lease file of the directory
// once: the files opened while it runs, as inotify reports them.
TEST_F(LeaseTest, ClaimByPrefixOpensEachTaskAndLeaseOnce) {
  for (const char* id : {"t-ab000001", "t-ab000002", "t-cd000003", "t-gh000004"}) put(id, "submitted");
  // The only lease file present before the claim, so its count shows whether leases are read more
  // than once.
  put("t-ef000005", "working", Lease{"w", 1, now_s() + 1000});
  // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for more
  // events.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after the tasks are written, so the opens made by put are not counted.
  ASSERT_GE(::inotify_add_watch(watch, graph.dir().c_str(), IN_OPEN), 0);

  auto claimed = graph.claim("gh", "me", 60);
  ASSERT_TRUE(claimed) << claimed.error().message;

  std::map<std::string, int> opens;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      // Events about the watched directory itself, such as opening it to list it, carry no name
      // and are skipped.
      if (event->len) ++opens[event->name];
      // Records vary in length: len covers the name with its padding, so this step lands on the
      // next header.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The claimed task's own file is listed too, so storing its new status must not open it under
  // that name a second time.
  for (const char* name : {"t-ab000001.json", "t-ab000002.json", "t-cd000003.json", "t-gh000004.json",
                           "t-ef000005.json", "t-ef000005.lease.json"})
    EXPECT_EQ(opens[name], 1) << name;
}

// A completion by the former holder that lands while a claimant waits for the
// lease lock: the claimant must decide on the completed task, not on the copy
// it may have read before, so the completion stands.
TEST_F(LeaseTest, CompletionThatLandsWhileAClaimWaitsIsNotUndone) {
  // The lease has lapsed, so B's claim would succeed if nothing else happened; only the completion
  // can make it fail.
  put("t-r", "working", Lease{"A", 1, now_s() - 1});
  // The lock is taken on a descriptor of its own, which the child closes: a
  // descriptor it inherited would hold the lock on the child's behalf too.
  const stdfs::path lock_path = graph.dir() / ".lease.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(lock);
    ::_exit(LoopGraph::at(repo.root(), clock.clock()).claim("t-r", "B", 600) ? 0 : 1);
  }
  // Without this wait the completion might land before the child had started, and the test would
  // pass without the overlap it is about.
  ASSERT_TRUE(wait_for_lock_waiter(pid, lock_path));
  // What complete_as("t-r", "A", "c0ffee") writes while it holds the lock.
  LoopTask done = *graph.get("t-r");
  // save must not wait for the lease lock itself: this process holds it on another descriptor and
  // would block on its own lock.
  done.status = "completed";
  done.commit_sha = "c0ffee";
  // Saving without a lease also removes the lease file, which the last check relies on.
  done.lease.reset();
  ASSERT_TRUE(graph.save(done));
  ::close(lock);

  EXPECT_EQ(exit_code(pid), 1) << "the claim succeeded over a completed task";
  auto after = graph.get("t-r");
  EXPECT_EQ(after->status, "completed");
  EXPECT_EQ(after->commit_sha, "c0ffee");
  EXPECT_FALSE(stdfs::exists(graph.dir() / "t-r.lease.json"));
}

// The former holder completes an expired lease while others claim it, all at
// once: exactly one of them succeeds, and a completion reported done stays done.
TEST_F(LeaseTest, CompletionsRacingClaimsHaveOneWinnerAndAreNeverUndone) {
  // Which side wins depends on scheduling, so the race is repeated to give both outcomes a chance.
  for (int round = 0; round < 20; ++round) {
    // Resets whatever the previous round left, a completed task or a lease held by one of the B
    // claimants.
    put("t-x", "working", Lease{"A", 1, now_s() - 1});
    auto codes = race(9, [&](int i) {
      LoopGraph g = LoopGraph::at(repo.root(), clock.clock());
      // Child 0 is the former holder and children 1 to 8 are claimants. Whoever gets the lock
      // first wins: after a completion the task is no longer claimable, and after a claim the
      // lease no longer names A.
      if (i == 0) return g.complete_as("t-x", "A", "sha-" + std::to_string(round), std::nullopt) ? 0 : 1;
      return g.claim("t-x", "B" + std::to_string(i), 600) ? 0 : 1;
    });
    ASSERT_EQ(codes.size(), 9u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1) << "round " << round;
    auto after = graph.get("t-x");
    ASSERT_TRUE(after);
    if (codes[0] == 0) {
      EXPECT_EQ(after->status, "completed") << "round " << round;
      // The round number in the commit tells this completion from one left over from an earlier
      // round.
      EXPECT_EQ(after->commit_sha, "sha-" + std::to_string(round));
      EXPECT_FALSE(after->lease);
    } else {
      EXPECT_EQ(after->status, "working");
      // The search skips child 0 but the distance is taken from the start, so the result is still
      // the child's number and matches its holder name.
      auto winner = std::find(codes.begin() + 1, codes.end(), 0) - codes.begin();
      ASSERT_TRUE(after->lease);
      EXPECT_EQ(after->lease->holder, "B" + std::to_string(winner));
    }
  }
}

}  // namespace
}  // namespace zelk_loop
