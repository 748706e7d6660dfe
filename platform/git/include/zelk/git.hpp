#pragma once
// Owning handles over libgit2 objects, the library's one-time initialisation and its
// last error as a zelk::Error. libgit2's own header stays in the .cpp files: the
// handle types are named here by forward declaration only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

struct git_blame;
struct git_blob;
struct git_commit;
struct git_config;
struct git_diff;
struct git_index;
struct git_iterator;
struct git_note;
typedef struct git_iterator git_note_iterator;  // as libgit2 declares it
struct git_object;
struct git_odb;
struct git_odb_object;
struct git_odb_stream;
struct git_reference;
struct git_repository;
struct git_revwalk;
struct git_signature;
struct git_tree;
struct git_tree_entry;
struct git_treebuilder;

namespace zelk::git {

// Initialises libgit2 once for the whole process; later calls do nothing. The library
// is never shut down, so handles may outlive whoever asked for it first.
//
// libgit2 would set up its TLS layer (parsing the system's whole CA bundle) and libssh2 here,
// a few milliseconds on every start of a program that only reads the repository; where the
// build allows it both wait for `prepare_network`, and until then no network transport works.
void init();

// Turns off libgit2's re-hashing of every object it reads (`init` first). For programs that
// read only their own repository's objects, where the check costs time on each blob and
// guards against nothing git itself would not have caught.
void trust_local_objects();

// Sets up libgit2's TLS and SSH transports and loads the CA bundle it was built to trust, once;
// call it (it calls `init`) before a fetch, push or clone over the network.
Result<void> prepare_network();
// The bundle whose load was put off for `prepare_network`, empty until its TLS set-up has run
// or when nothing was put off (libgit2 loaded it itself, or has no bundle to load).
std::string deferred_ca_bundle();

// Frees each libgit2 object with its own release function; a null pointer is left alone.
struct Free {
  void operator()(git_blame* p) const noexcept;
  void operator()(git_blob* p) const noexcept;
  void operator()(git_commit* p) const noexcept;
  void operator()(git_config* p) const noexcept;
  void operator()(git_diff* p) const noexcept;
  void operator()(git_index* p) const noexcept;
  void operator()(git_note* p) const noexcept;
  void operator()(git_note_iterator* p) const noexcept;
  void operator()(git_object* p) const noexcept;
  void operator()(git_odb* p) const noexcept;
  void operator()(git_odb_object* p) const noexcept;
  void operator()(git_odb_stream* p) const noexcept;
  void operator()(git_reference* p) const noexcept;
  void operator()(git_repository* p) const noexcept;
  void operator()(git_revwalk* p) const noexcept;
  void operator()(git_signature* p) const noexcept;
  void operator()(git_tree* p) const noexcept;
  void operator()(git_tree_entry* p) const noexcept;
  void operator()(git_treebuilder* p) const noexcept;
};

template <class T>
using Owned = std::unique_ptr<T, Free>;

using Blame = Owned<git_blame>;
using Blob = Owned<git_blob>;
using Commit = Owned<git_commit>;
using Config = Owned<git_config>;
using Diff = Owned<git_diff>;
using Index = Owned<git_index>;
using Note = Owned<git_note>;
using NoteIterator = Owned<git_note_iterator>;
using Object = Owned<git_object>;
using Odb = Owned<git_odb>;
using OdbObject = Owned<git_odb_object>;
using OdbStream = Owned<git_odb_stream>;
using Reference = Owned<git_reference>;
using Repository = Owned<git_repository>;
using Revwalk = Owned<git_revwalk>;
using Signature = Owned<git_signature>;
using Tree = Owned<git_tree>;
using TreeEntry = Owned<git_tree_entry>;
using TreeBuilder = Owned<git_treebuilder>;

// Fills a handle through a libgit2 out-parameter: `git_commit_lookup(out_ptr(c), ...)`.
// Whatever the handle held before is freed first. The handle takes the new object when
// the full expression ends, so read it in a later statement, not later in the same one.
template <class T>
class OutPtr {
 public:
  explicit OutPtr(Owned<T>& owner) : owner_(owner) {}
  OutPtr(const OutPtr&) = delete;
  OutPtr& operator=(const OutPtr&) = delete;
  ~OutPtr() { owner_.reset(raw_); }
  operator T**() noexcept { return &raw_; }

