#pragma once
// The file's former names as `git log --follow` from HEAD gives them,
// remembered per commit and path in the repository's cache. The search walks
// the whole history, however recent the line asked about, while the answer
// for a commit never changes: a commit's history is fixed by its id. So a
// question at a HEAD asked before is answered from the cache, and one at a
// HEAD a few single-parent commits above a remembered one searches only those
// commits and takes the rest from the cache. Private to the module.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/why/adds_memo.hpp"
#include "intent/why/beside.hpp"
#include "intent/why/git_access.hpp"
#include "intent/why/leftovers.hpp"

struct git_repository;

namespace zelk::why::rename_memo {

// The old names remembered for the path at the commit `head` (40 hex
// digits), without searching. With `path_known`, whether an answer for the
// path is remembered at any commit is stored there.
std::optional<std::vector<std::string>> recall(const std::string& workdir, std::string_view head,
                                               std::string_view path, bool* path_known = nullptr);

// The whole search from HEAD, started before it is known to be needed: a run
// of `git`, or the objects' walk on a thread and a handle of its own.
class EarlySearch {
 public:
  explicit EarlySearch(git_access::RenameSearchInFlight run) : git_(std::move(run)) {}
  // Nothing when no thread can be had. The walk's handle is kept in
  // `leftovers`, where given, which must outlive this. With `packs_ahead`
  // (an objects folder) the packs' commits are read ahead from the start.
  static std::optional<EarlySearch> walk(const std::string& workdir, std::string_view head, const std::string& path,
                                         Leftovers* leftovers = nullptr, std::string packs_ahead = {});
  EarlySearch(EarlySearch&&) noexcept = default;
  EarlySearch& operator=(EarlySearch&&) noexcept = default;
  // Waits for a walk that is not taken.
  ~EarlySearch() = default;

  // Whether this is the search for these arguments.
  bool searches(const std::string& path, const std::vector<std::string>& revisions) const;
  // As `rename_search_with_git` answers for a run of `git`; for the walk,
  // its answer, nothing where it did not settle the search.
  std::optional<git_access::RenameSearch> finish();

 private:
  EarlySearch() = default;
  std::optional<git_access::RenameSearchInFlight> git_;
  std::string path_;
  std::string head_;
  Beside<std::optional<git_access::RenameSearch>> walk_;
};

// The search that `renames` makes when nothing remembered shortens it (the
// whole history from `head`, 40 hex digits), started now, so that it runs
// while `renames` finds out that it needs it: the objects' walk where it
// outpaces `git`, else a run of `git`; `path_known` as `recall` tells it.
// Nothing where something remembered may shorten the search, for a name that
// is not plain when the objects are to be walked, and when neither could be
// started.
// A walk's handle is kept in `leftovers` as `EarlySearch::walk` keeps it.
std::optional<EarlySearch> start_whole_search(git_repository* repo, const std::string& workdir, std::string_view head,
                                              const std::string& path, bool walk, bool path_known,
                                              Leftovers* leftovers = nullptr);

// Remembers `former` as the old names of the path at the commit `head`, as
// `renames` remembers what it found, when the repository has its `.zelk`
// folder.
void remember(const std::string& workdir, std::string_view head, const std::string& path,
              const std::vector<std::string>& former);

// Old names, newest first, as `renames_with_git` gives them; nullopt when
// `git` could not be started and the cache did not know. With `walk`, a
// history whose objects settle the search is read without `git`. Remembers
// the answer when the repository has its `.zelk` folder (none is created).
// With `wanted`, a history still being learnt is read on for the next
// question until the caller stores true there, when it waits for the answer.
// With `found`, the answer is handed to it as soon as it is known, before it
// is remembered, so a caller on another thread need not wait for the write.
// With `adds`, the memory of the commits that add paths is taken from there
// rather than read again. With `early`, a search started before is taken
// where the search needs that very one; otherwise a run of `git` is ended
// and a walk waited for. `found` may be called more than once, each time
// with the same answer. With `leftovers`, the handles the search opened are
// kept there rather than closed before it returns.
using Found = std::function<void(const std::optional<std::vector<std::string>>&)>;
std::optional<std::vector<std::string>> renames(const std::string& workdir, const std::string& path, bool walk,
                                                const std::atomic<bool>* wanted = nullptr, const Found& found = {},
                                                const adds_memo::RememberedRead& adds = nullptr,
                                                std::optional<EarlySearch> early = std::nullopt,
                                                Leftovers* leftovers = nullptr);

}  // namespace zelk::why::rename_memo
