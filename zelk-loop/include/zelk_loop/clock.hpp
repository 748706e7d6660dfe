#pragma once
// The clock the loop library reads the current time from. It is always the
// caller's: a program hands down the clock of its context, a test a fixed
// instant, so leases, edits and board rows are stamped with the time the
// caller says it is.

#include <chrono>
#include <cstdint>
#include <functional>

namespace zelk_loop {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Whole seconds since the Unix epoch, UTC, as `clock` tells it. The library
// never falls back to the system clock behind its caller's back: an empty
// clock reads as the epoch itself, which a test sees at once.
std::int64_t unix_seconds(const Clock& clock);

}  // namespace zelk_loop
