// The call run beside an answer and what an answer leaves to be let go.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/beside.hpp"
#include "intent/why/leftovers.hpp"

namespace zelk::why {
namespace {

using namespace std::chrono_literals;

// Held by the call's thread: its going blocks until the test lets it.
struct Lingering {
  std::shared_future<void> release;
  std::atomic<bool>* gone = nullptr;
  ~Lingering() {
    // Until the call has filled in `gone`, `release` has no shared state and waiting on it would
    // be undefined. The ten-second limit lets the thread end even if the release never comes.
    if (gone == nullptr) return;
    (void)release.wait_for(10s);
    *gone = true;
  }
};

TEST(WhyBeside, TheResultIsTakenBeforeTheThreadHasEnded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> gone{false};
  Beside<int> call([&] {
    // Destroyed at thread exit, after the lambda has returned 7. Were `get()` to wait for the
    // thread's end, the destructor would time out and set `gone` before the check below.
    thread_local Lingering lingering;
    lingering.release = released;
    lingering.gone = &gone;
    return 7;
  });
  EXPECT_EQ(call.get(), 7);
  EXPECT_FALSE(gone.load());  // the thread is still ending
  release.set_value();
  for (int i = 0; i < 1000 && !gone.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone.load());
}

TEST(WhyBeside, ACallNotTakenIsWaitedForAndAThrowReachesTheTaker) {
  std::atomic<bool> ran{false};
  {
    // The sleep keeps `ran` false at the closing brace unless the destructor waits for the call.
    const Beside<void> dropped([&] {
      std::this_thread::sleep_for(50ms);
      ran = true;
    });
  }
  EXPECT_TRUE(ran.load());

  // The return type is spelled out because a body that only throws would deduce void.
  Beside<std::string> failing([]() -> std::string { throw std::runtime_error("no memory for the walk"); });
  EXPECT_THROW((void)failing.get(), std::runtime_error);

  Beside<int> moved([] { return 3; });
  Beside<int> taken = std::move(moved);
  EXPECT_FALSE(moved.valid());
  EXPECT_EQ(taken.get(), 3);
}

TEST(WhyLeftovers, TheNewestGoesFirstAndAnyThreadMayKeep) {
  std::vector<int> order;
  std::mutex order_mutex;
  auto tracked = [&](int n) {
    // The deleter logs the number as the last owner lets go, so `order` shows the order of
    // release.
    return std::shared_ptr<void>(new int(n), [&](void* p) {
      const std::lock_guard lock(order_mutex);
      order.push_back(*static_cast<int*>(p));
      delete static_cast<int*>(p);
    });
  };
  {
    Leftovers left;
    left.keep(tracked(1));
    // Joining here fixes the order of keeping as 1, 2, 3, though 2 comes from another thread.
    std::thread([&] { left.keep(tracked(2)); }).join();
    left.keep(tracked(3));
    EXPECT_TRUE(order.empty());
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

}  // namespace
}  // namespace zelk::why
