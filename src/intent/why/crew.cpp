#include "intent/why/crew.hpp"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zelk/thread_apart.hpp"

namespace zelk::why {

struct Crew::State {
  std::function<void()> warm;
  std::mutex mutex;
  std::condition_variable wake, finished, tasks_done;
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t n = 0, next = 0, done = 0;
  std::exception_ptr thrown;  // the first a call of this run threw
  bool stop_asked = false;
  std::vector<std::function<void()>> tasks;
  std::size_t tasks_running = 0;

  bool stopping() {
    const std::lock_guard lock(mutex);
    return stop_asked;
  }
  void stop() {
    {
      const std::lock_guard lock(mutex);
      stop_asked = true;
    }
    wake.notify_all();
  }
  // Until every task posted has run; once the crew is let go no more are.
  void wait_for_tasks() {
    std::unique_lock lock(mutex);
    tasks_done.wait(lock, [&] { return tasks.empty() && tasks_running == 0; });
  }
  // False once the crew is let go: its threads may have ended.
  bool post(std::function<void()>& task) {
    {
      const std::lock_guard lock(mutex);
      if (stop_asked) return false;
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
    return true;
  }
  // Takes jobs until none is left; with the lock held. A call that throws
  // still counts as done, so the run ends and its job is let go before the
  // caller's frame is.
  void take(std::unique_lock<std::mutex>& lock) {
    while (job != nullptr && next < n) {
      const std::size_t k = next++;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*job)(k);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed && !thrown) thrown = std::move(failed);
      if (++done == n) finished.notify_all();
    }
  }
  void work() {
    if (warm) {
      try {
        warm();
      } catch (...) {
        // Only a head start.
      }
    }
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop_asked || !tasks.empty() || (job != nullptr && next < n); });
      if (!tasks.empty()) {
        std::function<void()> task = std::move(tasks.back());
        tasks.pop_back();
        ++tasks_running;
        lock.unlock();
        try {
          task();
        } catch (...) {
          // What a task leaves undone (a memory not written) is done again later.
        }
        task = nullptr;
        lock.lock();
        if (--tasks_running == 0 && tasks.empty()) tasks_done.notify_all();
        continue;
      }
      if (job == nullptr || next == n) return;
      take(lock);
    }
  }
  void run(std::size_t count, const std::function<void(std::size_t)>& each, bool last) {
    std::unique_lock lock(mutex);
    job = &each;
    n = count;
    next = 0;
    done = 0;
    wake.notify_all();
    take(lock);
    finished.wait(lock, [&] { return done == n; });
    job = nullptr;
    n = next = done = 0;
    std::exception_ptr failed = std::exchange(thrown, nullptr);
    if (last) {
      stop_asked = true;
      wake.notify_all();
    }
    lock.unlock();
    if (failed) std::rethrow_exception(failed);
  }
};

void warm_heap() {
  // Below the size the allocator maps on its own, so that each block comes
  // from the thread's heap; freed, the heap keeps its grown size.
  constexpr std::size_t kBlock = 96 * 1024;
  constexpr std::size_t kBlocks = 4;
  void* blocks[kBlocks] = {};
  for (auto& b : blocks) b = std::malloc(kBlock);
  for (std::size_t k = kBlocks; k-- > 0;) std::free(blocks[k]);
}

Crew::Crew(std::size_t threads, std::function<void()> warm) : state_(std::make_shared<State>()) {
  state_->warm = std::move(warm);
  if (threads == 0) return;
  try {
    zelk::threads::apart([state = state_, threads] {
      for (std::size_t k = 1; k < threads && !state->stopping(); ++k) {
        try {
          zelk::threads::apart([state] { state->work(); }).detach();
        } catch (const std::system_error&) {
          break;  // fewer threads; the caller takes what none takes
        }
      }
      state->work();
    }).detach();
    started_ = true;
  } catch (const std::system_error&) {
    // No thread: every job runs on the caller's.
  }
}

Crew::~Crew() {
  state_->stop();
  state_->wait_for_tasks();
}

void Crew::run(std::size_t n, const std::function<void(std::size_t)>& job, bool last) { state_->run(n, job, last); }

std::function<void(std::size_t, const std::function<void(std::size_t)>&)> Crew::jobs() {
  return [this](std::size_t n, const std::function<void(std::size_t)>& job) { run(n, job, /*last=*/false); };
}

std::function<void()> Crew::joiner() const {
  return [state = state_] { state->work(); };
}

void Crew::post(std::function<void()> task) {
  if (!started_ || !state_->post(task)) task();
}

}  // namespace zelk::why
