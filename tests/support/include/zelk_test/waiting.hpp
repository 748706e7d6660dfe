#pragma once
// Waiting on real events instead of sleeping: a process or thread blocked in
// flock(2) shows in /proc/locks as a waiter ("->") on the file's inode; a body
// run in a child process with a time limit shows whether it hangs.

#include <chrono>
#include <filesystem>
#include <functional>

namespace zelk_test {

// How many waiters are blocked on a flock of the file now.
int flock_waiters(const std::filesystem::path& file);
// Returns once at least `count` waiters are blocked on the file (true), or
// false after the limit.
bool wait_for_flock_waiters(const std::filesystem::path& file, int count = 1,
                            std::chrono::seconds limit = std::chrono::seconds(20));

// Runs `body` in a child process with a time limit. The child's exit code, or
// -1 when the time ran out (the child is killed) or it died of a signal.
int run_bounded(const std::function<int()>& body, std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace zelk_test
