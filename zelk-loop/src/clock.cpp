// The caller's clock, read as whole seconds.

#include "zelk_loop/clock.hpp"

namespace zelk_loop {

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::int64_t unix_seconds(const Clock& clock) {
  using namespace std::chrono;
  const system_clock::time_point now = clock ? clock() : system_clock::now();
  return duration_cast<seconds>(now.time_since_epoch()).count();
}

}  // namespace zelk_loop
