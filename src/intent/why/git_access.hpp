#pragma once
// The repository side of `answer`: the `git` program where it is run by
// design, libgit2 for reading objects and as the fallback when `git` cannot be
// started at all. Private to the module.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2/oid.h>
#include <nlohmann/json.hpp>

#include "intent/why/why.hpp"
#include "zelk/error.hpp"
#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"

namespace zelk::why {
class Crew;
class Leftovers;
}  // namespace zelk::why

namespace zelk::why::git_access {

// 40 hex digits of a commit id; the all-zero id marks a working-tree line.
using CommitId = std::string;
inline constexpr std::string_view kZeroId = "0000000000000000000000000000000000000000";

// The repository discovered from a directory upwards, with its working
// directory canonicalised (no trailing slash).
class Repo {
 public:
  // "not a git repository: {}" or the bare-repository error.
  static Result<Repo> discover(const std::filesystem::path& dir);

  const std::string& workdir() const { return workdir_; }
  git_repository* raw() const { return repo_.get(); }

 private:
  Repo(git::Repository repo, std::string workdir);
  git::Repository repo_;
  std::string workdir_;
};

// The commit HEAD names; nothing on an unborn branch or a broken HEAD.
std::optional<CommitId> head_commit(const Repo& repo);

// An object id in the 40 hex digits git prints.
std::string id_text(const git_oid* oid);

// Lines as git counts them: a last line without its line feed still counts.
std::size_t line_count(std::string_view text);

// What a run of `git` gave: `started` false only when the program could not
// be started, which is the one case where the library is asked instead.
struct GitAnswer {
  bool started = false;
  std::optional<CommitId> id;
};

GitAnswer blame_line_with_git(const std::string& workdir, const std::string& path, std::size_t line);

// The same run of `git blame`, started now and read later, for a walk of the
// objects that may still settle the line itself: `finish` answers as
// blame_line_with_git would have; a run dropped unfinished is ended and
// waited for at once, so a walk that wins loses no time to it.
class BlameInFlight {
 public:
  // Nothing when `git` could not be started (blame_line_with_git, asked
  // then, tells whether it can be).
  static std::optional<BlameInFlight> start(const std::string& workdir, const std::string& path, std::size_t line);
  BlameInFlight(BlameInFlight&&) noexcept;
  BlameInFlight& operator=(BlameInFlight&&) noexcept;
  ~BlameInFlight();
  GitAnswer finish();

 private:
  struct Run;
  explicit BlameInFlight(std::unique_ptr<Run> run);
  std::unique_ptr<Run> run_;
};
GitAnswer last_commit_with_git(const std::string& workdir, const std::string& path);
// Old names from renames, in git's order (newest first); nullopt when `git`
// could not be started, an empty list when it failed or found none.
std::optional<std::vector<std::string>> renames_with_git(const std::string& workdir, const std::string& path);
// The same search from the given revisions (`<id>`, `<id> ^<older>`), telling
// a failed run (`answered` false) from one that found no rename. `followed`
// is the name the search went on with at its oldest commit: the old side of
// the last rename or copy (which `git` follows without listing) whose new
// side was the name followed then; a rename between files below a folder the
// name covers is listed but not followed.
struct RenameSearch {
  bool answered = false;
  std::vector<std::string> old_names;
  std::optional<std::string> followed;
};
std::optional<RenameSearch> rename_search_with_git(const std::string& workdir, const std::string& path,
                                                   const std::vector<std::string>& revisions);

// The same run, started now and read later, so that it runs while the
// caller finds out whether it is the search it needs: `finish` answers as
// rename_search_with_git would have; a run dropped unfinished is ended and
// waited for at once.
class RenameSearchInFlight {
 public:
  // Nothing when `git` could not be started.
  static std::optional<RenameSearchInFlight> start(const std::string& workdir, const std::string& path,
                                                   const std::vector<std::string>& revisions);
  RenameSearchInFlight(RenameSearchInFlight&&) noexcept;
  RenameSearchInFlight& operator=(RenameSearchInFlight&&) noexcept;
  ~RenameSearchInFlight();
  // Whether this is the run for these arguments.
  bool searches(const std::string& path, const std::vector<std::string>& revisions) const;
  RenameSearch finish();

