#pragma once
// The health of this machine's signing key, one probe for every surface that
// reports it: "ok", "missing", "unreadable" or "no_path" with its details.

#include <ostream>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::signing_health {

// Never fails and never creates or changes a key (the key's directory is
// created on the way, as the key path is worked out).
Json probe(const repo::Context& context);

// The body of `zelk keys sigstore-status`: the report as indented JSON, or
// as lines ("ok" and "missing" on `out`, the others on `err`). The status the
// process ends with: 0 only for "ok".
int signing_status_cli(const repo::Context& context, bool json, std::ostream& out, std::ostream& err);

}  // namespace zelk::signing_health
