#pragma once
// The health of this machine's signing key, one probe for every surface that
// reports it: "ok", "missing", "unreadable" or "no_path" with its details.

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::signing_health {

// Never fails and never creates or changes a key (the key's directory is
// created on the way, as the key path is worked out).
Json probe(const repo::Context& context);

}  // namespace zelk::signing_health
