#pragma once
// What the hooks do for checkpoints beyond one commit: carry the notes of
// rewritten commits to the commits that replace them (post-rewrite), and bring
// the checkpoint notes and the shadow branch to the remote a push goes to
// (pre-push), united first with what teammates pushed there.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::commit_capture {

// The (old, new) commit ids of git's post-rewrite input: one pair per line,
// anything after the second word ignored; blank lines skipped. A line that is
// not two full ids is an error naming it.
Result<std::vector<std::pair<std::string, std::string>>> parse_rewritten(std::string_view input);

// `zelk persist-checkpoint --rewritten <amend|rebase>`: carries the notes of
// the rewritten commits in `input`. Returns the status; failures go to `err`.
int run_carry_notes(const std::filesystem::path& cwd, std::string_view input, std::ostream& err);

// Fetches the remote's checkpoint notes and shadow branch, unites them with
// the local ones and pushes both (those that exist); a push a teammate beat
// is tried again from the fetch, a few times. The error says what failed,
// with git's own words.
Result<void> push_checkpoints(const std::filesystem::path& cwd, std::string_view remote);

// `zelk persist-checkpoint --push <remote>`: push_checkpoints, a failure
// reported on `err`. Always 0: the user's own push goes on either way.
int run_push_checkpoints(const std::filesystem::path& cwd, std::string_view remote, std::ostream& err);

}  // namespace zelk::commit_capture
