#pragma once
// The Zelk-Checkpoint trailer of a commit message, as the commit-msg hook
// sees the message: possibly still holding git's comment lines and, with
// `commit -v`, the scissors line and the diff below it.

#include <string>
#include <string_view>

namespace zelk::commit_trailer {

inline constexpr std::string_view kTrailerKey = "Zelk-Checkpoint";

// The message with the trailer for `id` added:
// - before the scissors line and the trailing comment lines, which git strips
//   only after the hook;
// - as the last line of the message's final trailer block (Signed-off-by:
//   and the like) when it ends with one;
// - otherwise as "\n\nZelk-Checkpoint: <id>\n" after the message text.
// A message with no text of its own (only comments, blank lines, sign-offs)
// is returned unchanged: git aborts such a commit, and a trailer would make
// it go through.
std::string with_trailer(std::string_view message, std::string_view id);

}  // namespace zelk::commit_trailer
