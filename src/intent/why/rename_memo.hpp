#pragma once
// The file's former names as `git log --follow` from HEAD gives them,
// remembered per commit and path in the repository's cache. The search walks
// the whole history, however recent the line asked about, while the answer
// for a commit never changes: a commit's history is fixed by its id. So a
// question at a HEAD asked before is answered from the cache, and one at a
// HEAD a few single-parent commits above a remembered one searches only those
// commits and takes the rest from the cache. Private to the module.

#include <optional>
#include <string>
#include <vector>

namespace zelk::why::rename_memo {

// Old names, newest first, as `renames_with_git` gives them; nullopt when
// `git` could not be started and the cache did not know. Remembers what `git`
// answered when the repository has its `.zelk` folder (none is created).
std::optional<std::vector<std::string>> renames(const std::string& workdir, const std::string& path);

}  // namespace zelk::why::rename_memo
