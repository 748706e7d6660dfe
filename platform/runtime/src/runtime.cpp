/*
 * Runs posted tasks on two Asio thread pools and hands results to a loop that some thread drives
 * by hand. Both spawn methods wrap the task in run_guarded(), which catches what it throws and
 * passes it to the fault handler. ManualLoop keeps its queue under one mutex and runs tasks with
 * that mutex released.
 */
#include "zelk/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zelk::runtime {

struct Runtime::Impl {
  Impl(unsigned workers, unsigned blocking) : pool(workers), blocking_pool(blocking) {}
  boost::asio::thread_pool pool;
  boost::asio::thread_pool blocking_pool;
  std::mutex fault_mutex;
  std::function<void(std::exception_ptr)> on_fault;
  std::once_flag joined;
};

namespace {
unsigned default_workers(unsigned requested) {
  if (requested) return requested;
  // hardware_concurrency() may answer 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking)
    : impl_(std::make_unique<Impl>(default_workers(workers), std::max(1u, blocking))),
      workers_(default_workers(workers)) {}

Runtime::~Runtime() { join(); }

Runtime& Runtime::shared() {
  // Left to the end of the process on purpose: detached tasks may still run
  // while static destructors do, and must find their pool.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::run_guarded(const Task& task) {
  try {
    task();
  } catch (...) {
    std::function<void(std::exception_ptr)> handler;
    {
      std::lock_guard lock(impl_->fault_mutex);
      // Copied under the lock and called after it, so a handler may itself call
      // set_fault_handler() without deadlock.
      handler = impl_->on_fault;
    }
    if (handler) handler(std::current_exception());
  }
}

void Runtime::spawn(Task task) {
  boost::asio::post(impl_->pool, [this, task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(Task task) {
  boost::asio::post(impl_->blocking_pool, [this, task = std::move(task)] { run_guarded(task); });
}

void Runtime::set_fault_handler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(impl_->fault_mutex);
  impl_->on_fault = std::move(handler);
}

void Runtime::join() {
  // An explicit join() is followed by the destructor's; the flag turns the second into a no-op.
  std::call_once(impl_->joined, [this] {
    // Work may post more blocking work, so the task pool ends first.
    impl_->pool.join();
    impl_->blocking_pool.join();
  });
}

bool ManualLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_all();
  return true;
}

std::size_t ManualLoop::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue lets tasks post again without deadlock; what they add waits for the
    // next call.
    batch.swap(queue_);
  }
  for (auto& t : batch) t();
  return batch.size();
}

void ManualLoop::run_until(const std::function<bool()>& done) {
  while (!done()) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
      // Empty here means closed: it returns although done() was still false. Tasks queued before
      // close() are run first.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void ManualLoop::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace zelk::runtime
