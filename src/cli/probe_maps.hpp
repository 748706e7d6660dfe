#pragma once

// What the relocation probes read of their own mappings.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace zelk::app::probe {

// Whether the page holding `address` is mapped writable, from /proc/self/maps: 1 or 0, -1 when
// no mapping holds it.
inline int writable_mapping(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3) continue;
    if (begin <= at && at < end) return perms[1] == 'w' ? 1 : 0;
  }
  return -1;
}

}  // namespace zelk::app::probe
