#pragma once
// Threads for the pieces of a large note, started before the note is read:
// what a thread costs to start (its stack, its share of the heap) is then
// paid while the note inflates rather than after it. One thread is started
// here and starts the others, so the caller waits for one start alone.
// The threads hold the crew's state and end on their own once the crew is
// let go: letting it go waits for the tasks posted, not for the threads'
// ends (their stacks and heaps handed back), which give the answer nothing.
// Private to the module.

#include <cstddef>
#include <functional>
#include <memory>

namespace zelk::why {

// Grows the calling thread's share of the heap, new with the thread, in a few
// large steps: grown as its allocations come, it grows a page at a time, each
// step a call that stops the process's other threads from mapping memory
// (their page faults and allocations wait). For the threads of an answer,
// such as the rename search's tree checks, which allocate a few hundred
// kilobytes each as they start.
void warm_heap();

class Crew {
 public:
  // `warm`, when given, runs on each thread of the crew as it starts.
  explicit Crew(std::size_t threads, std::function<void()> warm = {});
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();

  // Calls `job(k)` once for each k below `n`, on this thread and on those of
  // the crew that are ready, and returns when every call has. The crew then
  // waits for the next run, or with `last` is let go. The first exception a
  // call throws, on whichever thread, is thrown here once every call has
  // returned.
  void run(std::size_t n, const std::function<void(std::size_t)>& job, bool last = true);

  // `run` as a function of the count and the job, the crew kept for the next
  // run: what a reader that hands its work out in jobs is given.
  std::function<void(std::size_t, const std::function<void(std::size_t)>&)> jobs();

  // What makes the thread that calls it one of the crew's until the crew is
  // let go: a thread already running joins at once, where a new one may take
  // a millisecond to start.
  std::function<void()> joiner() const;

  // Runs `task` on a thread of the crew without waiting for it, or here when
  // the crew has no thread or has been let go. An exception it throws there
  // is dropped.
  void post(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool started_ = false;
};

}  // namespace zelk::why
