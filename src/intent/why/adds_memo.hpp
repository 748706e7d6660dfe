#pragma once
// The paths each commit of HEAD's history adds, remembered per commit in the
// repository's cache, whatever file was asked about. `git log --follow`
// looks for an earlier name of the file only at a commit that adds the name
// it follows; at every other commit it finds none. So with these the rename
// search of any file asks `git` about the few commits that add its name and
// passes over all the others unread. The history of one commit never
// changes, so at a HEAD a few single-parent commits above a remembered one
// only the new commits are read. Only a history without merges is kept:
// past a merge `git` walks both sides in time order, which these do not
// tell. Private to the module.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_oid;
struct git_repository;

namespace zelk::why::adds_memo {

// A commit with a parent that adds paths: names that are no file or link
// in the parent and are one in the commit (including a file that took the
// place of a folder).
struct Added {
  std::string commit;              // 40 hex digits
  std::string parent;              // 40 hex digits
  std::vector<std::string> paths;  // byte-sorted

  friend bool operator==(const Added&, const Added&) = default;
};

// What is known of the history of `head`: the commits that add paths,
// newest first, read down to the root (which is left out, as it has nothing a
// file could come from) or, when that is further than one question reads, to
// `rest`, the newest commit whose own adds are not read yet.
struct History {
  std::vector<Added> added;
  std::optional<std::string> rest;

  friend bool operator==(const History&, const History&) = default;
};

// The histories the repository's cache remembers, as read once and handed
// from one reader to the next within an answer.
struct Remembered;
using RememberedRead = std::shared_ptr<const Remembered>;

// The history of `head` as remembered, with the commits above the newest
// remembered one read when it lies at most `steps` single-parent commits
// below; else nothing is read (`rest` is `head` itself). Nothing when the
// history has a merge, a path that is not UTF-8, cannot be read, or is not
// the one its objects tell (grafts, replaced objects, a shallow clone).
// With `read`, the number of commits whose adds were read is stored there.
// With `remembered`, the memory is taken from there rather than read again.
std::optional<History> history(git_repository* repo, const std::string& workdir, const git_oid& head,
                               std::size_t steps, std::size_t* read = nullptr,
                               const RememberedRead& remembered = nullptr);

// The same history read further below its `rest`, a commit at a time for as
// long as `go_on` says; nothing as above.
std::optional<History> read_further(git_repository* repo, History history, const std::function<bool()>& go_on);

// Remembers the history of `head` when it can.
void remember(const std::string& workdir, const git_oid& head, const History& history);

// Whether the repository's cache may hold a history: its file is there (or
// cannot be looked at). Without, `history` reads nothing.
bool may_remember_any(const std::string& workdir);

// True when the commit adds the name or something below it: only there can
// `git log --follow -- name` list a rename or take up another name.
bool adds_name(const Added& added, const std::string& name);

// A name `git` takes as that path alone, whether given by a person or
// followed to.
bool plain_name(std::string_view name);

// True when the memory alone shows that `git log --follow` from `head` lists
// no former name of the plain name `path`: a history read whole lies at most
// `steps` single-parent commits below `head`, and neither they nor it hold a
// commit that adds the name or anything below it. False when that would take
// `git`, more reading, or a memory of more than `most_bytes`. What it read
// of the memory is left in `remembered`, when given, for the search that
// goes on where it could not settle.
bool never_added(git_repository* repo, const std::string& workdir, const git_oid& head, const std::string& path,
                 std::size_t steps, std::size_t most_bytes, RememberedRead* remembered = nullptr);

}  // namespace zelk::why::adds_memo
