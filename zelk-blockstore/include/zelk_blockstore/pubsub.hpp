#pragma once

// A bounded multi-receiver broadcast channel. Every receiver sees every event
// sent after it subscribed; the channel keeps the last `capacity` events, and a
// receiver that falls further behind skips the oldest ones and is told how many.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "zelk_blocks/block.hpp"

namespace zelk_blockstore::pubsub {

struct BlockInserted {
  zelk_blocks::BlockKind kind;
  zelk_blocks::block::BlockId id;
};
struct CardUpdated {
  zelk_blocks::block::BlockId id;
};
using StoreEvent = std::variant<BlockInserted, CardUpdated>;

template <class T>
class Broadcast {
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t capacity;
    std::deque<T> buffer;
    std::uint64_t first_seq = 0;  // sequence number of buffer.front()
    std::size_t receivers = 0;
    bool closed = false;
  };

 public:
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
      }
    }

    struct Received {
      std::optional<T> event;    // nothing when no event is waiting (or the sender is gone)
      std::uint64_t skipped = 0; // events lost because this receiver lagged
    };

    Received try_recv() {
      std::lock_guard lock(state_->mutex);
      return take(*state_);
    }

    // Waits until an event arrives or the sending side is dropped.
    Received recv() {
      std::unique_lock lock(state_->mutex);
      state_->cv.wait(lock, [&] { return state_->closed || next_ < end_seq(*state_); });
      return take(*state_);
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}
    static std::uint64_t end_seq(const State& s) { return s.first_seq + s.buffer.size(); }
    Received take(State& s) {
      Received r;
      if (next_ < s.first_seq) {
        r.skipped = s.first_seq - next_;
        next_ = s.first_seq;
      }
      if (next_ < end_seq(s)) {
        r.event = s.buffer[static_cast<std::size_t>(next_ - s.first_seq)];
        ++next_;
      }
      return r;
    }
    std::shared_ptr<State> state_;
    std::uint64_t next_;
  };

  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->cv.notify_all();
  }

  Receiver subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver(state_, state_->first_seq + state_->buffer.size());
  }

  // The number of receivers the event reached; 0 (nothing kept) when there are none.
  std::size_t send(T event) {
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return 0;
    state_->buffer.push_back(std::move(event));
    if (state_->buffer.size() > state_->capacity) {
      state_->buffer.pop_front();
      ++state_->first_seq;
    }
    state_->cv.notify_all();
    return state_->receivers;
  }

  std::size_t capacity() const { return state_->capacity; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelk_blockstore::pubsub