 private:
  struct Run;
  explicit RenameSearchInFlight(std::unique_ptr<Run> run);
  std::unique_ptr<Run> run_;
};

// The folders of the repository that holds `dir`, found as git finds them
// in the common layouts, without the library: a `.git` folder, or a `.git`
// file naming the folder, beside the working directory (the nearest above
// `dir`), and the folder its `commondir` names where a worktree shares
// another's objects and references; each canonical. Nothing for any other
// layout, references kept in a table among them.
struct GitPlaces {
  std::string workdir;
  std::string git_dir;
  std::string common_dir;
};
std::optional<GitPlaces> git_places(const std::filesystem::path& dir);
// The commit a reference names, read from its file (HEAD in the git folder,
// any other in the common one) or else from `packed-refs`, a symbolic
// reference followed a few steps; nothing whenever that is in doubt.
std::optional<git_oid> ref_id(const GitPlaces& places, std::string name);

std::optional<CommitId> blame_line_with_library(const Repo& repo, const std::string& path, std::size_t line);
std::optional<CommitId> last_commit_with_library(const Repo& repo, const std::string& path);
// Follows the file back through the renames of non-merge commits, newest first.
std::vector<std::string> renames_with_library(const Repo& repo, const std::string& path);

// The commit as `Landed`, with `also_changed` leaving out every path that
// `paths_match` one of `paths`; nullopt when the commit cannot be read. It is
// read while the commit's note is: where the note is large enough to be
// checked by a crew, one of its threads reads it with a handle of its own
// while the others wait for the note's bytes; otherwise it is read in place
// before the note is. `take` gives it, waiting for the thread that began it,
// or reading it itself where none did (a remembered note, no note, a crew
// too busy to begin it yet).
class LandedRead {
 public:
  // A handle opened for the read goes to `leftovers` (none: closed at once).
  LandedRead(std::string workdir, CommitId id, std::vector<std::string> paths, Leftovers* leftovers);
  LandedRead(const LandedRead&) = delete;
  LandedRead& operator=(const LandedRead&) = delete;
  ~LandedRead();
  // Has a thread of `crew` read it, unless it is begun already.
  void post_to(Crew& crew);
  // Reads it here with `repo`, unless it is begun already.
  void read_here(const Repo& repo);
  std::optional<Landed> take(const Repo& repo);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The base of the note of HEAD's commit, read on a thread of its own from
// the moment it is made, for the note that is read once the commit a line
// was written in is found: git packs the newer notes as deltas against one
// of them, so that note most often ends in the same base. It is read
// whatever the memory of notes read holds: a memory that keeps some of them
// cannot tell, before the line's commit is found, whether it keeps the
// line's (notes fetched with a teammate's commits are in none), and a read
// the answer then has no use for is not waited for. The thread is asked to
// stop by `stop`; when this goes, it is waited for where it joined a crew
// of the answer's, and otherwise left to end on its own. It finds the
// repository that holds `dir` itself (`git_places`), so that it may start
// before the caller has opened it.
class NoteAhead {
 public:
  NoteAhead(const std::filesystem::path& dir, NoteForm form);
  NoteAhead(const NoteAhead&) = delete;
  NoteAhead& operator=(const NoteAhead&) = delete;
  ~NoteAhead();
  // No read is to take the base any more.
  void stop();
  const git::BaseAhead& base() const;
  // Holds `crew` until this goes, so that what the note's read leaves
  // running (its threads ending, the memory of the note being written) ends
  // beside the rest of the answer and before the thread is waited for; and
  // has the thread, once the base is read, call `join` (and so join the
  // crew), unless the read is stopped or a crew was joined already.
  void join_crew(std::shared_ptr<void> crew, std::function<void()> join) const;
  // Lets the crews held go, once what was posted to them is done: the
  // thread then ends on its own, and is waited for when this goes.
  void let_go_crews();
  // The crew the thread started for the check of a note, once the base is
  // read, where it has (empty otherwise): the caller's from here on. Once
  // asked, the thread starts none.
  std::shared_ptr<void> take_crew() const;
  // The note of `commit` is about to be read: where it is loose, the thread
  // reads it ahead, for a read of the note that takes it (see `base`). Once;
  // nothing once the crew is joined or the read is stopped.
  void read_note_of(const CommitId& commit) const;

 private:
  struct Run;
  std::shared_ptr<Run> run_;
};

// Until no base read ahead by this process is still being written where it is
// kept. A read ahead that is stopped begins no write; one under way when it is
// stopped goes on beside the rest of the answer. A process that ends once its
// answer is shown, without letting its read aheads go, waits here first: its
// end would cut the write short and leave its temporary file.
void wait_for_kept_bases();

// The commit's note on refs/notes/zelk when it is UTF-8 JSON; with
// NoteForm::id, an object with a top-level `checkpoint_id` or `id` string
// comes back as the member the text report shows of it alone (`checkpoint_id`
// when it is a string, else `id`). A base read ahead in `ahead` is taken
// where the note's chain ends in it. `landed`, when given, is begun once it
// is known how the note is read (see LandedRead).
std::optional<Json> read_checkpoint_note(const Repo& repo, const CommitId& id, NoteForm form,
                                         const NoteAhead* ahead = nullptr, LandedRead* landed = nullptr);

// One entry of a tree object's bytes: its mode as written, its name and id.
struct TreeBytesEntry {
  std::string_view mode;
  std::string_view name;
  git_oid id{};
};
// Calls `each` on the entries of a tree object's bytes, in order, to the end:
// false when the bytes do not split into entries (a mode, a space, a name, a
// NUL and an id each) or `each` refuses one by returning false.
template <typename Each>
bool each_tree_entry(std::string_view bytes, Each&& each) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t space = bytes.find(' ', at);
    if (space == std::string_view::npos) return false;
    const std::size_t nul = bytes.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || bytes.size() - nul - 1 < GIT_OID_RAWSZ) return false;
    TreeBytesEntry entry;
    entry.mode = bytes.substr(at, space - at);
    entry.name = bytes.substr(space + 1, nul - space - 1);
    std::memcpy(entry.id.id, bytes.data() + nul + 1, GIT_OID_RAWSZ);
    if (!each(entry)) return false;
    at = nul + 1 + GIT_OID_RAWSZ;
  }
  return true;
}

}  // namespace zelk::why::git_access
