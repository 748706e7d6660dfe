#pragma once
// What an answer leaves to be let go once it is given: handles whose going
// (a repository's mappings and caches handed back, a thread waited for) the
// answer need not wait for. Any thread may keep one; they go newest first,
// when this does, so a handle kept after the one it reads goes before it.
// A process that ends once the answer is shown need never let them go.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zelk::why {

class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    while (!held_.empty()) held_.pop_back();
  }
  // Where no memory is left to keep it, `held` goes here and now.
  void keep(std::shared_ptr<void> held) noexcept {
    try {
      const std::lock_guard lock(mutex_);
      held_.push_back(std::move(held));
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<void>> held_;
};

}  // namespace zelk::why
