#pragma once
// Work cut into pieces that a few threads make at once and the caller's
// thread takes one after another in order, so what it gives is what one
// thread making them in turn would give.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zelk/thread_apart.hpp"

namespace zelk::threads {

// Makes pieces 0 to count - 1 with make(i, piece), on `threads` threads of
// their own when more than one, and hands each to take(i, piece) on the
// caller's thread in order, until take returns false; the result is whether
// none did. A piece is cleared before it is made. At most two pieces
// a thread are made ahead of the one handed over, so what waits stays small.
// What make throws is thrown here once the threads have stopped.
template <class Piece>
bool in_order(std::size_t count, std::size_t threads,
              const std::function<void(std::size_t, Piece&)>& make,
              const std::function<bool(std::size_t, Piece&)>& take) {
  Piece piece;
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      piece.clear();
      make(i, piece);
      if (!take(i, piece)) return false;
    }
    return true;
  }
  const std::size_t window = 2 * threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Piece> made(window);
  std::vector<char> ready(window, 0);  // by piece modulo window
  std::size_t next = 0, handed = 0;    // the next piece to make; the pieces handed over
  bool stop = false;
  std::exception_ptr failure;
  const auto work = [&] {
    Piece mine;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next == count || next < handed + window; });
        if (stop || next == count) return;
        i = next++;
      }
      mine.clear();
      try {
        make(i, mine);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        changed.notify_all();
        return;
      }
      {
        // The slot's last piece, handed over, leaves its room to the thread.
        const std::lock_guard<std::mutex> lock(mutex);
        std::swap(made[i % window], mine);
        ready[i % window] = 1;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> crew;
  const auto finish = [&] {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : crew) t.join();
  };
  // Room for every thread first: a thread that cannot be started then
  // leaves the ones started running, never destroyed while they run.
  crew.reserve(threads);
  try {
    for (std::size_t t = 0; t < threads; ++t) apart_into(crew, work);
  } catch (...) {
    // Fewer threads than asked for; with none this thread makes every piece.
    if (crew.empty()) return in_order<Piece>(count, 1, make, take);
  }
  bool ok = true;
  try {
    for (std::size_t i = 0; i < count && ok; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready[i % window] != 0 || stop; });
        if (!ready[i % window]) break;
        std::swap(piece, made[i % window]);
        ready[i % window] = 0;
        ++handed;
      }
      changed.notify_all();
      ok = take(i, piece);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // A piece that failed after one was refused was never needed.
  if (failure && ok) std::rethrow_exception(failure);
  return ok;
}

}  // namespace zelk::threads
