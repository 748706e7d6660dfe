#pragma once
// A thread started for work that is to run beside its creator's at once.
//
// A scheduler may queue a new thread on the processor of the thread that made
// it (some virtual machines' kernels do so to keep their other processors
// asleep), and it then waits there until its creator sleeps, or until load
// balancing moves one of the two: a millisecond and more, the whole of the
// work it was started to do beside. Kept off its creator's processor until it
// has started, it starts on another at once; started, it may run anywhere the
// process may, as any thread.

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::threads {

namespace detail {

struct ApartStart {
  std::mutex mutex;
  bool started = false;
  bool kept_off = false;
  cpu_set_t allowed;
};

// The processors the process may run on, when there is more than one to choose from.
inline std::shared_ptr<ApartStart> apart_start() {
  auto start = std::make_shared<ApartStart>();
  CPU_ZERO(&start->allowed);
  if (::sched_getaffinity(0, sizeof start->allowed, &start->allowed) != 0 || CPU_COUNT(&start->allowed) < 2) {
    return nullptr;
  }
  return start;
}

// On the new thread, first: what it was kept off of is given back.
inline void apart_started(ApartStart& start) {
  const std::lock_guard lock(start.mutex);
  start.started = true;
  if (start.kept_off) ::pthread_setaffinity_np(::pthread_self(), sizeof start.allowed, &start.allowed);
}

// On the creator, once the thread is made: the thread is kept off this processor, unless
// it is running already (then it runs elsewhere, or this thread has slept meanwhile).
inline void keep_apart(ApartStart& start, pthread_t thread) {
  const int here = ::sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &start.allowed)) return;
  cpu_set_t others = start.allowed;
  CPU_CLR(here, &others);
  const std::lock_guard lock(start.mutex);
  if (start.started) return;
  start.kept_off = ::pthread_setaffinity_np(thread, sizeof others, &others) == 0;
}

}  // namespace detail

// `body` on a new thread, started on another processor than this one where the process
// has another. Throws std::system_error when no thread can be had, as std::thread does.
template <typename F>
std::thread apart(F&& body) {
  std::shared_ptr<detail::ApartStart> start = detail::apart_start();
  std::thread thread([start, body = std::forward<F>(body)]() mutable {
    if (start) detail::apart_started(*start);
    body();
  });
  if (start) detail::keep_apart(*start, thread.native_handle());
  return thread;
}

// `apart(body)` added to `threads`, room made for it first: a thread that the vector then
// failed to take would end the process as it went.
template <typename F>
void apart_into(std::vector<std::thread>& threads, F&& body) {
  if (threads.size() == threads.capacity()) threads.reserve(threads.empty() ? 4 : 2 * threads.size());
  threads.push_back(apart(std::forward<F>(body)));
}

// `body` run beside the caller on a thread of its own (apart), until join(), which
// throws what the body threw. Where no thread can be had, join() runs it there;
// a Beside not joined joins as it goes, and drops what the body threw.
class Beside {
 public:
  template <typename F>
  explicit Beside(F&& body) : body_(std::forward<F>(body)) {
    try {
      thread_ = apart([this] { run(); });
    } catch (const std::system_error&) {
      // Run at join().
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }

  void join() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (!ran_) {
      run();
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void run() {
    ran_ = true;
    try {
      body_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::function<void()> body_;
  std::thread thread_;
  bool ran_ = false;
  std::exception_ptr failure_;
};

}  // namespace zelk::threads
