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

// Whole seconds since the Unix epoch, UTC, as `clock` tells it (an empty
// clock counts as the system clock).
std::int64_t unix_seconds(const Clock& clock);

}  // namespace zelk_loop
