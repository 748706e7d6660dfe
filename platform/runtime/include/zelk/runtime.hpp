#pragma once
// The desktop program's asynchronous runtime: a pool of worker threads that
// runs detached tasks, a second pool for work that blocks (files, processes),
// a seam through which results go back to the main loop, and a bounded
// broadcast whose slow subscribers learn how much they missed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace zelk::runtime {

using Task = std::function<void()>;

class Runtime {
 public:
  // `workers` 0: one per processor core (at least one). The blocking pool
  // has `blocking` threads (at least one).
  explicit Runtime(unsigned workers = 0, unsigned blocking = 16);
  ~Runtime();  // joins both pools after the work already posted has run
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on its first use.
  static Runtime& shared();

  // Runs `task` detached on a worker; nothing waits for it. An exception
  // leaving the task is handed to the fault handler and ends only that task.
  void spawn(Task task);
  // Runs `task` on the pool for blocking work.
  void spawn_blocking(Task task);

  // Called with the exception of a task that threw; the default drops it.
  void set_fault_handler(std::function<void(std::exception_ptr)> handler);

  unsigned workers() const { return workers_; }

  // Stops taking work and waits for the posted work to end.
  void join();

 private:
  struct Impl;
  void run_guarded(const Task& task);
  std::unique_ptr<Impl> impl_;
  unsigned workers_ = 0;
};

// Where results go back to the thread that owns the windows. The desktop
// program posts into GTK's main loop; tests use `ManualLoop`.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // False once the loop has ended; the task is then dropped.
  virtual bool post(Task task) = 0;
};

// A main loop run by hand: `post` queues, `run_pending` runs what is queued
// on the calling thread, `run_until` waits for work and runs it until the
// predicate holds.
class ManualLoop final : public MainLoop {
 public:
  bool post(Task task) override;
  std::size_t run_pending();
  void run_until(const std::function<bool()>& done);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool closed_ = false;
};

// What a subscriber receives: a value, or how many values it missed because
// it fell more than the capacity behind (it then goes on with the oldest
// value still kept).
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};
struct Closed {
  bool operator==(const Closed&) const = default;
};

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> values;    // the last `capacity` values
    std::uint64_t head = 0;  // sequence number of values.front()
    std::size_t capacity = 1;
    bool closed = false;
  };

 public:
  using Received = std::variant<T, Lagged, Closed>;

  class Subscriber {
   public:
    // The next value, waiting for one; Lagged when values were dropped
    // before this subscriber read them; Closed once closed and drained.
    Received recv() {
      std::unique_lock lock(shared_->mutex);
      for (;;) {
        if (auto r = poll()) return std::move(*r);
        shared_->changed.wait(lock);
      }
    }
    // Like recv, but answers nullopt instead of waiting.
    std::optional<Received> try_recv() {
      std::lock_guard lock(shared_->mutex);
      return poll();
    }

   private:
    friend class Broadcast;
    Subscriber(std::shared_ptr<Shared> shared, std::uint64_t next) : shared_(std::move(shared)), next_(next) {}
    // Under the lock.
    std::optional<Received> poll() {
      Shared& s = *shared_;
      if (next_ < s.head) {
        Lagged lag{s.head - next_};
        next_ = s.head;
        return Received(lag);
      }
      if (next_ < s.head + s.values.size()) {
        Received value(std::in_place_index<0>, s.values[static_cast<std::size_t>(next_ - s.head)]);
        ++next_;
        return value;
      }
      if (s.closed) return Received(Closed{});
      return std::nullopt;
    }
    std::shared_ptr<Shared> shared_;
    std::uint64_t next_;
  };

  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>()) {
    shared_->capacity = capacity == 0 ? 1 : capacity;
  }

  // A subscriber that sees the values sent from now on.
  Subscriber subscribe() {
    std::lock_guard lock(shared_->mutex);
    return Subscriber(shared_, shared_->head + shared_->values.size());
  }
  // Keeps the value for the subscribers; never blocks on slow ones. Returns
  // false after close.
  bool send(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      Shared& s = *shared_;
      if (s.closed) return false;
      s.values.push_back(std::move(value));
      if (s.values.size() > s.capacity) {
        s.values.pop_front();
        ++s.head;
      }
    }
    shared_->changed.notify_all();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelk::runtime
