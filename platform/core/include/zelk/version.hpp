// The release of the zelk programs: what `--version` prints, what start-up
// events and crash reports carry, and what the update check compares against.
#pragma once

#include <string_view>

namespace zelk {

inline constexpr std::string_view kVersion = "0.19.55";

}  // namespace zelk
