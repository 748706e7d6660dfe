#include "zelk/thread_apart.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

cpu_set_t mask_of_this_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof set, &set), 0);
  return set;
}

// The mask the body ran with, the body having been run.
cpu_set_t mask_seen_by_a_thread_apart() {
  bool ran = false;
  cpu_set_t seen;
  CPU_ZERO(&seen);
  auto token = std::make_unique<int>(7);  // a body that can only be moved
  std::thread t = zelk::threads::apart([&ran, &seen, token = std::move(token)] {
    seen = mask_of_this_thread();
    ran = *token == 7;
  });
  // The creator keeps its processor a while after the start, as a caller with work of its
  // own does: the new thread is kept off it meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (std::chrono::steady_clock::now() < until) {
  }
  t.join();
  EXPECT_TRUE(ran);
  return seen;
}

}  // namespace

// Once started, the thread may run wherever its creator may: being kept off the creator's
// processor lasts only until it starts.
TEST(ThreadApart, AStartedThreadRunsWhereverTheProcessMay) {
  const cpu_set_t allowed = mask_of_this_thread();
  for (int i = 0; i < 50; ++i) {
    cpu_set_t seen = mask_seen_by_a_thread_apart();
    EXPECT_TRUE(CPU_EQUAL(&seen, &allowed)) << "start " << i << ": " << CPU_COUNT(&seen) << " of "
                                            << CPU_COUNT(&allowed) << " processors";
  }
}

// Confined to one processor, there is nowhere else to start: the thread starts there.
TEST(ThreadApart, WithOneProcessorTheThreadStartsOnIt) {
  const cpu_set_t allowed = mask_of_this_thread();
  int one = -1;
  for (int c = 0; c < CPU_SETSIZE && one < 0; ++c) {
    if (CPU_ISSET(c, &allowed)) one = c;
  }
  ASSERT_GE(one, 0);
  cpu_set_t single;
  CPU_ZERO(&single);
  CPU_SET(one, &single);
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof single, &single), 0);
  cpu_set_t seen = mask_seen_by_a_thread_apart();
  EXPECT_TRUE(CPU_EQUAL(&seen, &single));
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof allowed, &allowed), 0);
}

// What runs beside the caller is done by join(), which throws what it threw, once.
TEST(ThreadApart, BesideRunsItsBodyAndJoinThrowsWhatItThrew) {
  int done = 0;
  zelk::threads::Beside counting([&] { done = 42; });
  counting.join();
  EXPECT_EQ(done, 42);

  zelk::threads::Beside failing([] { throw std::runtime_error("body failed"); });
  EXPECT_THROW(failing.join(), std::runtime_error);
  EXPECT_NO_THROW(failing.join());

  // Not joined, it joins as it goes: the body has run by the end of the scope.
  bool ran = false;
  { zelk::threads::Beside left([&] { ran = true; }); }
  EXPECT_TRUE(ran);
}
