// The program's data relocations applied in one pass at start (batch_relocations.cpp).

#pragma once

#include <cstdint>

namespace zelk::app {

// How many bytes of the packed relocation table the program applied itself at this start: 0 when
// the link step left the program as the linker wrote it and the loader relocated everything.
std::uint64_t batch_relocations_deferred_bytes();
// How many ranges of data still wait for the first entry into their library (0 once it ran, or when
// nothing was left for first use).
std::uint64_t batch_relocations_waiting_ranges();

}  // namespace zelk::app
