#pragma once
// A call run on a thread of its own, its result handed over the moment the
// call returns: unlike std::async, taking it does not wait for the thread's
// own end as well (its thread-local readers' caches and mappings handed
// back, its stack unmapped), which an answer has nothing to wait for. What
// the call's arguments hold goes with the thread, after the result is
// handed over, so they hold nothing the caller lets go. Going, it waits for
// a call whose result was not taken. Private to the module.

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "zelk/thread_apart.hpp"

namespace zelk::why {

template <class T>
class Beside {
 public:
  Beside() = default;
  // Throws std::system_error when no thread can be had, as std::async does.
  template <class F>
  explicit Beside(F call) {
    auto told = std::make_shared<std::promise<T>>();
    std::future<T> result = told->get_future();
    zelk::threads::apart([told, call = std::move(call)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          call();
          told->set_value();
        } else {
          told->set_value(call());
        }
      } catch (...) {
        told->set_exception(std::current_exception());
      }
    }).detach();
    result_ = std::move(result);
  }
  Beside(Beside&&) noexcept = default;
  Beside& operator=(Beside&& other) noexcept {
    if (this != &other) {
      wait();
      result_ = std::move(other.result_);
    }
    return *this;
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { wait(); }

  bool valid() const { return result_.valid(); }
  bool ready() const { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  T get() { return result_.get(); }

 private:
  void wait() {
    if (result_.valid()) result_.wait();
  }
  std::future<T> result_;
};

}  // namespace zelk::why
