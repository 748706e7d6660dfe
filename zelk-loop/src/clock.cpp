// The caller's clock, read as whole seconds.

#include "zelk_loop/clock.hpp"

#include "zelk/time.hpp"

namespace zelk_loop {

std::int64_t unix_seconds(const Clock& clock) {
  return clock ? zelk::time::unix_seconds(clock()) : 0;
}

}  // namespace zelk_loop
