/*
 * Checks the thread pools, the hand-run loop and the broadcast, using real threads where timing
 * matters. The runtime tests let workers post into a ManualLoop that the test thread drives, so a
 * counter touched only by loop tasks stays on that thread.
 */
#include "zelk/runtime.hpp"

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zelk::runtime {
namespace {

TEST(Runtime, SpawnedTasksRunOffTheCallingThreadAndFaultsReachTheHandler) {
  ManualLoop loop;
  Runtime rt(2, 1);
  std::atomic<int> faults{0};
  rt.set_fault_handler([&](std::exception_ptr) { ++faults; });
  const auto caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  std::atomic<bool> off_thread{true};
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&, i] {
      if (std::this_thread::get_id() == caller) off_thread = false;
      if (i % 5 == 0) throw std::runtime_error("boom");
      loop.post([&] { ++done; });
    });
  }
  rt.spawn_blocking([&] { loop.post([&] { ++done; }); });
  // i = 0, 5, 10 and 15 throw, which leaves 16 posts, and the blocking task adds one: 17 posts and
  // 4 faults.
  loop.run_until([&] { return done == 17; });
  // The loop waits only for posts, so a fault may still be on its way; joining makes the count
  // final.
  rt.join();
  EXPECT_EQ(faults, 4);
  EXPECT_TRUE(off_thread);
}

TEST(Runtime, ABlockedBlockingPoolDoesNotHoldUpTasks) {
  Runtime rt(1, 1);
  ManualLoop loop;
  std::mutex gate;
  std::unique_lock held(gate);
  rt.spawn_blocking([&] { std::lock_guard wait_for_test(gate); });
  bool ran = false;
  rt.spawn([&] { loop.post([&] { ran = true; }); });
  loop.run_until([&] { return ran; });
  // The gate has to open before join(), which would otherwise wait forever for the blocked task.
  // Joining here also ends the workers before loop and gate, declared after rt, are destroyed.
  held.unlock();
  rt.join();
  EXPECT_TRUE(ran);
}

TEST(ManualLoop, PostAfterCloseIsRefused) {
  ManualLoop loop;
  int n = 0;
  EXPECT_TRUE(loop.post([&] { ++n; }));
  loop.close();
  EXPECT_FALSE(loop.post([&] { ++n; }));
  // close() refuses new tasks but leaves the queued one to run.
  EXPECT_EQ(loop.run_pending(), 1u);
  EXPECT_EQ(n, 1);
}

using B = Broadcast<std::string>;

TEST(Broadcast, EverySubscriberSeesEveryValueInOrder) {
  B b(4);
  auto s1 = b.subscribe();
  auto s2 = b.subscribe();
  b.send("a");
  b.send("b");
  for (auto* s : {&s1, &s2}) {
    EXPECT_EQ(std::get<std::string>(s->recv()), "a");
    EXPECT_EQ(std::get<std::string>(s->recv()), "b");
    EXPECT_FALSE(s->try_recv().has_value());
  }
}

TEST(Broadcast, ASlowSubscriberGetsTheCountItMissedThenTheOldestKept) {
  B b(3);
  auto slow = b.subscribe();
  for (int i = 0; i < 10; ++i) b.send(std::to_string(i));
  // Ten sends into three places keep 7, 8 and 9, so head is 7 while the subscriber still stands at
  // 0.
  EXPECT_EQ(std::get<Lagged>(slow.recv()), Lagged{7});
  EXPECT_EQ(std::get<std::string>(slow.recv()), "7");
  EXPECT_EQ(std::get<std::string>(slow.recv()), "8");
  EXPECT_EQ(std::get<std::string>(slow.recv()), "9");
  // A subscriber made late sees only later values.
  auto late = b.subscribe();
  b.send("10");
  EXPECT_EQ(std::get<std::string>(late.recv()), "10");
}

TEST(Broadcast, CloseWakesAWaitingSubscriberAfterItDrains) {
  B b(2);
  auto s = b.subscribe();
  std::thread t([&] {
    b.send("x");
    b.close();
  });
  EXPECT_EQ(std::get<std::string>(s.recv()), "x");
  EXPECT_TRUE(std::holds_alternative<Closed>(s.recv()));
  t.join();
  EXPECT_FALSE(b.send("y"));
}

TEST(Broadcast, ConcurrentSendersLoseNothingWithinCapacity) {
  // Room for all 4 * 1000 values, so no Lagged arrives, on which std::get<std::string> would
  // throw.
  B b(4000);
  auto s = b.subscribe();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) b.send(std::to_string(t * 1000 + i));
    });
  for (auto& t : ts) t.join();
  std::set<std::string> seen;
  while (auto r = s.try_recv()) seen.insert(std::get<std::string>(*r));
  EXPECT_EQ(seen.size(), 4000u);
}

}  // namespace
}  // namespace zelk::runtime
