#pragma once
// The answers of `git blame -L N,N` and of the rename search read straight
// from the objects, for the histories where that reading cannot differ from
// `git`'s: single-parent commits, a file kept under one name, and changes whose
// effect on the line asked about every diff of the two versions agrees on.
// Anything else is left to `git` (nullopt), which then answers as before, and
// so is a long walk where a commit-graph lets `git` pass over the commits.
// Private to the module.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <git2/oid.h>

#include "intent/why/blame_memo.hpp"
#include "intent/why/git_access.hpp"

struct git_repository;

namespace zelk::why::line_walk {

// A history `git` walks as the objects say: no grafts, no replaced objects,
// not cut short by a shallow clone.
bool objects_tell_history(git_repository* repo);

// Whether the repository has a commit-graph, with which `git` passes over
// the commits that leave a file alone without unpacking them; a walk then
// reads the commits' links from it once it is long enough to pay for the
// graph's check.
bool has_commit_graph(git_repository* repo);

// Whether a rename search's walk of a long history reads it faster than
// `git` would: where the repository has no commit-graph, or one small enough
// for the walk to read (past that, the walk leaves the history to `git`
// after a hundred commits). The walk then takes the commits from the graph,
// or reads the packs' commits on several threads, and the parents' trees on
// several threads too; `git` reads one commit after another.
bool walk_outpaces_git(git_repository* repo);

// What a walk reads of a commit: its root tree, and its first parent and
// whether it has more than one.
struct CommitLinks {
  git_oid tree{};
  unsigned parents = 0;  // 0, 1, or 2 for two or more
  git_oid first_parent{};
};
// Read past the library where the object is loose or packed and written as
// git writes commits; else through the library. Nothing when it cannot be read.
std::optional<CommitLinks> commit_links(git_repository* repo, const git_oid& id);

// The links of the loose commits HEAD's log names, newest first, read on
// threads of their own: what a walk without a commit-graph reads ahead, as
// the commits made since the objects were last packed are loose and found
// one through the other. Only the newest run of them is read (a share stops
// at its first commit that is not loose), and none when HEAD's newest commit
// is not, or `cancelled` says so first. A line of the log that names no
// commit gives nothing.
std::vector<std::pair<git_oid, CommitLinks>> logged_loose_commits(git_repository* repo,
                                                                  const std::atomic<bool>& cancelled);

// Whether the tree `newer` holds a file, link or submodule at `path` where
// the tree `older` holds none (nothing there, a folder, or a file in place of
// a folder above it): the commit between them adds the name. Nothing when
// `path` is a folder in `newer` or a tree cannot be read.
std::optional<bool> adds_file_at(git_repository* repo, const git_oid& older, const git_oid& newer,
                                 const std::string& path);

// What a change does to one line of its newer text.
enum class Fate {
  kept,     // the line was there before, at `older_line`
  changed,  // the change wrote it
  unknown,  // diffs may differ on it
};
struct Step {
  Fate fate = Fate::unknown;
  std::size_t older_line = 0;  // 0-based; set when kept
};

// The fate of line `line` (0-based) of `newer` against `older`, lines split
// after each line feed as git's diff splits them. Only what holds for every
// diff of the two texts is told: a line in the common start or end whose text
// appears nowhere in the changed middle of either is kept; a line in the
// middle whose text `older` does not have at all is changed; all else, and a
// line past the end, is unknown.
Step follow(std::string_view older, std::string_view newer, std::size_t line);

// The commit `git blame -L line,line -- path` names for the line of the
// working-tree file (the all-zero id for a line changed since HEAD), when the
// walk settles it; nullopt when `git` has to be asked.
std::optional<git_access::CommitId> blame_line(const git_access::Repo& repo, const std::string& path,
                                               std::size_t line);

// The same walk with the answers of the repository's cache (blame_memo): it
// ends at the first commit it reaches whose version of the line is
// remembered, and what a long walk found for HEAD's version is handed back
// to be remembered (the walk itself writes nothing).
struct RememberedBlame {
  std::optional<git_access::CommitId> id;
  // When the walk left the line to `git` with every setting the memory
  // depends on as the memory assumes: the same line of HEAD's version, for
  // which `git`'s answer may be remembered.
  std::optional<blame_memo::Question> for_git;
  // When the walk settled the line after reading enough commits for its
  // answer to be worth remembering: the question of HEAD's version and `id`.
  std::optional<std::pair<blame_memo::Question, git_access::CommitId>> to_remember;
};
// `long_walk`, when given, is called once the walk has read kLongWalk
// commits and may still give the line up to `git` before it settles it (a
// commit-graph cuts it short), so that `git` can start beside the rest of it.
inline constexpr std::size_t kLongWalk = 32;
RememberedBlame blame_line_remembered(const git_access::Repo& repo, const std::string& path, std::size_t line,
                                      const std::function<void()>& long_walk = {});

// The commit `git log -1 --no-merges -- path` names (the newest one that
// changed the file or anything below the folder), when the walk settles it.
std::optional<git_access::CommitId> last_commit(const git_access::Repo& repo, const std::string& path);

// The packs' commits read on threads of their own for a rename search yet
// to start, from the moment a question knows it walks a history without a
// commit-graph: the reading is under way while the search opens a handle of
// its own and finds the path in HEAD's tree. The search given it takes the
// commits as they are read, and stops the reading when it ends; letting it
// go stops the reading too, and waits for it.
class CommitsAhead {
 public:
  // `objects` as `git::objects_dir` gives it. Nothing when no thread can be had.
  static std::unique_ptr<CommitsAhead> start(std::string objects);
  CommitsAhead(const CommitsAhead&) = delete;
  CommitsAhead& operator=(const CommitsAhead&) = delete;
  ~CommitsAhead();

  struct State;
  State& state() { return *state_; }

 private:
  CommitsAhead();
  std::unique_ptr<State> state_;
};

// What `rename_search_with_git` gives for the revisions `from` (and
// `^stop`), when the walk settles it: a history of single-parent commits in
// each of which the file is there before and after holds no rename or copy.
// Without a commit-graph the walk takes the packs' commits from `ahead`
// when given (for the objects of `repo`), else reads them ahead itself.
std::optional<git_access::RenameSearch> rename_search(git_repository* repo, const git_oid& from,
                                                      const git_oid* stop, const std::string& path,
                                                      CommitsAhead* ahead = nullptr);

}  // namespace zelk::why::line_walk
