#pragma once
// The time stamp and counter of version 7 ids, kept apart from the locking
// and the random bits so that the ordering rules can be exercised with any
// clock readings.

#include <cstdint>

namespace zelk::uuid::detail {

struct V7Stamp {
  std::uint64_t ms = 0;        // 48-bit Unix milliseconds
  std::uint16_t counter = 0;   // 12 bits
};

class V7Clock {
 public:
  // The stamp of the next id given the clock reading and a random `seed`
  // (only its low 11 bits are used). A new millisecond starts the counter at
  // the seed, leaving at least 2048 counts before it runs out; within the same
  // millisecond, or when the clock has stepped back, the counter goes up; a
  // counter that has run out moves on to the next millisecond.
  V7Stamp next(std::uint64_t now_ms, std::uint16_t seed) {
    const auto fresh = static_cast<std::uint16_t>(seed & 0x07FF);
    if (now_ms > last_.ms) {
      last_ = {now_ms, fresh};
    } else if (last_.counter < 0x0FFF) {
      ++last_.counter;
    } else {
      last_ = {last_.ms + 1, fresh};
    }
    return last_;
  }

 private:
  V7Stamp last_;
};

}  // namespace zelk::uuid::detail
