#pragma once
// Whether the process a stored record names (a session's, a sentinel
// claimant's) still runs, the test by which records are judged stale.

#include <cstdint>

namespace zelk::record_files {

// A process id names a live process when signal 0 reaches it or is refused
// for lack of permission, whoever owns it.
bool process_alive(std::uint32_t pid);

}  // namespace zelk::record_files