 private:
  Owned<T>& owner_;
  T* raw_ = nullptr;
};

template <class T>
OutPtr<T> out_ptr(Owned<T>& owner) {
  owner.reset();
  return OutPtr<T>(owner);
}

// The tree HEAD points at; an empty handle when HEAD does not resolve (no
// commit yet), which libgit2's diffs read as the empty tree.
Tree head_tree(git_repository* repo);

// The message libgit2 left for its last error on this thread, if it left a non-empty one.
std::optional<std::string> last_error_message();

// libgit2's last message passed on unchanged, or `fallback` when it left none.
std::string last_error_text(std::string_view fallback);

// An error carrying libgit2's last message (or `fallback`) with the given reason.
Error last_error(std::string_view fallback, Reason reason = Reason::git);

// ---- The operations several modules share. Each calls `init` itself. ----

// Where `open` looks for a repository, starting at `dir`.
enum class Search {
  exact,          // `dir` is the working tree's root or the git directory itself
  upwards,        // `dir` or a parent, stopping at a file-system boundary
  upwards_cross,  // `dir` or a parent, across file-system boundaries
};

// The repository found from `dir`. Errors: libgit2's message, reason "git".
Result<Repository> open(const std::filesystem::path& dir, Search search = Search::exact);

// The working tree's root as libgit2 gives it (with its trailing slash); nothing for a bare repository.
std::optional<std::filesystem::path> workdir(git_repository* repo);
// The git directory (`.git/`, or `.git/worktrees/<name>/` of a linked worktree).
std::filesystem::path git_dir(git_repository* repo);
// The directory shared by all worktrees of the repository.
std::filesystem::path common_dir(git_repository* repo);
bool is_bare(git_repository* repo);

// The repository's index (the one installed in place of its own, if any).
Result<Index> index_of(git_repository* repo);
// Opens the index file at `file` and makes it the repository's index, as git does for
// GIT_INDEX_FILE; the repository's own index file is left as it is.
Result<void> install_index(git_repository* repo, const std::filesystem::path& file);
// Stages the working tree's file at `path` (relative to the root) in the index in memory.
Result<void> add_path(git_index* index, const std::filesystem::path& path);
// Writes the index in memory out to its file.
Result<void> write_index(git_index* index);

// An object's id, its raw bytes kept so that a lookup needs no parsing.
struct ObjectId {
  std::array<unsigned char, 20> bytes{};
  std::string hex() const;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct IndexEntry {
  std::string path;  // as stored, not checked for UTF-8
  ObjectId id;
  std::uint32_t mode = 0;
  int stage = 0;  // 0 for a merged entry, 1 to 3 for the sides of a conflict
};

// Every entry of the index, in its order.
std::vector<IndexEntry> index_entries(git_index* index);

// Writes the index's content as tree objects; the id of the root tree.
Result<ObjectId> write_index_tree(git_index* index);

// The bytes of a blob; an error for a missing object or one that is not a blob.
Result<std::string> blob_bytes(git_repository* repo, const ObjectId& id);

// A blob of a tree, found walking it from the root: the directory it sits in (`src/`, empty
// at the root) and its own name, both as stored.
struct TreeBlob {
  std::string dir;
  std::string name;
  ObjectId id;
};

// Every blob under the tree a revision names (a commit or a tree), parents before children.
Result<std::vector<TreeBlob>> tree_blobs(git_repository* repo, std::string_view revision);

// The blob at `path` in the tree a revision names. The error's reason says which step failed:
// "revision" (nothing of that name), "tree" (it has no tree), "path" (no such entry) or
// "blob" (the entry is no readable blob); its message is libgit2's, when it left one.
Result<std::string> blob_at(git_repository* repo, std::string_view revision, std::string_view path);

// What a change did to a path, libgit2's delta statuses under their own names.
enum class ChangeStatus {
  unmodified,
  added,
  deleted,
  modified,
  renamed,
  copied,
  ignored,
  untracked,
  typechange,
  unreadable,
  conflicted,
};

struct Change {
  ChangeStatus status = ChangeStatus::unmodified;
  std::string old_path;
  std::string new_path;
  // The new path, else the old one.
  const std::string& path() const { return new_path.empty() ? old_path : new_path; }
};

// HEAD's tree against `index` (the repository's own when null), as `git diff --cached`
// sees them; without a commit yet everything in the index counts as added.
Result<std::vector<Change>> staged_changes(git_repository* repo, git_index* index = nullptr);

// What the working tree has changed, against the index (`git diff`) or against HEAD's tree
// through the index (`git diff HEAD`, staged changes included). Untracked files are not listed.
enum class DirtySince { index, head };
Result<std::vector<Change>> dirty_changes(git_repository* repo, DirtySince since);
// The paths of `dirty_changes`, each the new path, else the old one.
Result<std::vector<std::string>> dirty_paths(git_repository* repo, DirtySince since);

// The id of the object a revision names (`HEAD^{tree}`, `main~2`, a full id).
Result<ObjectId> resolve(git_repository* repo, std::string_view revision);

// The commit HEAD points at, and its commit time in seconds since the epoch.
// Errors with reason "no_head" when HEAD does not resolve to a commit (no commit yet).
Result<ObjectId> head_commit(git_repository* repo);
Result<std::int64_t> head_commit_time(git_repository* repo);

// The branch HEAD names in short form (`main`), or nothing when HEAD does not resolve.
std::optional<std::string> head_shorthand(git_repository* repo);
bool head_detached(git_repository* repo);

// A configuration value as the repository reads it (its own, the user's and the system's
// files); nothing when unset or unreadable. Read from a snapshot of the configuration: libgit2's
// remote lookup, the other road to `remote.<name>.url`, leaks the regex match data it uses.
std::optional<std::string> config_string(git_repository* repo, std::string_view key);

}  // namespace zelk::git
