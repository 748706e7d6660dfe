#pragma once
// `zelk attest share`: makes this machine's signed records checkable by
// teammates through files the repository already shares, by publishing the
// verifying key to `.zelk/team/keys.jsonl` and copying every signed block of
// `.zelk/blocks/` into `.zelk/attest/`.

#include <ostream>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::attest_share {

struct Share {
  bool json = false;  // the summary as indented JSON instead of text
};

// Paths are taken from the context's working directory. Writes the summary to
// `out`; an error when the key cannot be found or loaded, or `.zelk/blocks`
// exists but cannot be listed (after the key was published). A registry that
// cannot be written is no error: the summary says so.
Result<void> share_attestations_cli(const Share& command, const repo::Context& context, std::ostream& out);

}  // namespace zelk::attest_share
