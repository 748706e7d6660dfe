#pragma once
// The body of `zelk resume <branch>`: with a clean working tree, switch the
// repository to the branch, then show the agent sessions recorded on it and
// the condensed transcript of the first of them.

#include <cstdint>
#include <ostream>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::branch_resume {

// The most lines of the condensed transcript shown; the rest are counted.
inline constexpr std::size_t kContextLines = 15;

// Prints on `out` (styled when `colour`). Uncommitted changes, untracked
// files included, stop it before any switch, and that is no error. Fails when
// the repository cannot be opened or its status listed, when the branch does
// not resolve ("Branch '{}' not found. Check with: git branch -a"), or when
// the checkout or the move of HEAD fails. `pid` is the process the session
// store acts for.
Result<void> resume_branch(const repo::Context& context, std::string_view branch, std::uint32_t pid,
                           std::ostream& out, bool colour);

}  // namespace zelk::branch_resume
