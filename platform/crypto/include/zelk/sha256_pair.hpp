#pragma once
// SHA-256 of two messages at once, for callers that take many digests in
// pairs. A header of its own, so that the many users of zelk/crypto.hpp do
// not rebuild for it.

#include <array>
#include <string_view>

#include "zelk/crypto.hpp"

namespace zelk::crypto {

// The digests of two messages, each what sha256 gives of it alone. Where the
// processor has SHA instructions the two are hashed interleaved in one loop,
// at little more than the cost of the longer one.
std::array<Digest32, 2> sha256_pair(std::string_view a, std::string_view b);

}  // namespace zelk::crypto
